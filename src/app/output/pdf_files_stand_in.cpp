/*
 * Opens each added file in order and reports through the JobLink. A file whose extension is not
 * .pdf, or that fails to open, gets a Notice; otherwise it gets a DocumentLoaded with its path,
 * stem and page count. ConversionDone and one repaint request follow the whole list.
 */
#include "app/output/pdf_files_stand_in.h"

#include "app/services.h"
#include "engine/document_ops.h"
#include "util/utf8.h"

namespace app {

void open_pdf_files_thread(const std::vector<std::filesystem::path>& files, const JobLink& link) {
  for (const auto& f : files) {
    std::string name = util::lossy_utf8(f.stem().native());
    // The extension is compared in lower case, so ".PDF" is accepted as well.
    if (util::ascii_lower(f.extension().native()) != ".pdf") {
      link.sender.send(Notice{name + "：還不能轉檔這種檔案"});
      continue;
    }
    auto doc = engine::open_pdf_file(f);
    if (!doc) {
      link.sender.send(Notice{name + "：" + doc.error().text});
      continue;
    }
    link.sender.send(DocumentLoaded{f, name, engine::page_count(*doc)});
  }
  link.sender.send(ConversionDone{});
  link.repaint.request();
}

}  // namespace app
