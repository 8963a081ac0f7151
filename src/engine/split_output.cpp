#include "engine/split_output.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "config/output_options.h"
#include "engine/navigation/split_navigation.h"
#include "engine/output_pipeline.h"
#include "engine/page_guards.h"
#include "engine/pipeline_messages.h"
#include "engine/pipeline_stages.h"
#include "engine/qpdf/qpdf_runner.h"
#include "engine/saving/save_set.h"
#include "pdfium/pdfium_api.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/work_files.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using config::PageRef;

// Removes a folder of work files on every way out.
struct FolderGuard {
  fs::path path;
  ~FolderGuard() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// A split that fails or is stopped keeps none of its parts: a set cut
// short would pass for a whole one.
void remove_parts(const std::vector<fs::path>& placed) {
  for (const fs::path& p : placed) {
    std::error_code ec;
    fs::remove(p, ec);
  }
  if (!placed.empty())
    util::append_log("拆分沒有完成，已移除寫出的 " + std::to_string(placed.size()) + " 份");
}

// Parts written one after another by the whole pipeline.
util::Result<std::vector<fs::path>> run_each_part(const std::vector<std::vector<PageRef>>& parts,
                                                  const config::OutputOptions& o,
                                                  const std::vector<OutputTarget>& targets,
                                                  const config::BookmarkTitles& titles,
                                                  std::vector<std::string>* warnings) {
  std::vector<fs::path> written;
  for (size_t k = 0; k < parts.size(); ++k) {
    std::vector<std::string> part_warnings;
    auto r = targets[k].stopped()
                 ? util::Result<fs::path>(save_stopped_error())
                 : run_output_pipeline(parts[k], o, targets[k], titles, &part_warnings);
    if (warnings) warnings->insert(warnings->end(), part_warnings.begin(), part_warnings.end());
    if (!r) {
      remove_parts(written);
      return r.error();
    }
    written.push_back(*r);
  }
  return written;
}

// qpdf's part files in page order: it names them by their page range,
// zero-padded, so the names sort as the pages do.
std::vector<fs::path> listed_parts(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A failure named as run_output_pipeline names it: sources by their file
// names, work files (the parts qpdf cut among them) by the part's.
util::Error part_error(const util::Error& error, const std::vector<PageRef>& pages,
                       const fs::path& target) {
  std::vector<fs::path> sources;
  for (const PageRef& p : pages) sources.push_back(p.source_path);
  return output_error_for_user(error, std::move(sources), target);
}

// Whether every part file holds its part's pages.
bool parts_whole(const std::vector<fs::path>& cut, const std::vector<std::vector<PageRef>>& parts) {
  for (size_t k = 0; k < cut.size() && k < parts.size(); ++k) {
    const auto count = file_page_count(cut[k]);
    if (!count || *count != parts[k].size()) return false;
  }
  return true;
}

// A split is stopped by a process about to exit, which must not wait:
// freeing qpdf's model of a document of thousands of pages takes seconds,
// so the navigation is left to the process's end.
util::Error stopped_leaving(DocumentNavigation navigation) {
  new DocumentNavigation(std::move(navigation));
  return save_stopped_error();
}

struct PartResult {
  std::optional<util::Result<fs::path>> written;
  std::vector<std::string> warnings;
};

}  // namespace

bool parts_cut_at_once(const std::vector<std::vector<PageRef>>& parts) {
  if (parts.size() < 2 || parts.front().empty()) return false;
  const size_t n = parts.front().size();
  for (size_t k = 1; k < parts.size(); ++k) {
    const size_t size = parts[k].size();
    if (size == 0 || size > n || (k + 1 < parts.size() && size != n)) return false;
  }
  return true;
}

util::Result<std::vector<fs::path>> run_split_output(const std::vector<std::vector<PageRef>>& parts,
                                                     const config::OutputOptions& options,
                                                     const std::vector<OutputTarget>& targets,
                                                     const config::BookmarkTitles& titles,
                                                     std::vector<std::string>* warnings) {
  if (targets.size() != parts.size()) return util::make_error(kNoPagesToOutputText);
  const SaveScope working_for(targets.empty() ? nullptr : targets.front().save());
  if (!options.page_range.empty() || !parts_cut_at_once(parts))
    return run_each_part(parts, options, targets, titles, warnings);
  const size_t n = parts.front().size();
  std::vector<PageRef> whole;
  for (const auto& part : parts) whole.insert(whole.end(), part.begin(), part.end());
  if (auto ok = check_output_request(whole, options); !ok)
    return part_error(ok.error(), whole, targets.front().path());

  util::WorkFiles files;
  FolderGuard folder{files.make("d")};
  const fs::path work = folder.path.parent_path();
  std::vector<fs::path> cut;
  DocumentNavigation navigation;
  {
    std::vector<std::string> qpdf_warnings;
    const fs::path assembled = files.make("pdf");
    const pdfium::DocumentLogName named(options.doc_label);  // a merge's log lines name it
    util::Status made = assemble_output_pages(files, whole, assembled, &qpdf_warnings, titles);
    if (made) {
      // The navigation is read while qpdf cuts: both only read the file.
      auto reading = std::async(std::launch::async,
                                [&assembled] { return read_document_navigation(assembled); });
      std::error_code ec;
      fs::create_directory(folder.path, ec);
      auto split = run_qpdf({path_to_qpdf_arg(assembled), "--split-pages=" + std::to_string(n),
                             path_to_qpdf_arg(folder.path / "part-%d.pdf")});
      if (split)
        keep_qpdf_warnings(split.value(), &qpdf_warnings);
      else
        made = split.error();
      navigation = reading.get();
    }
    if (warnings)
      for (auto& w : qpdf_warnings) warnings->push_back(std::move(w));
    // Stopped (the exit ended the cut, say): no other way is tried.
    if (targets.front().stopped()) return stopped_leaving(std::move(navigation));
    if (made) cut = listed_parts(folder.path);
    // On a full disk the part-by-part way is not tried: it needs the room
    // again for every part. qpdf may end its cut without a word, its last
    // parts cut short: they are counted while every part still takes its
    // room.
    if (!made && made.error().kind == util::ErrorKind::kDiskFull) return made.error();
    if ((!made && util::says_disk_full(made.error().detail)) ||
        (util::folder_is_full(work) &&
         (!made || cut.size() != parts.size() || !parts_whole(cut, parts)))) {
      util::append_log(
          "拆分失敗，磁碟空間不足" +
          (made ? std::string() : "：" + made.error().text + "；" + made.error().detail));
      return util::disk_full_error(work);
    }
    // A file qpdf cannot cut (damaged data that only a PDFium-written copy
    // gets through, say) goes the part-by-part way, which knows those ways
    // round.
    if (!made || cut.size() != parts.size()) {
      util::append_log("拆分改為逐份輸出：" +
                       (made ? "qpdf 切出 " + std::to_string(cut.size()) + " 份，應有 " +
                                   std::to_string(parts.size()) + " 份"
                             : made.error().text));
      return run_each_part(parts, options, targets, titles, warnings);
    }
  }

  // The parts' own stages, a few at once (qpdf runs in its own process;
  // PDFium work takes the engine lock itself).
  std::vector<PartResult> results(parts.size());
  std::atomic<size_t> next{0};
  // After a part failed, or the save was stopped, no further part is begun.
  std::atomic<bool> given_up{false};
  auto worker = [&] {
    const SaveScope part_working_for(targets.front().save());
    for (size_t k = next++; k < parts.size() && !given_up.load(); k = next++) {
      if (targets[k].stopped()) {
        given_up.store(true);
        break;
      }
      util::WorkFiles part_files;
      const fs::path working = part_files.add(cut[k]);
      std::vector<uint64_t> whole_pages;
      for (size_t i = 0; i < parts[k].size(); ++i) whole_pages.push_back(k * n + i);
      util::Status ready = add_part_navigation(working, navigation, whole_pages);
      if (ready) {
        const auto count = file_page_count(working);
        if (count && *count != parts[k].size())
          ready = util::make_error(pages_lost_text(static_cast<uint32_t>(parts[k].size()), *count));
      }
      if (ready)
        results[k].written = run_stages_after_assembly(part_files, working, parts[k], options,
                                                       targets[k], titles, &results[k].warnings);
      else
        results[k].written = util::Result<fs::path>(ready.error());
      // A part's stages on a full disk may fail as if its file were
      // damaged (qpdf writes a cut file without a word): the disk is the
      // reason, told while the parts still take the room.
      const auto& r = *results[k].written;
      if (!r && r.error().kind != util::ErrorKind::kDiskFull &&
          r.error().kind != util::ErrorKind::kStopped && util::folder_is_full(work)) {
        util::append_log("拆分失敗：" + r.error().text + "；" + r.error().detail);
        results[k].written = util::Result<fs::path>(util::disk_full_error(work));
      }
      if (!results[k].written->ok()) given_up.store(true);
    }
  };
  const size_t workers = std::min<size_t>(
      parts.size(), std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4));
  std::vector<std::thread> threads;
  for (size_t i = 1; i < workers; ++i) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();

  std::vector<fs::path> written;
  std::optional<util::Error> failure;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (warnings)
      warnings->insert(warnings->end(), results[k].warnings.begin(), results[k].warnings.end());
    if (!results[k].written) continue;  // not begun: given up before it
    const auto& r = *results[k].written;
    if (r) {
      written.push_back(*r);
    } else if (!failure || failure->kind == util::ErrorKind::kStopped) {
      // The first real reason, rather than a part that only saw the stop.
      failure = r.error().kind == util::ErrorKind::kStopped
                    ? r.error()
                    : part_error(r.error(), whole, targets[k].path());
    }
  }
  if (!failure && written.size() != parts.size()) failure = save_stopped_error();
  if (failure) {
    remove_parts(written);
    if (failure->kind == util::ErrorKind::kStopped) return stopped_leaving(std::move(navigation));
    return *failure;
  }
  // Whole, and the process is ending meanwhile: the save is reported now,
  // and the navigation's freeing is left to the process's end.
  if (targets.front().stopped()) new DocumentNavigation(std::move(navigation));
  return written;
}

}  // namespace engine
