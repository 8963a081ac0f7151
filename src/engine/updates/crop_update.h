// A crop written as an update appended to the file (engine/updates/pdf_update.h):
// each cropped page's dictionary again, with its new media and crop boxes.
// Everything else, object streams included, stays as it is: nothing is
// rewritten, and the file grows by the page dictionaries alone.
//
// qpdf's library reads the pages and writes the dictionaries (its own text
// of each object, references kept). The update is taken only where qpdf and
// PDFium read the same pages: otherwise the file would show, in other
// readers and after the update, something else than the window showed.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/pipeline_plan.h"
#include "util/result.h"

namespace engine {

// A page as PDFium shows it: its displayed size in points and its turn in
// quarters (0 to 3).
struct ShownPage {
  float width = 0;
  float height = 0;
  int quarter_turns = 0;
};

// Every page's dictionary as qpdf's library reads it, in page order, the
// file held open. Movable, not copyable; one thread at a time.
class PageDictionaries {
 public:
  struct Read;
  explicit PageDictionaries(std::unique_ptr<Read> read);
  PageDictionaries(PageDictionaries&&) noexcept;
  PageDictionaries& operator=(PageDictionaries&&) noexcept;
  ~PageDictionaries();
  Read& read() const { return *read_; }

 private:
  std::unique_ptr<Read> read_;
};

// nullopt where an update does not fit: a file qpdf's library does not
// open, or opens only encrypted, with a repair or a warning, or one any of
// whose objects it reads with a warning (every object the cross-reference
// data lists is read, within pdf_structure::kQpdfParseBudget); a page it
// reads as another object than the page tree's own, or whose dictionary
// refers to an object qpdf does not find (a dictionary's entry or a part of
// the page's content: an object the file's last update deleted, which
// PDFium may still draw from an older copy).
std::optional<PageDictionaries> read_page_dictionaries(const std::filesystem::path& pdf);

// `boxes` holds each page's new box, in page order (nullopt: the page stays
// as it is), `shown` each page as PDFium shows it. The answer is false, the
// file left as it was, where the pages qpdf read are not those PDFium shows
// (another count, size or turn) or the file's end cannot be extended. A
// failed write is an error (the file is cut back).
util::Result<bool> crop_by_update(const std::filesystem::path& pdf, const PageDictionaries& pages,
                                  const std::vector<ShownPage>& shown,
                                  const std::vector<std::optional<PageBox>>& boxes);

// A page's box entries to write ("/MediaBox", "/TrimBox"...), each with its
// new box.
using BoxEntries = std::vector<std::pair<std::string, PageBox>>;

// The same update with any box entries; a page with none stays as it is.
util::Result<bool> update_page_boxes(const std::filesystem::path& pdf,
                                     const PageDictionaries& pages,
                                     const std::vector<ShownPage>& shown,
                                     const std::vector<BoxEntries>& boxes);

// Each page's media, crop and trim box as its dictionary gives them
// (inherited ones included), put in order; nullopt for one absent or not
// four numbers. Empty when a page cannot be read.
struct WrittenBoxes {
  std::optional<PageBox> media, crop, trim;
};
std::vector<WrittenBoxes> written_boxes(const PageDictionaries& pages);

// Each page's size and turn as qpdf's reading of its boxes gives them.
const std::vector<ShownPage>& shapes_read(const PageDictionaries& pages);

}  // namespace engine
