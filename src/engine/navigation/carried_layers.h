// A document's optional-content layers carried across a copy that turns
// pages into forms: PDFium putting pages onto sheets, qpdf laying a
// letterhead under pages. Either copies what a page draws with (the layers
// its content names among them) into the new file, but not the catalog's
// /OCProperties, which says which layers are hidden: without it every
// layer shows.
//
// The layers therefore travel with the first page: its resources name the
// catalog's /OCProperties under an entry of ours, so the copier copies
// them with the very objects it gives the page's content. Afterwards they
// are taken out of the form they landed in and made the new file's own
// (joined by carry_source_layers with layers the file has already).
#pragma once

#include <filesystem>

#include "util/result.h"
#include "util/work_files.h"

namespace engine {

// The resource entry the layers travel under.
inline constexpr const char* kCarriedLayersKey = "/QuorvelCarriedLayers";

// Gives page 1 of `pdf` a resource dictionary of its own naming the
// catalog's /OCProperties, appended as an update. False (the file as it
// was) when the file has no layers or cannot take an update (encrypted,
// damaged); a failed write is logged and the file cut back.
bool attach_layers_to_first_page(const std::filesystem::path& pdf);

// In `pdf`, made from a file whose layers were attached: finds them in a
// form page 1 draws, makes them the document's layers (with those it has
// of its own) and removes the entry. Nothing found: the file stays as it
// is. Fails only when an update cannot be written.
util::Status settle_carried_layers(util::WorkFiles& files, const std::filesystem::path& pdf);

}  // namespace engine
