// The PDFium binding: the library's entry points, the engine lock and the
// open-document record.
//
// libpdfium.so is loaded once per process from the components folder with
// dlopen(RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND): it carries its own FreeType,
// whose symbols must not bind to the system FreeType that fontconfig and the
// window load. The library is never unloaded.
//
// Thread rules. PDFium is not thread-safe, so every call into it is made
// while holding the one engine lock of the process. The table is reachable
// only through an EngineLock, and the short-lived handles (page, text page,
// bitmap) can only be made from one, so they die inside the locked scope:
//
//   auto binding = pdfium::load_pdfium_api();
//   if (!binding) return binding.error();
//   pdfium::EngineLock lock(**binding);
//   pdfium::ScopedPage page = pdfium::load_page(lock, doc, index);
//
// The lock is not re-entrant: while holding it, never call an operation that
// takes it itself (load_pdf_from_bytes, save_pdf_to_bytes, the operations of
// engine/document_ops.h, or the destructor of a PdfDoc). Reading and writing
// files happens outside the lock.
//
// Ownership. A PdfDoc owns its document handle and the bytes it was loaded
// from (PDFium reads them while the document is open); it is move-only and
// closes the document exactly once, taking the lock to do so.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace pdfium {

// Our own declarations of PDFium's C types, LP64: FPDF_DWORD and the
// "unsigned long" parameters are 64-bit on Linux.
using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;
using FPDF_DOCUMENT = struct fpdf_document_t__*;
using FPDF_PAGE = struct fpdf_page_t__*;
using FPDF_PAGEOBJECT = struct fpdf_pageobject_t__*;
using FPDF_BITMAP = struct fpdf_bitmap_t__*;
using FPDF_TEXTPAGE = struct fpdf_textpage_t__*;
using FPDF_XOBJECT = struct fpdf_xobject_t__*;
using FPDF_FORMHANDLE = struct fpdf_form_handle_t__*;
using FPDF_ANNOTATION = struct fpdf_annotation_t__*;

// The form-fill environment's callbacks (FPDF_FORMFILLINFO): `version` and
// then only pointers, every one left null, so the library calls none of them
// and runs no script. A build with XFA asks for version 2 (more members,
// kept zeroed here like any later additions), one without for version 1.
struct FPDF_FORMFILLINFO {
  int version = 1;
  void* callbacks[64] = {};
};

struct FS_SIZEF {
  float width;
  float height;
};

struct FPDF_FILEWRITE {
  int version;
  int (*WriteBlock)(FPDF_FILEWRITE* self, const void* data, unsigned long size);
};

inline constexpr unsigned long kFpdfErrPassword = 4;
inline constexpr FPDF_DWORD kFpdfNoIncremental = 2;
inline constexpr FPDF_DWORD kFpdfRemoveSecurity = 3;
inline constexpr int kFpdfAnnot = 0x01;
inline constexpr int kBitmapGray = 1;
inline constexpr int kBitmapBgr = 2;
inline constexpr int kBitmapBgrx = 3;
inline constexpr int kBitmapBgra = 4;
inline constexpr int kFillModeNone = 0;
inline constexpr int kFillModeAlternate = 1;
inline constexpr int kFillModeWinding = 2;
inline constexpr int kPageObjText = 1;
inline constexpr int kPageObjPath = 2;
inline constexpr int kPageObjImage = 3;
inline constexpr int kPageObjShading = 4;
inline constexpr int kPageObjForm = 5;
// FPDFPage_Flatten: its flag for annotations as shown on screen, and results.
inline constexpr int kFlattenNormalDisplay = 0;
inline constexpr int kFlattenFail = 0;
inline constexpr int kFlattenSuccess = 1;
inline constexpr int kFlattenNothingToDo = 2;
// FPDF_GetFormType: the catalog names no /AcroForm.
inline constexpr int kFormTypeNone = 0;
// FPDFAnnot_GetSubtype: the kinds whose appearance PDFium makes when the
// file gives none (it then draws them on screen, and keeps the appearance
// in the annotation's dictionary).
inline constexpr int kAnnotText = 1;
inline constexpr int kAnnotLine = 4;
inline constexpr int kAnnotSquare = 5;
inline constexpr int kAnnotCircle = 6;
inline constexpr int kAnnotHighlight = 9;
inline constexpr int kAnnotUnderline = 10;
inline constexpr int kAnnotSquiggly = 11;
inline constexpr int kAnnotStrikeOut = 12;
inline constexpr int kAnnotInk = 15;
inline constexpr int kAnnotPolygon = 7;
inline constexpr int kAnnotPolyLine = 8;
inline constexpr int kAnnotWidget = 20;
// FPDFAnnot_SetAP: the normal appearance.
inline constexpr int kAppearanceNormal = 0;

// The entry points, in lookup order: X(name, return type, parameter list).
// The first 54 are the fixed table; the rows after them serve the colour and
// overlay work (masked images, in-place page rebuilds, reused form objects)
// and the annotation flattening before several pages go on one sheet, the
// copy of a document's pages into a new one (a fresh page tree for qpdf),
// and the form-fill environment that draws form fields as a viewer does
// (with the form type, which says whether there is a form to check first),
// and the annotations whose appearance PDFium makes where a file has none,
// and the reordering of pages copied a source at a time.
// New rows go at the end (before the form drawing, whose row is too long to
// carry a continuation); a build without one of them counts as unusable.
#define QUORVEL_PDFIUM_ENTRY_POINTS(X)                                                         \
  X(FPDF_InitLibrary, void, ())                                                                \
  X(FPDF_LoadMemDocument64, FPDF_DOCUMENT, (const void*, size_t, const char*))                 \
  X(FPDF_GetLastError, unsigned long, ())                                                      \
  X(FPDF_CloseDocument, void, (FPDF_DOCUMENT))                                                 \
  X(FPDF_CreateNewDocument, FPDF_DOCUMENT, ())                                                 \
  X(FPDF_GetPageCount, int, (FPDF_DOCUMENT))                                                   \
  X(FPDF_LoadPage, FPDF_PAGE, (FPDF_DOCUMENT, int))                                            \
  X(FPDF_ClosePage, void, (FPDF_PAGE))                                                         \
  X(FPDF_GetPageWidthF, float, (FPDF_PAGE))                                                    \
  X(FPDF_GetPageHeightF, float, (FPDF_PAGE))                                                   \
  X(FPDFPage_New, FPDF_PAGE, (FPDF_DOCUMENT, int, double, double))                             \
  X(FPDFPage_GetRotation, int, (FPDF_PAGE))                                                    \
  X(FPDFPage_GetCropBox, FPDF_BOOL, (FPDF_PAGE, float*, float*, float*, float*))               \
  X(FPDFPage_GetMediaBox, FPDF_BOOL, (FPDF_PAGE, float*, float*, float*, float*))              \
  X(FPDFPage_SetCropBox, void, (FPDF_PAGE, float, float, float, float))                        \
  X(FPDFPage_SetMediaBox, void, (FPDF_PAGE, float, float, float, float))                       \
  X(FPDFPage_InsertObject, void, (FPDF_PAGE, FPDF_PAGEOBJECT))                                 \
  X(FPDFPage_GenerateContent, FPDF_BOOL, (FPDF_PAGE))                                          \
  X(FPDFBitmap_CreateEx, FPDF_BITMAP, (int, int, int, void*, int))                             \
  /* void in old builds; the result is never read */                                           \
  X(FPDFBitmap_FillRect, FPDF_BOOL, (FPDF_BITMAP, int, int, int, int, FPDF_DWORD))             \
  X(FPDFBitmap_Destroy, void, (FPDF_BITMAP))                                                   \
  X(FPDF_RenderPageBitmap, void, (FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int))       \
  X(FPDFPageObj_CreateNewPath, FPDF_PAGEOBJECT, (float, float))                                \
  X(FPDFPath_MoveTo, FPDF_BOOL, (FPDF_PAGEOBJECT, float, float))                               \
  X(FPDFPath_LineTo, FPDF_BOOL, (FPDF_PAGEOBJECT, float, float))                               \
  X(FPDFPath_BezierTo, FPDF_BOOL, (FPDF_PAGEOBJECT, float, float, float, float, float, float)) \
  X(FPDFPath_Close, FPDF_BOOL, (FPDF_PAGEOBJECT))                                              \
  X(FPDFPath_SetDrawMode, FPDF_BOOL, (FPDF_PAGEOBJECT, int, FPDF_BOOL))                        \
  X(FPDFPageObj_SetFillColor, FPDF_BOOL,                                                       \
    (FPDF_PAGEOBJECT, unsigned int, unsigned int, unsigned int, unsigned int))                 \
  X(FPDFPageObj_NewImageObj, FPDF_PAGEOBJECT, (FPDF_DOCUMENT))                                 \
  X(FPDFImageObj_SetBitmap, FPDF_BOOL, (FPDF_PAGE*, int, FPDF_PAGEOBJECT, FPDF_BITMAP))        \
  X(FPDFImageObj_SetMatrix, FPDF_BOOL,                                                         \
    (FPDF_PAGEOBJECT, double, double, double, double, double, double))                         \
  X(FPDF_ImportNPagesToOne, FPDF_DOCUMENT, (FPDF_DOCUMENT, float, float, size_t, size_t))      \
  X(FPDF_SaveAsCopy, FPDF_BOOL, (FPDF_DOCUMENT, FPDF_FILEWRITE*, FPDF_DWORD))                  \
  X(FPDF_GetMetaText, unsigned long, (FPDF_DOCUMENT, const char*, void*, unsigned long))       \
  X(FPDFText_LoadPage, FPDF_TEXTPAGE, (FPDF_PAGE))                                             \
  X(FPDFText_ClosePage, void, (FPDF_TEXTPAGE))                                                 \
  X(FPDFText_CountChars, int, (FPDF_TEXTPAGE))                                                 \
  X(FPDFText_GetText, int, (FPDF_TEXTPAGE, int, int, unsigned short*))                         \
  X(FPDFPage_CountObjects, int, (FPDF_PAGE))                                                   \
  X(FPDFPage_GetObject, FPDF_PAGEOBJECT, (FPDF_PAGE, int))                                     \
  X(FPDFPage_Delete, void, (FPDF_DOCUMENT, int))                                               \
  X(FPDFPageObj_GetType, int, (FPDF_PAGEOBJECT))                                               \
  X(FPDFPageObj_GetFillColor, FPDF_BOOL,                                                       \
    (FPDF_PAGEOBJECT, unsigned int*, unsigned int*, unsigned int*, unsigned int*))             \
  X(FPDFPageObj_GetStrokeColor, FPDF_BOOL,                                                     \
    (FPDF_PAGEOBJECT, unsigned int*, unsigned int*, unsigned int*, unsigned int*))             \
  X(FPDFPageObj_SetStrokeColor, FPDF_BOOL,                                                     \
    (FPDF_PAGEOBJECT, unsigned int, unsigned int, unsigned int, unsigned int))                 \
  X(FPDFPageObj_GetBounds, FPDF_BOOL, (FPDF_PAGEOBJECT, float*, float*, float*, float*))       \
  X(FPDFPath_GetDrawMode, FPDF_BOOL, (FPDF_PAGEOBJECT, int*, FPDF_BOOL*))                      \
  X(FPDFImageObj_GetBitmap, FPDF_BITMAP, (FPDF_PAGEOBJECT))                                    \
  X(FPDFBitmap_GetBuffer, void*, (FPDF_BITMAP))                                                \
  X(FPDFBitmap_GetWidth, int, (FPDF_BITMAP))                                                   \
  X(FPDFBitmap_GetHeight, int, (FPDF_BITMAP))                                                  \
  X(FPDFBitmap_GetStride, int, (FPDF_BITMAP))                                                  \
  X(FPDFBitmap_GetFormat, int, (FPDF_BITMAP))                                                  \
  X(FPDFImageObj_GetRenderedBitmap, FPDF_BITMAP, (FPDF_DOCUMENT, FPDF_PAGE, FPDF_PAGEOBJECT))  \
  X(FPDFImageObj_GetImagePixelSize, FPDF_BOOL, (FPDF_PAGEOBJECT, unsigned*, unsigned*))        \
  X(FPDFPage_RemoveObject, FPDF_BOOL, (FPDF_PAGE, FPDF_PAGEOBJECT))                            \
  X(FPDFPageObj_Destroy, void, (FPDF_PAGEOBJECT))                                              \
  X(FPDFPage_SetRotation, void, (FPDF_PAGE, int))                                              \
  X(FPDFPage_GetAnnotCount, int, (FPDF_PAGE))                                                  \
  X(FPDFPage_RemoveAnnot, FPDF_BOOL, (FPDF_PAGE, int))                                         \
  X(FPDF_NewXObjectFromPage, FPDF_XOBJECT, (FPDF_DOCUMENT, FPDF_DOCUMENT, int))                \
  X(FPDF_CloseXObject, void, (FPDF_XOBJECT))                                                   \
  X(FPDF_NewFormObjectFromXObject, FPDF_PAGEOBJECT, (FPDF_XOBJECT))                            \
  X(FPDFPageObj_Transform, void,                                                               \
    (FPDF_PAGEOBJECT, double, double, double, double, double, double))                         \
  X(FPDFFormObj_CountObjects, int, (FPDF_PAGEOBJECT))                                          \
  X(FPDFFormObj_GetObject, FPDF_PAGEOBJECT, (FPDF_PAGEOBJECT, unsigned long))                  \
  X(FPDFPage_Flatten, int, (FPDF_PAGE, int))                                                   \
  X(FPDFPage_GetTrimBox, FPDF_BOOL, (FPDF_PAGE, float*, float*, float*, float*))               \
  X(FPDF_ImportPages, FPDF_BOOL, (FPDF_DOCUMENT, FPDF_DOCUMENT, const char*, int))             \
  X(FPDFDOC_InitFormFillEnvironment, FPDF_FORMHANDLE, (FPDF_DOCUMENT, FPDF_FORMFILLINFO*))     \
  X(FPDFDOC_ExitFormFillEnvironment, void, (FPDF_FORMHANDLE))                                  \
  X(FORM_OnAfterLoadPage, void, (FPDF_PAGE, FPDF_FORMHANDLE))                                  \
  X(FORM_OnBeforeClosePage, void, (FPDF_PAGE, FPDF_FORMHANDLE))                                \
  X(FPDF_ImportPagesByIndex, FPDF_BOOL,                                                        \
    (FPDF_DOCUMENT, FPDF_DOCUMENT, const int*, unsigned long, int))                            \
  X(FPDF_GetFormType, int, (FPDF_DOCUMENT))                                                    \
  X(FPDF_GetSecurityHandlerRevision, int, (FPDF_DOCUMENT))                                     \
  X(FPDF_GetPageSizeByIndexF, FPDF_BOOL, (FPDF_DOCUMENT, int, FS_SIZEF*))                      \
  X(FPDFPage_GetAnnot, FPDF_ANNOTATION, (FPDF_PAGE, int))                                      \
  X(FPDFPage_CloseAnnot, void, (FPDF_ANNOTATION))                                              \
  X(FPDFAnnot_GetSubtype, int, (FPDF_ANNOTATION))                                              \
  X(FPDFAnnot_HasKey, FPDF_BOOL, (FPDF_ANNOTATION, const char*))                               \
  X(FPDF_MovePages, FPDF_BOOL, (FPDF_DOCUMENT, const int*, unsigned long, int))                \
  X(FPDFPage_SetTrimBox, void, (FPDF_PAGE, float, float, float, float))                        \
  X(FPDFAnnot_SetAP, FPDF_BOOL, (FPDF_ANNOTATION, int, const unsigned short*))                 \
  X(FPDF_FFLDraw, void, (FPDF_FORMHANDLE, FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int))

// The resolved table. Members carry the library's own names.
struct PdfiumApi {
#define QUORVEL_PDFIUM_MEMBER(name, ret, params) ret(*name) params = nullptr;
  QUORVEL_PDFIUM_ENTRY_POINTS(QUORVEL_PDFIUM_MEMBER)
#undef QUORVEL_PDFIUM_MEMBER
};

// The entry names in lookup order (the first 54 are the fixed table).
const std::vector<std::string_view>& pdfium_entry_names();

class EngineLock;

// A mutex that hands itself over in the order it was asked for. The engine
// is locked page by page in long loops (a save, a preview); with a plain
// mutex the looping thread takes it back at once and a waiting page render
// could wait for the whole loop.
class TurnMutex {
 public:
  void lock();
  void unlock();
  // Threads waiting for their turn now.
  uint64_t waiting();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0;
  uint64_t now_serving_ = 0;
};

// The loaded library: the table and the engine lock that guards it.
class PdfiumBinding {
 public:
  explicit PdfiumBinding(const PdfiumApi& api) : api_(api) {}
  PdfiumBinding(const PdfiumBinding&) = delete;
  PdfiumBinding& operator=(const PdfiumBinding&) = delete;

 private:
  friend class EngineLock;
  PdfiumApi api_;
  mutable TurnMutex mutex_;
};

// Holds the engine lock for its lifetime; the only way to reach the table.
class EngineLock {
 public:
  explicit EngineLock(const PdfiumBinding& binding);
  ~EngineLock();
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  const PdfiumApi& api() const { return binding_.api_; }

 private:
  const PdfiumBinding& binding_;
  std::unique_lock<TurnMutex> hold_;
};

// True while the calling thread holds the engine lock (for assertions).
bool this_thread_holds_engine_lock();

// The process-wide binding, loaded on the first call from any thread (which
// first sets up the components folder); later calls return the kept result:
// the binding, or the message of the failed load ("PDFium 載入失敗",
// "PDFium 缺少 <name>", or the components set-up's message).
const util::Result<const PdfiumBinding*>& load_pdfium_api();

// Test programs only, before the first load_pdfium_api() of the process:
// load this library file instead of the components folder's (and set up no
// components).
void use_pdfium_library_for_tests(const std::filesystem::path& library);

// Loads a library file and resolves the table without keeping anything
// process-wide; calls FPDF_InitLibrary only when every entry is found. The
// library stays loaded for good.
util::Result<const PdfiumBinding*> bind_pdfium_library(const std::filesystem::path& library);

class PdfDoc;
// Draws the page's form fields (widgets, with their appearances) onto a
// bitmap the page was just rendered into, at the same place and turn
// (FPDF_RenderPageBitmap leaves them out). The document's form-fill
// environment lives for this one call. `flags` as for the render.
// A document with a form has its field tree checked on the first call
// (form_tree.h); one whose tree would keep PDFium loading it for ever, or
// that qpdf cannot read, is drawn without its fields from then on, said
// once in the log with the document's name (the thread's DocumentLogName,
// and the path it was opened from).
void draw_form_fields(const EngineLock& lock, const PdfDoc& doc, FPDF_PAGE page, FPDF_BITMAP bitmap,
                      int x, int y, int width, int height, int rotate, int flags);

// Has PDFium's form layer load the form fields of each listed page (0-based)
// under one form-fill environment for the whole document, as drawing them
// does: it makes the appearance of every field that needs one (and, where
// the form asks for it, of every field) and keeps it in the field's
// dictionary. The engine lock is taken per page; a form left out of the
// drawing (above) is left alone here too.
void make_form_field_appearances(const PdfDoc& doc, const std::vector<int>& pages);

// The user's name for the document a thread is drawing (a print job's name,
// a document's title as the window shows it) while this lives: the files
// drawn are mostly the program's working copies (a received job in the
// inbox, a conversion, the output's copy in `work`), whose paths mean
// nothing to the user, and the log lines about what is drawn name the
// document by this. Set by whoever draws for a document, for the span of
// that work and on its own thread; an inner one holds until it ends, an
// empty name leaves the outer one.
class DocumentLogName {
 public:
  explicit DocumentLogName(std::string name);
  ~DocumentLogName();
  DocumentLogName(const DocumentLogName&) = delete;
  DocumentLogName& operator=(const DocumentLogName&) = delete;

  // This thread's innermost name; empty when none is set.
  static const std::string& current();

 private:
  std::string name_;
  const std::string* outer_;
};

// One open document. Empty (no handle) after a move or close_pdf_doc.
class PdfDoc {
 public:
  PdfDoc() = default;
  PdfDoc(FPDF_DOCUMENT handle, std::vector<uint8_t> bytes, std::string name = {}) noexcept
      : handle_(handle), bytes_(std::move(bytes)), name_(std::move(name)) {}
  ~PdfDoc();
  PdfDoc(PdfDoc&& other) noexcept;
  PdfDoc& operator=(PdfDoc&& other) noexcept;
  PdfDoc(const PdfDoc&) = delete;
  PdfDoc& operator=(const PdfDoc&) = delete;

  FPDF_DOCUMENT handle() const { return handle_; }
  // The file the document was loaded from; empty for documents made in memory.
  // A vector, so the bytes PDFium reads stay put when the PdfDoc moves.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool is_open() const { return handle_ != nullptr; }
  // What the log calls the document: the path it was opened from, or empty.
  const std::string& name() const { return name_; }

 private:
  friend void close_pdf_doc(PdfDoc& doc);
  friend bool form_layer_drawn(const PdfiumApi& api, const PdfDoc& doc);
  // Whether its form fields are drawn: decided on the first drawing, read
  // and written under the engine lock only.
  enum class FormLayer : uint8_t { kUnchecked, kDrawn, kLeftOut };
  FPDF_DOCUMENT handle_ = nullptr;
  std::vector<uint8_t> bytes_;
  std::string name_;
  mutable FormLayer form_layer_ = FormLayer::kUnchecked;
};

// What loading a document that holds no page says.
inline constexpr const char* kDocumentWithoutPagesText = "這份 PDF 沒有任何頁面";

// Loads a document from its bytes (taken over), without a password.
// Messages: "這份 PDF 有密碼保護，請先解除" (also for a file without pages
// that qpdf finds encrypted: it opened without its password but shows
// nothing), "不是完整的 PDF（錯誤 N）", kDocumentWithoutPagesText, or the
// binding's message. `name` is what the log calls it (the file's path;
// empty for bytes made in memory).
util::Result<PdfDoc> load_pdf_from_bytes(std::vector<uint8_t> bytes, std::string name = {});

// The complete file (non-incremental). The document stays open and unchanged.
// An encrypted document is written with its encryption, or, with
// `remove_security`, without it. Messages: "PDF 存檔失敗", or the binding's
// message.
util::Result<std::vector<uint8_t>> save_pdf_to_bytes(const PdfDoc& doc,
                                                     bool remove_security = false);

// The same written straight into the open file `fd` as PDFium hands it
// on, with no copy of the whole held: 0 when saved, the errno value of a
// write the file refused, or -1 when PDFium's save failed ("PDF 存檔失敗")
// or the library is unavailable.
int save_pdf_to_fd(const PdfDoc& doc, int fd);

// Closes the document now (under the lock) and releases its bytes; the
// PdfDoc is left empty. The destructor does the same. Never call it while
// holding the engine lock.
void close_pdf_doc(PdfDoc& doc);

// Deleters and scoped handles, called through the table; make them only
// under an EngineLock and let them die inside it.
struct PageCloser {
  const PdfiumApi* api = nullptr;
  void operator()(fpdf_page_t__* page) const { api->FPDF_ClosePage(page); }
};
struct TextPageCloser {
  const PdfiumApi* api = nullptr;
  void operator()(fpdf_textpage_t__* text) const { api->FPDFText_ClosePage(text); }
};
struct BitmapDestroyer {
  const PdfiumApi* api = nullptr;
  void operator()(fpdf_bitmap_t__* bitmap) const { api->FPDFBitmap_Destroy(bitmap); }
};
struct XObjectCloser {
  const PdfiumApi* api = nullptr;
  void operator()(fpdf_xobject_t__* xobject) const { api->FPDF_CloseXObject(xobject); }
};
using ScopedPage = std::unique_ptr<fpdf_page_t__, PageCloser>;
using ScopedTextPage = std::unique_ptr<fpdf_textpage_t__, TextPageCloser>;
using ScopedBitmap = std::unique_ptr<fpdf_bitmap_t__, BitmapDestroyer>;
using ScopedXObject = std::unique_ptr<fpdf_xobject_t__, XObjectCloser>;

// Null when the page cannot be loaded (index out of range, damaged page).
ScopedPage load_page(const EngineLock& lock, const PdfDoc& doc, int page_index);
ScopedTextPage load_text_page(const EngineLock& lock, FPDF_PAGE page);
// Null when PDFium makes no bitmap. With external memory, the buffer must
// outlive the bitmap.
ScopedBitmap create_bitmap(const EngineLock& lock, int width, int height, int format,
                           void* first_scan, int stride);

// PDFium's UTF-16 text (unpaired surrogates become U+FFFD) as UTF-8.
std::string utf16_to_utf8(const unsigned short* units, size_t count);

}  // namespace pdfium
