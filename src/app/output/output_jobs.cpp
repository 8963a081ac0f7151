#include "app/output/output_jobs.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "app/overloaded.h"
#include "app/repaint.h"
#include "app/services.h"
#include "config/app_config.h"
#include "config/file_name_rules.h"
#include "config/free_names.h"
#include "engine/output_pipeline.h"
#include "engine/saving/save_set.h"
#include "engine/split_plan.h"
#include "util/page_ranges.h"
#include "util/result.h"
#include "util/text_fill.h"
#include "util/utf8.h"

namespace app {

namespace {

JobFinished failed(std::string message) {
  JobFinished f;
  f.ok = false;
  f.message = std::move(message);
  return f;
}

// "{document}：{error}", the save job's failure text.
JobFinished document_failed(const std::string& name, const std::string& error) {
  return failed(name + "：" + error);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The save folder's free name for one part of a document's split:
// "<name>_<label>" from the name as edited, cleaned once as a whole because
// the label carries the split-range text as the user typed it.
util::Result<config::FreeName> free_part_name(const fs::path& folder, const std::string& name,
                                              const std::string& part_label) {
  return config::find_free_name(folder, config::title_to_file_name(name + "_" + part_label), "pdf");
}

// A document's save that did not end whole: the files it wrote go, those
// its set recorded (a split's parts placed before another failed) as well.
void take_back(engine::SaveSet& save, const std::vector<fs::path>& written) {
  save.stop();
  for (const fs::path& p : written) remove_quietly(p);
}

// Zeroes the password in place before the copy is dropped.
void wipe_password(config::OutputOptions& o) {
  std::fill(o.open_pw.begin(), o.open_pw.end(), '\0');
  o.open_pw.clear();
}

}  // namespace

std::string size_text(uint64_t bytes) {
  char buf[64];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1048576) {
    // printf rounds an exact half to the even neighbour.
    std::snprintf(buf, sizeof buf, "%.0f KB", double(bytes) / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / 1048576.0);
  }
  return buf;
}

std::string display_file_name(const fs::path& path) {
  return util::lossy_utf8(path.filename().native());
}

std::string saved_message(const std::vector<fs::path>& written) {
  uint64_t total = 0;
  for (const auto& p : written) {
    std::error_code ec;
    uint64_t n = fs::file_size(p, ec);
    if (!ec) total += n;
  }
  if (written.size() == 1) {
    return "已儲存 " + display_file_name(written.front()) + "（" + size_text(total) + "）";
  }
  return "已儲存 " + std::to_string(written.size()) + " 份（共 " + size_text(total) + "）";
}

JobFinished run_save_documents(const SaveJob& job, const OutputEngine& engine) {
  const bool split = config::split_mode(job.split) != config::SplitMode::kNone;
  // The documents saved whole so far: they stay whatever becomes of a later
  // one, and are reported with its failure.
  std::vector<fs::path> written;
  std::vector<std::vector<PageRef>> saved_lists;
  auto ended = [&](JobFinished f) {
    f.outputs = written;
    f.page_lists = saved_lists;
    return f;
  };
  // Every document's set lives as long as the job, so the exit's stop of
  // every save reaches the job between two documents too.
  std::vector<std::shared_ptr<engine::SaveSet>> sets;
  for (size_t d = 0; d < job.documents.size(); ++d) {
    const DocumentToSave& doc = job.documents[d];
    // This document's files, whole or absent: its split's parts are one
    // set, saved once the last of them is in place.
    std::shared_ptr<engine::SaveSet> save;
    std::vector<fs::path> doc_written;
    // The set of `files` files; false when the job was stopped meanwhile
    // (listed first, the new set is stopped itself by any later stop).
    auto begin_set = [&](size_t files) {
      save = sets.emplace_back(std::make_shared<engine::SaveSet>(files));
      return std::none_of(sets.begin(), sets.end(), [](const auto& s) { return s->stopped(); });
    };
    // A failure before this document's output ran: nothing of it is left.
    auto refused = [&](const std::string& error) {
      if (save) take_back(*save, doc_written);
      return ended(document_failed(doc.name, error));
    };
    // An output run failed or was stopped: what this document wrote goes.
    auto output_failed = [&](const util::Error& error) {
      const bool parts_removed = split && !(save && save->kept());
      take_back(*save, doc_written);
      if (error.kind == util::ErrorKind::kStopped) return ended(failed(error.text));
      return ended(
          document_failed(doc.name, parts_removed ? error.text + kPartsRemovedText : error.text));
    };
    // The name may have been edited since the rule made it: cleaned here,
    // once, for the overlays and every file of this document.
    const std::string stem = config::title_to_file_name(doc.name);
    config::OutputOptions options = job.options;
    options.doc_label = stem;
    if (!split) {
      if (!begin_set(1)) return output_failed(engine::save_stopped_error());
      auto name = config::find_free_name(job.folder, stem, "pdf");
      if (!name) return refused(name.error().text);
      auto r = engine.run_pipeline(doc.pages, options, engine::OutputTarget(*name).within(save),
                                   job.titles);
      if (!r) return output_failed(r.error());
      doc_written.push_back(*r);
    } else {
      auto chosen = util::parse_page_ranges(options.page_range, doc.pages.size());
      if (!chosen) return refused(chosen.error().text);
      // A split of nothing is a failure, as a save of nothing is.
      if (chosen->empty()) return refused(engine::kNoPagesToOutputText);
      std::vector<PageRef> pages;
      pages.reserve(chosen->size());
      for (uint64_t i : *chosen) pages.push_back(doc.pages[size_t(i)]);
      config::OutputOptions part_options = options;
      part_options.page_range.clear();  // already applied above
      auto plan = engine::plan_split(pages.size(), job.split, job.split_n, job.split_ranges);
      if (!plan) return refused(plan.error().text);
      if (!begin_set(plan->size())) return output_failed(engine::save_stopped_error());
      std::vector<std::vector<PageRef>> part_pages;
      std::vector<engine::OutputTarget> targets;
      for (const auto& part : *plan) {
        auto& list = part_pages.emplace_back();
        list.reserve(part.pages.size());
        for (uint64_t i : part.pages) list.push_back(pages[size_t(i)]);
        auto name = free_part_name(job.folder, doc.name, part.label);
        if (!name) return refused(name.error().text);
        targets.push_back(engine::OutputTarget(*name).within(save));
      }
      if (engine.run_split) {
        auto r = engine.run_split(part_pages, part_options, targets, job.titles);
        if (!r) return output_failed(r.error());
        doc_written = std::move(*r);
      } else {
        for (size_t k = 0; k < part_pages.size(); ++k) {
          auto r = engine.run_pipeline(part_pages[k], part_options, targets[k], job.titles);
          if (!r) return output_failed(r.error());
          doc_written.push_back(*r);
        }
      }
    }
    // Stopped before its last file went in: the document is taken back.
    if (!save->keep()) return output_failed(engine::save_stopped_error());
    written.insert(written.end(), doc_written.begin(), doc_written.end());
    if (d < job.page_lists.size()) saved_lists.push_back(job.page_lists[d]);
  }
  JobFinished done;
  done.ok = true;
  done.message = saved_message(written);
  done.outputs = std::move(written);
  done.page_lists = job.page_lists;
  return done;
}

JobFinished run_export_page_images(const ImageExportJob& job, const OutputEngine& engine) {
  // As a save does: the name, maybe edited, cleaned once for the overlays
  // and the pictures' files.
  const std::string stem = config::title_to_file_name(job.name);
  config::OutputOptions options = job.options;
  options.doc_label = stem;
  const fs::path temp = engine.work_file("pdf");
  // A save of its own, so the window's exit can stop it.
  auto save = std::make_shared<engine::SaveSet>();
  auto made = engine.run_pipeline(job.pages, options, engine::OutputTarget(temp).within(save), {});
  util::Result<std::vector<fs::path>> images = util::Error{};
  if (made) {
    images = engine.export_images(*made, job.folder, stem, job.format, job.dpi);
  } else {
    images = made.error();
  }
  remove_quietly(temp);
  if (made && *made != temp) remove_quietly(*made);
  if (!images) return failed(images.error().text);
  JobFinished done;
  done.ok = true;
  done.message = util::fill("已輸出 {} 張圖片", std::to_string(images->size()));
  done.outputs = std::move(*images);
  done.page_lists = job.page_lists;
  return done;
}

JobFinished run_save_as_file(const SaveAsJob& job, const OutputEngine& engine) {
  // Through a save of its own, so the window's exit can stop it before the
  // file is placed.
  auto save = std::make_shared<engine::SaveSet>();
  auto r = engine.run_pipeline(job.pages, job.options,
                               engine::OutputTarget(job.target).within(save), job.titles);
  if (!r) return failed(r.error().text);
  save->keep();
  JobFinished done;
  done.ok = true;
  done.message = util::fill("已儲存 {}", display_file_name(*r));
  done.outputs = {*r};
  done.page_lists = job.page_lists;
  return done;
}

JobFinished run_print_to_paper(const PrintJob& job, const OutputEngine& engine) {
  const fs::path temp = engine.work_file("pdf");
  auto save = std::make_shared<engine::SaveSet>();  // as an image export's
  auto made =
      engine.run_pipeline(job.pages, job.options, engine::OutputTarget(temp).within(save), {});
  util::Result<uint32_t> printed =
      made ? engine.print_pdf(*made, job.name, job.printer) : made.error();
  remove_quietly(temp);
  if (made && *made != temp) remove_quietly(*made);
  if (!printed) return failed(printed.error().text);
  JobFinished done;
  done.ok = true;
  done.message = "已送出 " + std::to_string(*printed) + " 頁到 " + job.printer.printer_name;
  done.page_lists = job.page_lists;
  return done;
}

JobFinished run_output_job(const OutputJob& job, const OutputEngine& engine) {
  return std::visit(Overloaded{
                        [&](const SaveJob& j) { return run_save_documents(j, engine); },
                        [&](const ImageExportJob& j) { return run_export_page_images(j, engine); },
                        [&](const SaveAsJob& j) { return run_save_as_file(j, engine); },
                        [&](const PrintJob& j) { return run_print_to_paper(j, engine); },
                    },
                    job);
}

void output_job_thread(OutputJob job, const OutputEngine& engine, const JobLink& link) {
  JobFinished report = run_output_job(job, engine);
  std::visit([](auto& j) { wipe_password(j.options); }, job);
  link.sender.send(std::move(report));
  link.repaint.request();
}

}  // namespace app
