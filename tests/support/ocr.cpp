/*
 * Prepares window screenshots for tesseract and checks what it reads. load_picture decodes a file,
 * and part_for_ocr crops it, turns it gray and doubles its size. ocr_text writes the result as PNG
 * into `work`, runs tesseract on it and strips all white space from the text. reads_most then
 * accepts the text when at most a third of the expected strings are missing.
 */
#include "support/ocr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "support/commands.h"
#include "support/test_env.h"
#include "util/result.h"

namespace testsupport {

std::optional<platform::RgbaImage> load_picture(const std::filesystem::path& file) {
  auto img = platform::decode_image(read_file(file));
  // A picture that cannot be decoded gives nullopt.
  if (!img) return std::nullopt;
  return std::move(*img);
}

platform::RgbaImage part_for_ocr(const platform::RgbaImage& in, int left, int top, int right,
                                 int bottom) {
  constexpr int kScale = 2;
  // right and bottom are clamped to at least left and top, so an inverted or out-of-range
  // rectangle gives an empty picture, not a negative size. For example, left = -5 and right = 3000
  // on an 800-wide picture become 0 and 800.
  left = std::clamp(left, 0, int(in.width));
  right = std::clamp(right, left, int(in.width));
  top = std::clamp(top, 0, int(in.height));
  bottom = std::clamp(bottom, top, int(in.height));
  platform::RgbaImage out;
  out.width = uint32_t((right - left) * kScale);
  out.height = uint32_t((bottom - top) * kScale);
  out.pixels.resize(size_t(out.width) * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      // Output pixel (x, y) reads source pixel (left + x/2, top + y/2), so each source pixel
      // becomes a 2 × 2 block.
      const uint8_t* p =
          &in.pixels[(size_t(top + int(y) / kScale) * in.width + left + int(x) / kScale) * 4];
      // Weighted gray out of 100: white gives (30 + 59 + 11) × 255 / 100 = 255. The source alpha
      // is ignored and set to opaque.
      uint8_t g = uint8_t((p[0] * 30 + p[1] * 59 + p[2] * 11) / 100);
      uint8_t* q = &out.pixels[(size_t(y) * out.width + x) * 4];
      q[0] = q[1] = q[2] = g;
      q[3] = 255;
    }
  }
  return out;
}

std::string ocr_text(const platform::RgbaImage& img, const std::filesystem::path& work, int psm,
                     const std::string& lang) {
  auto png = platform::encode_png(img, false);
  if (!png) return {};
  const std::filesystem::path file = work / "ocr.png";
  write_file(file, *png);
  std::string out;
  // The file name is the same on each call, so it is overwritten. With "-", tesseract writes its
  // text to stdout. The exit code is not checked, so a failed run reads as empty text.
  run_command({"tesseract", file.string(), "-", "-l", lang, "--psm", std::to_string(psm)}, &out);
  std::string packed;
  for (char c : out) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') packed += c;
  }
  return packed;
}

testing::AssertionResult reads_most(const std::string& read,
                                    const std::vector<std::string>& texts) {
  std::vector<std::string> lacking;
  for (const auto& t : texts) {
    if (read.find(t) == std::string::npos) lacking.push_back(t);
  }
  // With 6 expected texts, up to 2 may be missing; with 3 missing, the check fails. An empty list
  // always passes.
  if (lacking.size() * 3 <= texts.size()) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "read: " << read << "\nlacking: " << testing::PrintToString(lacking);
}

}  // namespace testsupport
