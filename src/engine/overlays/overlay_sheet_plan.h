// The plan of the overlay sheets qpdf lays on a file: each page's frame as
// read, the sheets (one per distinct overlay) and which page gets which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "engine/overlays/overlay_inputs.h"
#include "engine/overlays/overlay_page_frame.h"
#include "util/result.h"

namespace engine {

// Where each page's overlay sheet comes from, and which pages need drawing
// in the document itself.
struct SheetGeometry {
  PageFrame frame;
  bool trim_differs = false;
  bool moved_by_qpdf = false;  // see boxes_in_view.h
};

// `first_read` is called once the first page is read, with it and the
// page count.
using FirstPageRead = std::function<void(const SheetGeometry& first, uint32_t total)>;
util::Result<std::vector<SheetGeometry>> read_sheet_geometry(const std::filesystem::path& pdf,
                                                             const FirstPageRead& first_read);

// The overlay sheets and which page gets which: one sheet per distinct
// content; page to[i] (1-based) gets sheet from[i]. Pages whose trim box
// differs are marked in_document instead.
struct SheetPlan {
  std::string sheet_file_bytes;
  size_t sheet_count = 0;
  std::vector<int> to, from;
  std::vector<bool> in_document;
  bool any_in_document = false;
};

SheetPlan plan_overlay_sheets(const config::OutputOptions& o, const OverlayInputs& inputs,
                              const std::vector<SheetGeometry>& pages);

}  // namespace engine
