#include "pdfium/pdfium_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <new>
#include <optional>

#include "pdfium/components.h"
#include "pdfium/form_tree.h"
#include "pdfium/qpdf_file.h"
#include "util/log.h"
#include "util/utf8.h"

namespace pdfium {
namespace fs = std::filesystem;
namespace {

thread_local bool t_holds_engine_lock = false;
thread_local const std::string* t_document_log_name = nullptr;

std::optional<fs::path>& library_override() {
  static std::optional<fs::path> path;
  return path;
}

// The write record: PDFium's FPDF_FILEWRITE first, our buffer after it, so
// the callback reaches the buffer from the record's address.
struct WriteRecord : FPDF_FILEWRITE {
  std::vector<uint8_t> buffer;
};

// Exceptions must not unwind through PDFium's frames: a failed allocation
// reports failure to PDFium, whose save then fails.
int pdf_write_block(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  auto* record = static_cast<WriteRecord*>(self);
  try {
    const auto* p = static_cast<const uint8_t*>(data);
    record->buffer.insert(record->buffer.end(), p, p + size);
  } catch (...) {
    return 0;
  }
  return 1;
}

int dlopen_flags() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes refuse RTLD_DEEPBIND outright. Sanitizer builds
  // load no system FreeType, so there is nothing for PDFium's to clash with.
  return RTLD_NOW | RTLD_LOCAL;
#else
  return RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif
}

}  // namespace

const std::vector<std::string_view>& pdfium_entry_names() {
  static const std::vector<std::string_view> names = {
#define QUORVEL_PDFIUM_NAME(name, ret, params) #name,
      QUORVEL_PDFIUM_ENTRY_POINTS(QUORVEL_PDFIUM_NAME)
#undef QUORVEL_PDFIUM_NAME
  };
  return names;
}

void TurnMutex::lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  const uint64_t ticket = next_ticket_++;
  turn_.wait(guard, [&] { return now_serving_ == ticket; });
}

void TurnMutex::unlock() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++now_serving_;
  }
  turn_.notify_all();
}

uint64_t TurnMutex::waiting() {
  std::lock_guard<std::mutex> guard(mutex_);
  return next_ticket_ - now_serving_ - (next_ticket_ > now_serving_ ? 1 : 0);
}

EngineLock::EngineLock(const PdfiumBinding& binding) : binding_(binding) {
  assert(!t_holds_engine_lock && "the engine lock is not re-entrant");
  hold_ = std::unique_lock<TurnMutex>(binding.mutex_);
  t_holds_engine_lock = true;
}

EngineLock::~EngineLock() { t_holds_engine_lock = false; }

bool this_thread_holds_engine_lock() { return t_holds_engine_lock; }

util::Result<const PdfiumBinding*> bind_pdfium_library(const fs::path& library) {
  // By absolute path only: a bare name would search the loader's path.
  const fs::path path = library.is_absolute() ? library : fs::absolute(library);
  void* handle = dlopen(path.c_str(), dlopen_flags());
  if (!handle) {
    const char* why = dlerror();
    std::string detail = why ? why : "";
    util::append_log("PDFium 載入失敗：" + detail);
    return util::make_error("PDFium 載入失敗", detail);
  }
  PdfiumApi api;
#define QUORVEL_PDFIUM_RESOLVE(name, ret, params)              \
  {                                                            \
    void* entry = dlsym(handle, #name);                        \
    if (!entry) return util::make_error("PDFium 缺少 " #name); \
    api.name = reinterpret_cast<decltype(api.name)>(entry);    \
  }
  QUORVEL_PDFIUM_ENTRY_POINTS(QUORVEL_PDFIUM_RESOLVE)
#undef QUORVEL_PDFIUM_RESOLVE
  api.FPDF_InitLibrary();
  // Kept for the life of the process, like the library itself.
  return new PdfiumBinding(api);
}

void use_pdfium_library_for_tests(const fs::path& library) { library_override() = library; }

const util::Result<const PdfiumBinding*>& load_pdfium_api() {
  static const util::Result<const PdfiumBinding*> kept =
      []() -> util::Result<const PdfiumBinding*> {
    if (library_override()) return bind_pdfium_library(*library_override());
    const util::Result<fs::path>& folder = extract_embedded_components();
    if (!folder) return folder.error();
    return bind_pdfium_library(*folder / kPdfiumFileName);
  }();
  return kept;
}

DocumentLogName::DocumentLogName(std::string name)
    : name_(std::move(name)), outer_(t_document_log_name) {
  if (!name_.empty()) t_document_log_name = &name_;
}

DocumentLogName::~DocumentLogName() { t_document_log_name = outer_; }

const std::string& DocumentLogName::current() {
  static const std::string kNone;
  return t_document_log_name ? *t_document_log_name : kNone;
}

namespace {

// The document as the log names it: the user's name for it, with the file
// it was opened from.
std::string document_in_log(const PdfDoc& doc) {
  const std::string& name = DocumentLogName::current();
  if (name.empty()) return doc.name();
  if (doc.name().empty()) return name;
  return name + "（" + doc.name() + "）";
}

}  // namespace

PdfDoc::~PdfDoc() { close_pdf_doc(*this); }

PdfDoc::PdfDoc(PdfDoc&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      bytes_(std::move(other.bytes_)),
      name_(std::move(other.name_)),
      form_layer_(std::exchange(other.form_layer_, FormLayer::kUnchecked)) {
  other.bytes_.clear();
}

PdfDoc& PdfDoc::operator=(PdfDoc&& other) noexcept {
  if (this != &other) {
    close_pdf_doc(*this);
    handle_ = std::exchange(other.handle_, nullptr);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
    name_ = std::move(other.name_);
    form_layer_ = std::exchange(other.form_layer_, FormLayer::kUnchecked);
  }
  return *this;
}

void close_pdf_doc(PdfDoc& doc) {
  if (doc.handle_) {
    assert(!t_holds_engine_lock && "a PdfDoc closed while holding the engine lock deadlocks");
    const auto& binding = load_pdfium_api();
    if (binding) {
      EngineLock lock(**binding);
      lock.api().FPDF_CloseDocument(doc.handle_);
    }
    doc.handle_ = nullptr;
  }
  // After the close: PDFium reads these bytes while the document is open.
  std::vector<uint8_t>().swap(doc.bytes_);
}

util::Result<PdfDoc> load_pdf_from_bytes(std::vector<uint8_t> bytes, std::string name) {
  const auto& binding = load_pdfium_api();
  if (!binding) return binding.error();
  FPDF_DOCUMENT handle = nullptr;
  unsigned long code = 0;
  int count = 0;
  {
    EngineLock lock(**binding);
    const PdfiumApi& api = lock.api();
    handle = api.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
    // The last error is process-global: read it under the same lock.
    if (!handle)
      code = api.FPDF_GetLastError();
    else
      count = api.FPDF_GetPageCount(handle);
  }
  if (!handle) {
    if (code == kFpdfErrPassword) return util::make_error("這份 PDF 有密碼保護，請先解除");
    return util::make_error("不是完整的 PDF（錯誤 " + std::to_string(code) + "）");
  }
  // PDFium opens some protected files without their password and then finds
  // no pages: a file like that needs its password, it is not empty.
  bool protected_file = false;
  if (count <= 0) {
    const pdf_structure::QpdfEncryption e = pdf_structure::qpdf_encryption_of_bytes(
        {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    protected_file = e == pdf_structure::QpdfEncryption::kEncrypted ||
                     e == pdf_structure::QpdfEncryption::kNeedsPassword;
  }
  PdfDoc doc(handle, std::move(bytes), std::move(name));
  // Returning drops doc, which closes it now that the lock is free.
  if (protected_file) return util::make_error("這份 PDF 有密碼保護，請先解除");
  if (count <= 0) return util::make_error(kDocumentWithoutPagesText);
  return doc;
}

util::Result<std::vector<uint8_t>> save_pdf_to_bytes(const PdfDoc& doc, bool remove_security) {
  const auto& binding = load_pdfium_api();
  if (!binding) return binding.error();
  WriteRecord record;
  record.version = 1;
  record.WriteBlock = &pdf_write_block;
  FPDF_BOOL saved = 0;
  {
    EngineLock lock(**binding);
    const FPDF_DWORD flags = remove_security ? kFpdfRemoveSecurity : kFpdfNoIncremental;
    if (doc.handle()) saved = lock.api().FPDF_SaveAsCopy(doc.handle(), &record, flags);
  }
  if (!saved) return util::make_error("PDF 存檔失敗");
  return std::move(record.buffer);
}

namespace {

struct FdWriteRecord : FPDF_FILEWRITE {
  int fd = -1;
  int error = 0;
};

int pdf_write_to_fd(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  auto* record = static_cast<FdWriteRecord*>(self);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(record->fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      record->error = n < 0 ? errno : EIO;
      return 0;
    }
    p += n;
    size -= static_cast<unsigned long>(n);
  }
  return 1;
}

}  // namespace

int save_pdf_to_fd(const PdfDoc& doc, int fd) {
  const auto& binding = load_pdfium_api();
  if (!binding) return -1;
  FdWriteRecord record;
  record.version = 1;
  record.WriteBlock = &pdf_write_to_fd;
  record.fd = fd;
  FPDF_BOOL saved = 0;
  {
    EngineLock lock(**binding);
    if (doc.handle()) saved = lock.api().FPDF_SaveAsCopy(doc.handle(), &record, kFpdfNoIncremental);
  }
  if (record.error != 0) return record.error;
  return saved ? 0 : -1;
}

ScopedPage load_page(const EngineLock& lock, const PdfDoc& doc, int page_index) {
  const PdfiumApi& api = lock.api();
  FPDF_PAGE page = doc.handle() ? api.FPDF_LoadPage(doc.handle(), page_index) : nullptr;
  return ScopedPage(page, PageCloser{&api});
}

// Whether the document's form fields are drawn, decided on the first call.
bool form_layer_drawn(const PdfiumApi& api, const PdfDoc& doc) {
  if (doc.form_layer_ == PdfDoc::FormLayer::kUnchecked) {
    doc.form_layer_ = PdfDoc::FormLayer::kDrawn;
    // Without /AcroForm there is no tree to load; a document made in memory
    // has no bytes to read it from (and came from our own operations).
    if (api.FPDF_GetFormType(doc.handle()) != kFormTypeNone && !doc.bytes().empty()) {
      const FormTreeCheck check = check_form_field_tree(
          {reinterpret_cast<const char*>(doc.bytes().data()), doc.bytes().size()});
      // A tree qpdf cannot read is left out too: nothing then bounds what
      // PDFium's load of it costs, and a window that never draws again
      // loses more than a page shown without its field values.
      if (std::string refusal = form_tree_refusal(check, document_in_log(doc)); !refusal.empty()) {
        util::append_log(refusal);
        doc.form_layer_ = PdfDoc::FormLayer::kLeftOut;
      }
    }
  }
  return doc.form_layer_ != PdfDoc::FormLayer::kLeftOut;
}

// The document's form-fill environment, which keeps `info` for its life.
FPDF_FORMHANDLE init_form_layer(const PdfiumApi& api, const PdfDoc& doc, FPDF_FORMFILLINFO& info) {
  FPDF_FORMHANDLE form = api.FPDFDOC_InitFormFillEnvironment(doc.handle(), &info);
  if (!form) {
    info.version = 2;
    form = api.FPDFDOC_InitFormFillEnvironment(doc.handle(), &info);
  }
  return form;
}

void draw_form_fields(const EngineLock& lock, const PdfDoc& doc, FPDF_PAGE page, FPDF_BITMAP bitmap,
                      int x, int y, int width, int height, int rotate, int flags) {
  if (!doc.handle() || !page || !bitmap) return;
  const PdfiumApi& api = lock.api();
  if (!form_layer_drawn(api, doc)) return;
  FPDF_FORMFILLINFO info;
  FPDF_FORMHANDLE form = init_form_layer(api, doc, info);
  if (!form) return;
  api.FORM_OnAfterLoadPage(page, form);
  api.FPDF_FFLDraw(form, bitmap, page, x, y, width, height, rotate, flags);
  api.FORM_OnBeforeClosePage(page, form);
  api.FPDFDOC_ExitFormFillEnvironment(form);
}

void make_form_field_appearances(const PdfDoc& doc, const std::vector<int>& pages) {
  const auto& binding = load_pdfium_api();
  if (!binding || !doc.handle() || pages.empty()) return;
  FPDF_FORMFILLINFO info;
  FPDF_FORMHANDLE form = nullptr;
  {
    EngineLock lock(**binding);
    if (!form_layer_drawn(lock.api(), doc)) return;
    form = init_form_layer(lock.api(), doc, info);
  }
  if (!form) return;
  for (int index : pages) {
    EngineLock lock(**binding);
    const PdfiumApi& api = lock.api();
    ScopedPage page = load_page(lock, doc, index);
    if (!page) continue;
    uint32_t pixel = 0xFFFFFFFF;
    FPDF_BITMAP bitmap = api.FPDFBitmap_CreateEx(1, 1, kBitmapBgrx, &pixel, 4);
    api.FORM_OnAfterLoadPage(page.get(), form);
    if (bitmap) api.FPDF_FFLDraw(form, bitmap, page.get(), 0, 0, 1, 1, 0, kFpdfAnnot);
    api.FORM_OnBeforeClosePage(page.get(), form);
    if (bitmap) api.FPDFBitmap_Destroy(bitmap);
  }
  EngineLock lock(**binding);
  lock.api().FPDFDOC_ExitFormFillEnvironment(form);
}

ScopedTextPage load_text_page(const EngineLock& lock, FPDF_PAGE page) {
  const PdfiumApi& api = lock.api();
  return ScopedTextPage(page ? api.FPDFText_LoadPage(page) : nullptr, TextPageCloser{&api});
}

ScopedBitmap create_bitmap(const EngineLock& lock, int width, int height, int format,
                           void* first_scan, int stride) {
  const PdfiumApi& api = lock.api();
  return ScopedBitmap(api.FPDFBitmap_CreateEx(width, height, format, first_scan, stride),
                      BitmapDestroyer{&api});
}

std::string utf16_to_utf8(const unsigned short* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    util::append_utf8(out, u);
  }
  return out;
}

}  // namespace pdfium
