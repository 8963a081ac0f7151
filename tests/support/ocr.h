// Reading a window picture back as text with tesseract (chi_tra). Interface
// text is small: a part of the picture is cut out, made gray and twice as
// large first, which is what tesseract reads best.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image_codec.h"

namespace testsupport {

std::optional<platform::RgbaImage> load_picture(const std::filesystem::path& file);

// The rectangle [left, right) × [top, bottom) of `in` (clamped to the
// picture), gray and scaled by two.
platform::RgbaImage part_for_ocr(const platform::RgbaImage& in, int left, int top, int right,
                                 int bottom);

// What tesseract reads in `img` (languages `lang`) (page segmentation `psm`), without any
// white space; `work` holds the temporary picture.
std::string ocr_text(const platform::RgbaImage& img, const std::filesystem::path& work, int psm = 6,
                     const std::string& lang = "chi_tra");

// OCR misreads a character of small text now and then: a picture shows its
// texts when at least two thirds of them are read exactly.
testing::AssertionResult reads_most(const std::string& read, const std::vector<std::string>& texts);

}  // namespace testsupport
