#include "app/output/output_jobs.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/overloaded.h"
#include "app/repaint.h"
#include "app/services.h"
#include "config/app_config.h"
#include "config/file_name_rules.h"
#include "config/free_names.h"
#include "engine/output_pipeline.h"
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
  std::vector<fs::path> written;
  for (const auto& doc : job.documents) {
    // The name may have been edited since the rule made it: cleaned here,
    // once, for the overlays and every file of this document.
    const std::string stem = config::title_to_file_name(doc.name);
    config::OutputOptions options = job.options;
    options.doc_label = stem;
    if (config::split_mode(job.split) == config::SplitMode::kNone) {
      auto name = config::find_free_name(job.folder, stem, "pdf");
      if (!name) return document_failed(doc.name, name.error().text);
      auto r = engine.run_pipeline(doc.pages, options, *name, job.titles);
      if (!r) return document_failed(doc.name, r.error().text);
      written.push_back(*r);
      continue;
    }
    auto chosen = util::parse_page_ranges(options.page_range, doc.pages.size());
    if (!chosen) return document_failed(doc.name, chosen.error().text);
    // A split of nothing is a failure, as a save of nothing is.
    if (chosen->empty()) return document_failed(doc.name, engine::kNoPagesText);
    std::vector<PageRef> pages;
    pages.reserve(chosen->size());
    for (uint64_t i : *chosen) pages.push_back(doc.pages[size_t(i)]);
    config::OutputOptions part_options = options;
    part_options.page_range.clear();  // already applied above
    auto plan = engine::plan_split(pages.size(), job.split, job.split_n, job.split_ranges);
    if (!plan) return document_failed(doc.name, plan.error().text);
    std::vector<std::vector<PageRef>> part_pages;
    std::vector<engine::OutputTarget> targets;
    for (const auto& part : *plan) {
      auto& list = part_pages.emplace_back();
      list.reserve(part.pages.size());
      for (uint64_t i : part.pages) list.push_back(pages[size_t(i)]);
      auto name = free_part_name(job.folder, doc.name, part.label);
      if (!name) return document_failed(doc.name, name.error().text);
      targets.push_back(*name);
    }
    if (engine.run_split) {
      auto r = engine.run_split(part_pages, part_options, targets, job.titles);
      if (!r) return document_failed(doc.name, r.error().text);
      written.insert(written.end(), r->begin(), r->end());
      continue;
    }
    for (size_t k = 0; k < part_pages.size(); ++k) {
      auto r = engine.run_pipeline(part_pages[k], part_options, targets[k], job.titles);
      if (!r) return document_failed(doc.name, r.error().text);
      written.push_back(*r);
    }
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
  auto made = engine.run_pipeline(job.pages, options, temp, {});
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
  auto r = engine.run_pipeline(job.pages, job.options, job.target, job.titles);
  if (!r) return failed(r.error().text);
  JobFinished done;
  done.ok = true;
  done.message = util::fill("已儲存 {}", display_file_name(*r));
  done.outputs = {*r};
  done.page_lists = job.page_lists;
  return done;
}

JobFinished run_print_to_paper(const PrintJob& job, const OutputEngine& engine) {
  const fs::path temp = engine.work_file("pdf");
  auto made = engine.run_pipeline(job.pages, job.options, temp, {});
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
