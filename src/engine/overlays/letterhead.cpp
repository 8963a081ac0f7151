/*
 * Turns a letterhead into a one-page PDF work file. A picture is first drawn onto a blank page the
 * size of the document's first page; a PDF is first opened with PDFium, so its refusal comes
 * before qpdf's. run_with_written_copies then hands the source to take_first_page, which copies
 * page 1 out with qpdf and trial-underlays it. Any failure becomes a message that names the file,
 * and the layer visibility is carried over from whichever file the page was taken from.
 */
#include "engine/overlays/letterhead.h"

#include <cstddef>
#include <vector>

#include "engine/document_ops.h"
#include "engine/navigation/merged_navigation.h"
#include "engine/overlays/overlays.h"
#include "engine/pipeline_messages.h"
#include "engine/qpdf/qpdf_runner.h"
#include "engine/written_copies.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/utf8.h"

namespace engine {
namespace fs = std::filesystem;
namespace {

using util::make_error;

// Uses only the file name, made lossy UTF-8, so a name that is not valid UTF-8 still yields text.
std::string name_of(const fs::path& p) { return util::lossy_utf8(p.filename().native()); }

std::string no_pages_text(const fs::path& letterhead) {
  return "信紙底圖「" + name_of(letterhead) + "」沒有任何頁面";
}

bool is_pdf_name(const fs::path& p) {
  const std::string lower = util::ascii_lower(p.native());
  // A case-insensitive suffix test: "A.PDF" matches, names under four bytes never do, and anything
  // else is treated as a picture.
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".pdf") == 0;
}

// qpdf's text for the letterhead, without "PDF 處理失敗：" and with every
// path it names (the letterhead's, a work file's) replaced by the name;
// qpdf's own words (English) give way to the program's.
std::string qpdf_reason(const util::Error& e, const fs::path& letterhead) {
  std::string text = e.text;
  const std::string prefix = kQpdfFailedPrefix;
  // rfind at position 0 is a starts-with test, so the prefix is only stripped from the front.
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  const std::string path = letterhead.native();
  const fs::path work = util::data_subfolder("work").path;
  auto named = [&](const std::string& name) {
    std::string out = text;
    // The search resumes after the inserted name, so a name that contains the path is not replaced
    // again; the empty-path guard stops an endless match at 0.
    for (size_t at = out.find(path); !path.empty() && at != std::string::npos;
         at = out.find(path, at + name.size()))
      out.replace(at, path.size(), name);
    return replace_work_paths(out, work, name);
  };
  // The library-text test sees the text with the paths erased, so the file name cannot affect the
  // verdict.
  if (is_library_text(named(""))) return kQpdfInternalText;
  return named(name_of(letterhead));
}

util::Result<fs::path> picture_page(util::WorkFiles& files, const fs::path& picture,
                                    const fs::path& document) {
  // The picture is decoded before the document is opened, and a decode failure is reported as a
  // refusal of the letterhead.
  auto image = load_image_rgba(picture);
  if (!image) return make_error(letterhead_refused_text(picture, image.error().text));
  PageSize size;
  {
    auto doc = open_pdf_file(document);
    if (!doc) return doc.error();
    size = page_size(doc.value(), 0);
  }
  auto sheet = new_pdf_doc();
  if (!sheet) return sheet.error();
  if (auto added = add_blank_page(sheet.value(), size.width, size.height); !added)
    return added.error();
  // The image fills the whole page rectangle, so its aspect ratio is not kept.
  if (auto placed = place_image_on_page(sheet.value(), 0, image.value(),
                                        PlaceRect{0, 0, size.width, size.height});
      !placed)
    return placed.error();
  fs::path page_file = files.make("pdf");
  if (auto saved = save_pdf_file(sheet.value(), page_file); !saved) return saved.error();
  return page_file;
}

}  // namespace

std::string letterhead_refused_text(const fs::path& letterhead, const std::string& reason) {
  return "信紙底圖「" + name_of(letterhead) + "」無法使用：" + reason;
}

util::Result<fs::path> ready_letterhead(util::WorkFiles& files, const fs::path& letterhead,
                                        const fs::path& document) {
  fs::path source = letterhead;
  if (!is_pdf_name(letterhead)) {
    auto page = picture_page(files, letterhead, document);
    if (!page) return page.error();
    source = page.value();
  } else {
    // PDFium's verdict first: it is the reader that writes the copies.
    auto doc = open_pdf_file(letterhead);
    // A document without pages gets its own message; every other PDFium error is wrapped as a
    // refusal.
    if (!doc) {
      if (doc.error().text == pdfium::kDocumentWithoutPagesText)
        return make_error(no_pages_text(letterhead));
      return make_error(letterhead_refused_text(letterhead, doc.error().text));
    }
  }
  // first_page is the result; trial only receives the output of the underlay test and is never
  // returned.
  const fs::path first_page = files.make("pdf");
  const fs::path trial = files.make("pdf");
  fs::path taken_from;
  // taken_from records the last input tried, which may be a written copy when on_copies is set, so
  // layers are carried from the file the page really came from.
  auto take_first_page = [&](const std::vector<fs::path>& in, bool on_copies) -> util::Status {
    taken_from = in.front();
    // qpdf can find no page where PDFium counts some (a page tree that
    // names pages it does not hold).
    if (auto n = qpdf_page_count(in.front()); n && n.value() == 0)
      return make_error(pdfium::kDocumentWithoutPagesText);
    // --empty with --pages in 1 builds a new file holding only page 1 of the input.
    auto ran = run_qpdf({"--empty", "--pages", path_to_qpdf_arg(in.front()), "1", "--",
                         path_to_qpdf_arg(first_page)});
    if (!ran) return ran.error();
    // Checks that qpdf's output is usable and holds exactly 1 page.
    if (auto usable = check_qpdf_written(first_page, ran.value(), on_copies, 1u); !usable)
      return usable;
    // qpdf lays it under a page as it will under the document's.
    auto laid = run_qpdf({path_to_qpdf_arg(first_page), "--underlay", path_to_qpdf_arg(first_page),
                          "--from=", "--repeat=1", "--", path_to_qpdf_arg(trial)});
    if (!laid) return laid.error();
    return util::Ok{};
  };
  auto taken = run_with_written_copies(files, {source}, take_first_page);
  // qpdf's zero count and PDFium's verdict both end in the same no-pages message.
  if (!taken && taken.error().text == pdfium::kDocumentWithoutPagesText)
    return make_error(no_pages_text(letterhead));
  if (!taken) {
    // The log keeps qpdf's full text and detail, while the user gets the cleaned reason.
    util::append_log("信紙底圖無法使用：" + taken.error().text + "；" + taken.error().detail);
    return make_error(letterhead_refused_text(letterhead, qpdf_reason(taken.error(), letterhead)));
  }
  // qpdf's page copy leaves the letterhead's catalog behind, and with it
  // which of its layers are hidden.
  if (auto layered =
          carry_source_layers(first_page, {MergedSource{taken_from, {0}, {0}, "信紙底圖"}});
      !layered)
    return layered.error();
  return first_page;
}

}  // namespace engine
