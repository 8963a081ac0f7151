// Inline pictures whose data inflates far past what they can draw.
//
// PDFium finds where an inline picture whose first filter is Flate or LZW
// ends by decoding that filter whole when it loads the page: data that
// inflates to gigabytes costs a page load gigabytes, though the picture
// draws from its first samples alone. Before a stage hands a file to
// PDFium, such a picture's data is cut to what the picture can use (read
// through a bounded decoder, so the cut costs no more than that) and
// compressed again: PDFium draws the same picture from it. Only content
// streams that hold such a picture are rewritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/colour/inline_images.h"
#include "util/result.h"
#include "util/work_files.h"

namespace engine {

// The most of its first filter's output the picture can use: twice its
// samples with a byte per row for a predictor, plus 1 MB for what later
// filters add (never less than what PDFium reads), at most 128 MB (also
// when its size is not a drawable one).
uint64_t inline_image_data_bound(const InlineImage& image);

// The content with every inline picture whose Flate or LZW data decodes
// past its bound given that data cut there, compressed with Flate; nullopt
// when no picture needed it.
std::optional<std::string> cut_inline_images(std::string_view content);

// `working` with the inline pictures of every page's content and the forms
// and patterns it draws (not annotations' appearances) cut as cut_inline_images does, written
// in its place through qpdf's library. Nothing is written when no picture
// needs it, or qpdf cannot read the file or warns while reading it (PDFium
// then reads it as it is). A full disk is the only error.
util::Status cut_overlong_inline_images(util::WorkFiles& files,
                                        const std::filesystem::path& working);

}  // namespace engine
