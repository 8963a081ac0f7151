// The output pipeline's colour stage (grayscale, background removal) on a
// file.
//
// The file's structure is read with qpdf's library. Background removal
// paints each page's large fills white where they stand
// (background_removal.h); a page whose content cannot be read keeps it.
// For grayscale, which follows it, the
// colour operators of each page's content streams, of the forms they draw
// and of annotation appearances, and inline RGB pictures, are turned gray
// where they stand (gray_by_content.h); a stream that several pages draw
// is edited once for all of them. Pages whose content that cannot handle
// (pictures, shadings, colour spaces other than the device ones, forms
// that draw colour) take PDFium's
// object rewrite (small_doc_rewrite.h) a few pages at a time, unless the
// rewrite would lose marks of theirs (rewrite_losses.h: inline pictures,
// patterns, content qpdf cannot read whole): such a page becomes a
// picture.
//
// Colour the rewrites cannot reach shows only when a page is drawn: in
// annotation appearances, Type 3 glyphs, transfer functions, a blending
// space other than gray or RGB, and whatever the object rewrite left. Only
// the pages whose structure holds such things (or cannot be read), and
// those the object rewrite took, are drawn; a page with colour left, or
// one the rewrites could not make gray, becomes a gray picture of itself
// (gray_pictures.h), drawn from the file as it came, as the window shows
// it (without its backgrounds when they are removed too); it keeps its
// links and the annotations that need no drawing. Where
// PDFium leaves a document's form layer out (form_tree.h) the drawing shows
// no widgets, so a page with a widget whose appearance the edit could not
// make gray becomes a picture without being drawn to check. The other
// pages never reach PDFium. Annotations' own colours become gray, and
// CalGray spaces DeviceGray (colour_spaces.h).
//
// A page tree qpdf reads otherwise than PDFium (another page count: a tree
// that loops or refers to itself) is read from PDFium's copies
// (written_copies.h). A file of many objects (a whole write would hold
// them all in memory at once) whose pages all came out gray by the edit,
// with gray alone asked for and no form, is written as the file with the
// changed objects appended as an update (gray_update.h; its annotations
// are then read each alone, gray_annotation_facts.h). Else the result is
// written by qpdf's library with object streams: once, or twice when pages
// became pictures. A write that fails ends the stage at once with the
// system's error, with nothing tried again.
#pragma once

#include <cstddef>
#include <filesystem>

#include "util/result.h"
#include "util/work_files.h"

namespace engine {

// What one run did, page by page.
struct ColourFileWork {
  size_t pages = 0;
  size_t by_content = 0;  // made gray by editing their content streams
  size_t by_objects = 0;  // through PDFium's object rewrite
  size_t drawn = 0;       // drawn to look for colour
  size_t rebuilt = 0;     // made gray pictures
};

// Writes `out`: `in` with its colours changed. A file qpdf cannot read is
// used in the form PDFium saves of it (written_copies.h). Messages: qpdf's
// "PDF 處理失敗：…", the system's error for a failed write, those of PDFium's
// loading and of the rebuild.
util::Status change_file_colours(util::WorkFiles& files, const std::filesystem::path& in,
                                 const std::filesystem::path& out, bool gray,
                                 bool remove_background, ColourFileWork* work = nullptr);

}  // namespace engine
