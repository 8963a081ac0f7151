/*
 * Gives the chooser's extensions for each option file and screens a chosen file by its first 1024
 * bytes. A stamp must be a recognised picture. A letterhead must be a picture or contain the PDF
 * marker.
 */
#include "app/options/option_files.h"

#include <cstddef>
#include <fstream>
#include <system_error>

#include "platform/image_codec.h"

namespace app {

std::vector<std::string> option_file_extensions(OptionFile which) {
  if (which == OptionFile::kLetterhead) return {"pdf", "png", "jpg", "jpeg"};
  return {"png", "jpg", "jpeg"};
}

std::optional<std::string> option_file_problem(OptionFile which,
                                               const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec)) return "無法讀取「" + name + "」";
  std::string head(1024, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  head.resize(size_t(in.gcount()));
  // Only bad counts as a read failure: a file shorter than 1024 bytes just sets eof and fail.
  if (in.bad()) return "無法讀取「" + name + "」";
  const bool picture = platform::detect_image_format(head) != platform::ImageFormat::kUnknown;
  if (which == OptionFile::kStamp) {
    if (!picture) return "「" + name + "」不是 PNG 或 JPG 圖片";
    return std::nullopt;
  }
  // The marker may appear anywhere in the bytes read, not only at the start.
  if (!picture && head.find("%PDF-") == std::string::npos) {
    return "「" + name + "」不是 PDF、PNG 或 JPG 檔";
  }
  return std::nullopt;
}

}  // namespace app
