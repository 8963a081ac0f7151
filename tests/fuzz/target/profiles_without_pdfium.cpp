// What the fuzz target has in place of PDFium and the data folder. The
// sanitizers refuse how PDFium is loaded: no ICC profile is read as tone
// curves, so pictures and colours in such a space take the road of spaces
// that are not RGB. Log lines are dropped.
#include <optional>
#include <string>
#include <string_view>

#include "engine/colour/srgb_profiles.h"
#include "util/log.h"

namespace engine {

std::optional<ToneCurves> pdfium_profile_curves(const std::string&) { return std::nullopt; }

const ToneCurves* SrgbProfiles::curves(QPDFObjectHandle) { return nullptr; }

}  // namespace engine

namespace util {

void append_log(std::string_view) {}

}  // namespace util
