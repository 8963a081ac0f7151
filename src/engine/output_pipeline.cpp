#include "engine/output_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <system_error>

#include "config/free_names.h"
#include "engine/colour/colour.h"
#include "engine/colour/colour_file.h"
#include "engine/document_ops.h"
#include "engine/guards/inline_image_bounds.h"
#include "engine/guards/padded_object_streams.h"
#include "engine/guards/pages_kept.h"
#include "engine/jpeg_recompress.h"
#include "engine/navigation/bookmarks.h"
#include "engine/navigation/carried_layers.h"
#include "engine/navigation/merged_navigation.h"
#include "engine/navigation/split_navigation.h"
#include "engine/nup/nup_sheets.h"
#include "engine/overlays/boxes_in_view.h"
#include "engine/overlays/letterhead.h"
#include "engine/overlays/overlays.h"
#include "engine/page_guards.h"
#include "engine/pipeline_messages.h"
#include "engine/pipeline_plan.h"
#include "engine/pipeline_stages.h"
#include "engine/qpdf/qpdf_page_reading.h"
#include "engine/qpdf/qpdf_runner.h"
#include "engine/saving/placement_temporaries.h"
#include "engine/saving/save_set.h"
#include "engine/stage_runs.h"
#include "engine/updates/crop_update.h"
#include "engine/written_copies.h"
#include "pdfium/pdfium_api.h"
#include "pdfium/qpdf_file.h"
#include "platform/file_ops.h"
#include "util/data_folder.h"
#include "util/fd_io.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/page_ranges.h"
#include "util/random_token.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/work_files.h"

namespace engine {
namespace {

using config::OutputOptions;
using config::PageRef;
using util::make_error;
using util::Status;

std::atomic<uint32_t> g_temporary_counter{0};

util::Result<uint64_t> source_page_count(const fs::path& path) {
  auto doc = open_pdf_file(path);
  if (!doc) return doc.error();
  return static_cast<uint64_t>(page_count(doc.value()));
}

// ---- stages, in order ----

Status check_options(const std::vector<PageRef>& pages, const OutputOptions& o) {
  if (pages.empty()) return make_error(kNoPagesToOutputText);
  if (o.pw_on && o.open_pw.empty()) return make_error(kEmptyPasswordText);
  return util::Ok{};
}

// Problems that a later stage would find, found before any file is touched
// (a missing letterhead must not cost a qpdf run first).
Status check_stage_inputs(const OutputOptions& o) {
  if (o.crop_on && (o.crop_w < 1 || o.crop_h < 1)) return make_error(kCropTooSmallText);
  if (o.paper_on) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(o.paper), ec)) return make_error(kNoLetterheadText);
  }
  return util::Ok{};
}

util::Result<std::vector<PageRef>> select_pages(const std::vector<PageRef>& pages,
                                                const OutputOptions& o) {
  auto positions = util::parse_page_ranges(o.page_range, pages.size());
  if (!positions) return positions.error();
  std::vector<PageRef> selected;
  selected.reserve(positions->size());
  for (uint64_t p : positions.value()) selected.push_back(pages[p]);
  return selected;
}

// A merged source as the log names it: its place in the merge and the
// title the user gave it.
std::string merged_source_label(size_t k, const fs::path& source,
                                const config::BookmarkTitles& titles) {
  std::string label = "第 " + std::to_string(k + 1) + " 份";
  if (auto title = titles.find(source); title != titles.end() && !title->second.empty())
    label += "「" + title->second + "」";
  return label;
}

Status assemble_pages(util::WorkFiles& files, const std::vector<PageRef>& requested,
                      const fs::path& working, std::vector<std::string>* warnings,
                      const config::BookmarkTitles& titles) {
  // Before PDFium opens a source: padded object streams are cut.
  auto unpadded = pages_without_padding(files, requested);
  if (!unpadded) return unpadded.error();
  const std::vector<PageRef>& pages = unpadded.value();
  auto count = source_page_count(pages.front().source_path);
  if (!count) return count.error();
  if (is_plain_copy(pages, count.value())) {
    auto copied = util::copy_file_with_message(pages.front().source_path, working);
    if (!copied && copied.error().kind == util::ErrorKind::kDiskFull) return copied.error();
    if (!copied) return make_error("複製失敗：" + copied.error().text, copied.error().detail);
    return util::Ok{};
  }
  std::vector<fs::path> sources;
  for (const PageRef& p : pages)
    if (std::find(sources.begin(), sources.end(), p.source_path) == sources.end())
      sources.push_back(p.source_path);
  std::vector<fs::path> used;
  auto assembled = run_with_written_copies(
      files, sources, [&](const std::vector<fs::path>& in, bool on_copies) -> Status {
        std::vector<PageRef> from = pages;
        for (PageRef& p : from)
          p.source_path =
              in[std::find(sources.begin(), sources.end(), p.source_path) - sources.begin()];
        auto ran = run_qpdf(assembly_args(from, working));
        if (!ran) return ran.error();
        keep_qpdf_warnings(ran.value(), warnings);
        auto s = check_qpdf_written(working, ran.value(), on_copies,
                                    static_cast<uint32_t>(pages.size()));
        if (s) used = in;
        return s;
      });
  if (!assembled || used.size() < 2) return assembled;
  // qpdf keeps the first file's catalog: the outlines, layers (and which
  // of them are hidden) and structure trees of the others are added to it.
  std::vector<MergedSource> merged;
  for (size_t k = 0; k < sources.size(); ++k) {
    MergedSource m{used[k], {}, {}, {}};
    for (size_t i = 0; i < pages.size(); ++i)
      if (pages[i].source_path == sources[k]) {
        m.pages.push_back(pages[i].page_index);
        m.positions.push_back(i);
      }
    m.label = merged_source_label(k, requested[m.positions.front()].source_path, titles);
    merged.push_back(std::move(m));
  }
  return add_merged_navigation(working, merged);
}

Status turn_pages_to_orientation(util::WorkFiles& files, const OutputOptions& o,
                                 const fs::path& working, std::vector<std::string>* warnings) {
  std::string list;
  {
    auto doc = open_pdf_file(working);
    if (!doc) return doc.error();
    const uint32_t n = page_count(doc.value());
    for (uint32_t i = 0; i < n; ++i) {
      PageSize s = page_size(doc.value(), static_cast<int>(i));
      const config::Orientation want = config::orientation(o);
      bool listed = (want == config::Orientation::kPortrait && s.width > s.height) ||
                    (want == config::Orientation::kLandscape && s.height > s.width);
      if (!listed) continue;
      if (!list.empty()) list += ',';
      list += std::to_string(i + 1);
    }
  }
  if (list.empty()) return util::Ok{};
  return run_qpdf_stage(
      files, working,
      [&](const fs::path& in, const fs::path& out) {
        return std::vector<std::string>{path_to_qpdf_arg(in), "--rotate=+90:" + list,
                                        path_to_qpdf_arg(out)};
      },
      warnings, "寫入失敗：");
}

// Each page's box after the crop, in page order (nullopt: the crop leaves
// the page as it is); each page as PDFium shows it goes to `shown` if given.
util::Result<std::vector<std::optional<PageBox>>> cropped_boxes(
    const PdfDoc& doc, const OutputOptions& o, std::vector<ShownPage>* shown = nullptr) {
  const float f = kPointsPerMm;
  const uint32_t n = page_count(doc);
  std::vector<std::optional<PageBox>> boxes(n);
  for (uint32_t i = 0; i < n; ++i) {
    const auto& binding = pdfium::load_pdfium_api();
    if (!binding) return binding.error();
    pdfium::EngineLock lock(*binding.value());
    const pdfium::PdfiumApi& api = lock.api();
    pdfium::ScopedPage page = pdfium::load_page(lock, doc, static_cast<int>(i));
    if (!page) return make_error(damaged_page_text(i));
    PageBox box;
    const int q = api.FPDFPage_GetRotation(page.get());
    const float wd = api.FPDF_GetPageWidthF(page.get());
    const float hd = api.FPDF_GetPageHeightF(page.get());
    if (shown) shown->push_back({wd, hd, q});
    if (!api.FPDFPage_GetCropBox(page.get(), &box.l, &box.b, &box.r, &box.t) &&
        !api.FPDFPage_GetMediaBox(page.get(), &box.l, &box.b, &box.r, &box.t)) {
      const bool quarter = q == 1 || q == 3;
      box = PageBox{0, 0, quarter ? hd : wd, quarter ? wd : hd};
    }
    // PDFium hands the box on as written: one given top corner first
    // ([0 792 612 0]) is the same page to every reader.
    box = PageBox{std::min(box.l, box.r), std::min(box.b, box.t), std::max(box.l, box.r),
                  std::max(box.b, box.t)};
    // A crop box larger than the page shows the page: it is cut to the
    // media box, as every reader cuts it.
    PageBox media;
    if (api.FPDFPage_GetMediaBox(page.get(), &media.l, &media.b, &media.r, &media.t)) {
      const PageBox seen{
          std::max(box.l, std::min(media.l, media.r)), std::max(box.b, std::min(media.b, media.t)),
          std::min(box.r, std::max(media.l, media.r)), std::min(box.t, std::max(media.b, media.t))};
      if (seen.l < seen.r && seen.b < seen.t) box = seen;
    }
    boxes[i] =
        crop_page_box(box, wd, hd, q, o.crop_l * f, o.crop_t * f, o.crop_w * f, o.crop_h * f);
  }
  return boxes;
}

Status set_page_boxes(PdfDoc& doc, const std::vector<std::optional<PageBox>>& boxes) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (!boxes[i]) continue;
    const auto& binding = pdfium::load_pdfium_api();
    if (!binding) return binding.error();
    pdfium::EngineLock lock(*binding.value());
    const pdfium::PdfiumApi& api = lock.api();
    pdfium::ScopedPage page = pdfium::load_page(lock, doc, static_cast<int>(i));
    if (!page) return make_error(damaged_page_text(i));
    const PageBox& b = *boxes[i];
    api.FPDFPage_SetMediaBox(page.get(), b.l, b.b, b.r, b.t);
    api.FPDFPage_SetCropBox(page.get(), b.l, b.b, b.r, b.t);
  }
  return util::Ok{};
}

Status crop_pages(PdfDoc& doc, const OutputOptions& o) {
  auto boxes = cropped_boxes(doc, o);
  if (!boxes) return boxes.error();
  return set_page_boxes(doc, boxes.value());
}

// A crop alone goes into the file as an update (crop_update.h) where it
// can: nothing is rewritten, and the file keeps its object streams.
// Answers whether it did.
util::Result<bool> crop_in_place(const OutputOptions& o, const fs::path& working) {
  // qpdf reads the page dictionaries while PDFium works out the boxes.
  auto reading = std::async(std::launch::async, [&] { return read_page_dictionaries(working); });
  std::vector<std::optional<PageBox>> boxes;
  std::vector<ShownPage> shown;
  {
    auto doc = open_pdf_file(working);
    if (!doc) return doc.error();
    auto found = cropped_boxes(doc.value(), o, &shown);
    if (!found) return found.error();
    boxes = std::move(found.value());
  }
  const std::optional<PageDictionaries> pages = reading.get();
  if (!pages) return false;
  return crop_by_update(working, *pages, shown, boxes);
}

// Answers whether the working copy is PDFium's file as it saved it (whole,
// without object streams); false when the crop went in as an update or
// the sheets were packed.
util::Result<bool> crop_and_combine(util::WorkFiles& files, const OutputOptions& o,
                                    const fs::path& working, std::vector<std::string>* warnings) {
  const auto crop = [&](PdfDoc& doc) { return crop_pages(doc, o); };
  if (o.nup >= 2)
    return put_pages_on_sheets(files, o, working, warnings,
                               o.crop_on ? std::function<Status(PdfDoc&)>(crop) : nullptr);
  auto updated = crop_in_place(o, working);
  if (!updated) return updated.error();
  if (updated.value()) return false;
  const fs::path saved = files.make("pdf");
  if (auto done = pdfium_stage(working, saved, crop); !done) return done.error();
  if (auto placed = replace_working_copy(saved, working, {}); !placed) return placed.error();
  return true;
}

Status underlay_letterhead(util::WorkFiles& files, const OutputOptions& o, const fs::path& working,
                           std::vector<std::string>* warnings) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(o.paper), ec)) return make_error(kNoLetterheadText);
  auto letterhead = ready_letterhead(files, fs::path(o.paper), working);
  if (!letterhead) return letterhead.error();
  // qpdf lays the letterhead's page under every page as a form, without
  // the letterhead's catalog: its layers travel with its page.
  const bool layers_carried = attach_layers_to_first_page(letterhead.value());
  // qpdf lays the letterhead under the pages as it reads them: a page
  // tree it reads otherwise than the window is read from PDFium's copy.
  if (auto taken = take_pdfium_copy_where_qpdf_counts_otherwise(files, working); !taken)
    return taken;
  auto held = hold_pages_in_view(working);
  if (!held) return held.error();
  auto laid = run_qpdf_stage(
      files, working,
      [&](const fs::path& in, const fs::path& out) {
        return std::vector<std::string>{path_to_qpdf_arg(in),
                                        "--underlay",
                                        path_to_qpdf_arg(letterhead.value()),
                                        "--from=",
                                        "--repeat=1",
                                        "--",
                                        path_to_qpdf_arg(out)};
      },
      warnings);
  if (!laid) return laid;
  if (auto back = give_back_trim_boxes(working, held.value()); !back) return back;
  if (!layers_carried) return laid;
  return settle_carried_layers(files, working);
}

Status draw_overlays(util::WorkFiles& files, const OutputOptions& o, const fs::path& working,
                     const fs::path& target, std::vector<std::string>* warnings) {
  // qpdf lays the overlays on the pages as it reads them.
  if (auto taken = take_pdfium_copy_where_qpdf_misreads(files, working); !taken) return taken;
  OutputOptions copy = o;
  if (copy.doc_label.empty())
    copy.doc_label = target.filename().empty() ? "" : target.stem().string();
  auto stamped = stamp_text_overlays(working, copy);
  if (!stamped) return stamped.error();
  keep_qpdf_warnings(stamped->qpdf, warnings);
  // A file qpdf wrote from what it read without a word opens again as it
  // stands; one PDFium wrote, or a repair, is read back.
  if (stamped->pdfium_wrote || stamped->qpdf.warned)
    if (auto readable = keep_readable_by_qpdf(working); !readable) return readable;
  return give_back_trim_boxes(working, stamped->held);
}

Status change_colours(util::WorkFiles& files, const OutputOptions& o, const fs::path& working) {
  const fs::path stage = files.make("pdf");
  if (auto s = change_file_colours(files, working, stage, o.gray, o.nobg); !s) return s;
  return replace_working_copy(stage, working, "");
}

Status add_bookmarks(const std::vector<PageRef>& pages, const config::BookmarkTitles& titles,
                     const fs::path& working) {
  auto entries = file_bookmark_entries(pages, titles);
  if (entries.empty()) return util::Ok{};
  // It checks the pages kept itself.
  return add_file_bookmarks(working, entries, file_bookmark_owners(pages));
}

uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

// `pdfium_saved`: a PDFium stage wrote the working copy, without object
// streams; qpdf then writes the final file with them again.
util::Result<fs::path> compress_and_encrypt(util::WorkFiles& files, const OutputOptions& o,
                                            const fs::path& working, bool pdfium_saved,
                                            std::vector<std::string>* warnings) {
  fs::path final_file = files.make("pdf");
  std::string owner;
  if (wants_encryption(o)) {
    auto token = util::random_hex_token(24);
    if (!token) return token.error();
    owner = token.value();
  }
  const bool jpeg_quality = config::compression(o) != config::Compression::kUntouched &&
                            qpdf_knows_option("--jpeg-quality");
  // A qpdf without --jpeg-quality keeps its own quality for every level: the
  // smallest level then compresses and lowers the pictures' quality in one
  // go, and what is left to do is the encryption (the whole file is never
  // compressed twice).
  OutputOptions last = o;
  if (config::compression(o) == config::Compression::kSmallest && !jpeg_quality) last.size = 0;
  {
    auto plan = final_stage_plan(last, working, final_file, owner, jpeg_quality);
    if (!plan) return plan.error();
    if (pdfium_saved) add_object_streams(plan.value(), working, final_file);
    if (plan->args.empty() && last.size == o.size) {
      // Nothing to do: the working copy is the final file (a rename within
      // `work` does what a copy would).
      if (std::rename(working.c_str(), final_file.c_str()) != 0) return util::os_error(errno);
      return final_file;
    }
  }
  const auto before = file_page_count(working);
  const std::string password = o.pw_on ? o.open_pw : std::string();
  // qpdf's picture optimisation cannot copy some page resources (a
  // resource dictionary that is a stream); as a last resort the pictures
  // stay as they are and the rest is still compressed.
  bool optimize_images = true;
  auto without_picture_work = [&](std::vector<std::string> args) {
    if (!optimize_images) std::erase(args, std::string("--optimize-images"));
    return args;
  };
  auto attempt = [&](const std::vector<fs::path>& in, bool on_copies) -> Status {
    const fs::path& input = in.front();
    if (last.size != o.size)
      if (auto s = compress_with_jpeg_quality(
              input, without_picture_work(compression_options(o.size, false)),
              jpeg_quality_for(o.size), on_copies);
          !s)
        return s;
    auto plan = final_stage_plan(last, input, final_file, owner, jpeg_quality);
    if (!plan) return plan.error();
    if (pdfium_saved) add_object_streams(plan.value(), input, final_file);
    if (plan->args.empty()) return util::copy_file_with_message(input, final_file);
    const std::vector<std::string> args = without_picture_work(plan->args);
    auto qpdf =
        plan->encrypted ? run_qpdf_job(args, plan->job_json, {o.open_pw, owner}) : run_qpdf(args);
    if (!qpdf) return qpdf.error();
    keep_qpdf_warnings(qpdf.value(), warnings);
    if (auto usable = check_qpdf_written(final_file, qpdf.value(), on_copies, before, password);
        !usable)
      return usable;
    if (!plan->encrypted)
      if (auto kept = check_warned_pages(*qpdf, on_copies, input, final_file); !kept) return kept;
    // A compression that makes the file larger is dropped.
    if (!plan->encrypted && file_size_or_zero(final_file) > file_size_or_zero(input))
      return util::copy_file_with_message(input, final_file);
    return util::Ok{};
  };
  auto ran = run_with_written_copies(files, {working}, attempt);
  if (!ran && o.size != 0 && ran.error().kind != util::ErrorKind::kDiskFull) {
    optimize_images = false;
    if (attempt({working}, false)) {
      util::append_log("壓縮時略過圖片最佳化：" + ran.error().text);
      return final_file;
    }
  }
  if (!ran) return ran.error();
  return final_file;
}

// Copies the final file into a new temporary file beside the target. The
// name is predictable in a folder others may write to: it is created
// exclusively and never through a link.
util::Result<fs::path> write_temporary_target(const fs::path& final_file, const fs::path& target) {
  auto bytes = platform::read_file(final_file);
  if (!bytes) return make_error("無法寫入目的資料夾：" + bytes.error().text, bytes.error().detail);
  // Leftovers of saves killed half-way go first; they are hidden meanwhile.
  remove_stale_temporaries(target.parent_path());
  util::UniqueFd fd;
  fs::path temporary;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temporary = hidden_temporary_target(target, static_cast<long>(getpid()), g_temporary_counter++);
    fd.reset(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return util::os_error(errno, "無法寫入目的資料夾：", target.parent_path());
  int error = util::write_all(fd.get(), bytes.value()) ? 0 : (errno ? errno : EIO);
  if (const int closed = fd.close(); error == 0) error = closed;
  if (error != 0) {
    unlink(temporary.c_str());
    return util::os_error(error, "無法寫入目的資料夾：", target.parent_path());
  }
  return temporary;
}

// The rename that puts the temporary file `t` at the output.
util::Result<fs::path> rename_into_place(const fs::path& t, const OutputTarget& output) {
  const fs::path& target = output.path();
  if (!output.free_name()) {
    if (std::rename(t.c_str(), target.c_str()) != 0)
      return util::os_error(errno, "無法存檔（檔案可能正被開啟）：", target.parent_path());
    return target;
  }
  // Another file that took the name after it was chosen keeps it.
  auto placed = config::place_at_free_name(t, *output.free_name());
  if (!placed) {
    if (placed.error().kind == util::ErrorKind::kDiskFull) return placed.error();
    return make_error(config::kPlacementFailedText + placed.error().text);
  }
  return placed.value();
}

util::Result<fs::path> place_output(const fs::path& final_file, const OutputTarget& output) {
  if (output.stopped()) return save_stopped_error();
  auto temporary = write_temporary_target(final_file, output.path());
  if (!temporary) return temporary.error();
  const fs::path& t = temporary.value();
  // Through the save, when there is one: a stopped save places nothing,
  // and takes back what it created.
  auto placed = output.save() ? output.save()->place([&] { return rename_into_place(t, output); },
                                                     output.free_name().has_value())
                : output.stopped() ? util::Result<fs::path>(save_stopped_error())
                                   : rename_into_place(t, output);
  if (!placed) unlink(t.c_str());
  return placed;
}

util::Result<fs::path> run_stages(const std::vector<PageRef>& pages, const OutputOptions& options,
                                  const OutputTarget& target, const config::BookmarkTitles& titles,
                                  std::vector<std::string>* warnings) {
  const OutputOptions& o = options;
  if (auto ok = check_options(pages, o); !ok) return ok.error();
  auto selected = select_pages(pages, o);
  if (!selected) return selected.error();
  if (auto ok = check_stage_inputs(o); !ok) return ok.error();

  util::WorkFiles files;
  const fs::path working = files.make("pdf");
  // The merge's log lines name the document by its name.
  const pdfium::DocumentLogName named(o.doc_label);
  util::Result<fs::path> saved = util::Error{};
  if (target.stopped())
    saved = save_stopped_error();
  else if (auto s = assemble_pages(files, selected.value(), working, warnings, titles); !s)
    saved = s.error();
  else
    saved =
        run_stages_after_assembly(files, working, selected.value(), o, target, titles, warnings);
  if (!saved && target.stopped()) return save_stopped_error();
  // A writer that ends without a word when the disk fills (qpdf does)
  // leaves a cut file that a later stage refuses as damaged: the full disk
  // is the reason, told while the run's files still take the room.
  if (!saved && saved.error().kind != util::ErrorKind::kDiskFull &&
      util::folder_is_full(working.parent_path())) {
    util::append_log("輸出失敗：" + saved.error().text + "；" + saved.error().detail);
    return util::disk_full_error(working.parent_path());
  }
  return saved;
}

}  // namespace

util::Status check_output_request(const std::vector<PageRef>& pages, const OutputOptions& o) {
  if (auto ok = check_options(pages, o); !ok) return ok.error();
  return check_stage_inputs(o);
}

util::Status assemble_output_pages(util::WorkFiles& files, const std::vector<PageRef>& pages,
                                   const fs::path& working, std::vector<std::string>* warnings,
                                   const config::BookmarkTitles& titles) {
  return assemble_pages(files, pages, working, warnings, titles);
}

util::Result<fs::path> run_stages_after_assembly(util::WorkFiles& files, const fs::path& working,
                                                 const std::vector<PageRef>& selected,
                                                 const OutputOptions& o, const OutputTarget& target,
                                                 const config::BookmarkTitles& titles,
                                                 std::vector<std::string>* warnings) {
  // The stages draw the working copy (gray, a page without colour): the
  // log names the document by its name.
  const pdfium::DocumentLogName named(o.doc_label);
  // Each stage runs unless the save was stopped; a stage whose qpdf the
  // exit ended fails, and is told as stopped.
  auto stage = [&](auto run) -> util::Status {
    if (target.stopped()) return save_stopped_error();
    if (auto r = run(); !r) return target.stopped() ? save_stopped_error() : r.error();
    return util::Ok{};
  };
  // Before PDFium loads a page: inline pictures that inflate far past
  // what they draw would cost every load the whole inflation.
  const bool turned = config::orientation(o) != config::Orientation::kAsInSource;
  if (turned || o.crop_on || o.nup >= 2 || o.gray || o.nobg || wants_overlays(o))
    if (auto s = stage([&] { return cut_overlong_inline_images(files, working); }); !s)
      return s.error();
  if (turned)
    if (auto s = stage([&] { return turn_pages_to_orientation(files, o, working, warnings); }); !s)
      return s.error();
  // Set when a PDFium stage wrote the working copy, without object streams:
  // qpdf then writes the final file with them again.
  bool pdfium_saved = false;
  if (o.crop_on || o.nup >= 2) {
    auto s = stage([&]() -> util::Status {
      auto cropped = crop_and_combine(files, o, working, warnings);
      if (!cropped) return cropped.error();
      pdfium_saved = pdfium_saved || cropped.value();
      return util::Ok{};
    });
    if (!s) return s.error();
  }
  if (o.paper_on)
    if (auto s = stage([&] { return underlay_letterhead(files, o, working, warnings); }); !s)
      return s.error();
  // The colours change before the overlays go on: qpdf lays the overlays
  // on by turning each page's content into a form, whose colours the
  // colour stage could no longer reach. The overlays are drawn gray
  // already for a gray output, so the pages look as if the colours had
  // changed after them.
  if (o.gray || o.nobg)
    if (auto s = stage([&] { return change_colours(files, o, working); }); !s) return s.error();
  if (wants_overlays(o))
    if (auto s = stage([&] { return draw_overlays(files, o, working, target.path(), warnings); });
        !s)
      return s.error();
  if (!titles.empty() && o.nup < 2)
    if (auto s = stage([&] { return add_bookmarks(selected, titles, working); }); !s)
      return s.error();
  fs::path final_file;
  auto compressed = stage([&]() -> util::Status {
    auto f = compress_and_encrypt(files, o, working, pdfium_saved, warnings);
    if (!f) return f.error();
    final_file = f.value();
    return util::Ok{};
  });
  if (!compressed) return compressed.error();
  return place_output(final_file, target);
}

util::Result<fs::path> run_output_pipeline(const std::vector<PageRef>& pages,
                                           const OutputOptions& options, const OutputTarget& target,
                                           const config::BookmarkTitles& titles,
                                           std::vector<std::string>* warnings) {
  if (warnings) warnings->clear();
  const SaveScope working_for(target.save());
  auto saved = run_stages(pages, options, target, titles, warnings);
  if (!saved) {
    std::vector<fs::path> sources;
    for (const PageRef& p : pages) sources.push_back(p.source_path);
    return output_error_for_user(saved.error(), std::move(sources), target.path(),
                                 options.doc_label);
  }
  return saved;
}

util::Result<fs::path> run_output_pipeline_plain(const std::vector<PageRef>& pages,
                                                 const OutputOptions& options,
                                                 const OutputTarget& target,
                                                 std::vector<std::string>* warnings) {
  return run_output_pipeline(pages, options, target, config::BookmarkTitles{}, warnings);
}

}  // namespace engine
