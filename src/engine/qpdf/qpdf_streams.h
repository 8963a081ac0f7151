// Stream data read and whole files written through qpdf's library, for the
// colour stage: a stream decoded up to a bound, and a file written with
// object streams through a descriptor whose failures keep the system's
// error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <qpdf/Constants.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "util/result.h"

namespace engine {

// The most of one stream decoded at once.
inline constexpr size_t kMaxDecoded = size_t{64} << 20;

// The stream's data decoded (lossy filters too with qpdf_dl_all); nullopt
// when a filter is unknown, the data is damaged or it passes `cap`.
std::optional<std::string> decoded_stream(QPDFObjectHandle stream, size_t cap = kMaxDecoded,
                                          qpdf_stream_decode_level_e level = qpdf_dl_generalized);

// The stream's data decoded up to `bound` bytes: decoding stops there, and
// what came out before it is the result (a picture's samples past its last
// row, or a stream padded to gigabytes, are never decoded). nullopt when a
// filter is unknown or the data is damaged before the bound.
std::optional<std::string> decoded_up_to(QPDFObjectHandle stream, size_t bound,
                                         qpdf_stream_decode_level_e level = qpdf_dl_generalized);

// The same for data that is no stream of a file (an inline picture's),
// decoded by the filters `filter` names (a name or an array of names).
std::optional<std::string> decoded_up_to(std::string_view data, QPDFObjectHandle filter,
                                         size_t bound);

// Writes `pdf` to `out` with object streams. Messages: the system's error
// naming the folder (a full disk among them), qpdf's "PDF 處理失敗：…".
util::Status write_qpdf_file(QPDF& pdf, const std::filesystem::path& out);

}  // namespace engine
