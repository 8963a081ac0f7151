/*
 * Reads how PDFium draws colours in a three-channel ICC profile by building a one-page probe file.
 * The page's content fills one unit square per probe colour in [/ICCBased profile], and the fill
 * colour PDFium reports for each square is read back. The 256 gray probes give one curve per
 * channel. The twelve off-axis colours must then read, channel by channel, as those curves
 * predict, or the profile is refused. SrgbProfiles caches answers by profile object and by decoded
 * bytes, so PDFium is asked at most once per distinct profile, and for at most kMaxProfiles of
 * them.
 */
#include "engine/colour/srgb_profiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/qpdf/qpdf_streams.h"
#include "pdfium/pdfium_api.h"
#include "util/pdf_file_from_objects.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// The largest profile asked about, and how many different ones a file may
// have asked about (each is a probe drawn by PDFium).
constexpr size_t kMaxProfile = size_t{4} << 20;
constexpr size_t kMaxProfiles = 64;

struct Probe {
  uint8_t r, g, b;
};

// Colours across the cube, none on the gray axis.
constexpr Probe kColours[] = {
    {255, 0, 0},    {0, 255, 0},    {0, 0, 255},    {255, 255, 0},   {0, 255, 255}, {255, 0, 255},
    {51, 153, 230}, {204, 51, 102}, {102, 204, 51}, {240, 200, 120}, {20, 90, 40},  {128, 0, 64},
};

// Scales a level to 0..1 as a decimal operand. For example, 51 becomes "0.200000" with
// std::to_string's six decimals.
std::string operand(uint8_t v) { return std::to_string(v / 255.0); }

// Allows one level of rounding either way. For example, a reading of 254 or 256 matches a wanted
// 255.
bool near(unsigned int got, uint8_t want) { return std::abs(static_cast<int>(got) - want) <= 1; }

}  // namespace

std::optional<ToneCurves> pdfium_profile_curves(const std::string& profile) {
  std::vector<Probe> probes;
  // Probe v is gray level v, so the first 256 readings fill the curves at their own levels.
  for (int v = 0; v < 256; ++v)
    probes.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
  probes.insert(probes.end(), std::begin(kColours), std::end(kColours));
  std::string content;
  for (const Probe& p : probes)
    content +=
        "/CS0 cs " + operand(p.r) + ' ' + operand(p.g) + ' ' + operand(p.b) + " sc 0 0 1 1 re f\n";
  const std::string pdf = util::pdf_file_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /ColorSpace << /CS0 "
       "[/ICCBased 5 0 R] >> >> /Contents 4 0 R >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
       "<< /N 3 /Length " + std::to_string(profile.size()) + " >>\nstream\n" + profile +
           "\nendstream"});
  auto probe = pdfium::load_pdf_from_bytes(std::vector<uint8_t>(pdf.begin(), pdf.end()));
  if (!probe) return std::nullopt;
  const auto& binding = pdfium::load_pdfium_api();
  if (!binding) return std::nullopt;
  pdfium::EngineLock lock(**binding);
  const pdfium::PdfiumApi& api = lock.api();
  pdfium::ScopedPage page = pdfium::load_page(lock, probe.value(), 0);
  if (!page || api.FPDFPage_CountObjects(page.get()) != static_cast<int>(probes.size()))
    return std::nullopt;
  ToneCurves curves;
  curves.identity = true;
  for (size_t i = 0; i < probes.size(); ++i) {
    pdfium::FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(page.get(), static_cast<int>(i));
    unsigned int rgb[3] = {}, a = 0;
    if (!obj || !api.FPDFPageObj_GetFillColor(obj, &rgb[0], &rgb[1], &rgb[2], &a))
      return std::nullopt;
    const uint8_t want[3] = {probes[i].r, probes[i].g, probes[i].b};
    for (int c = 0; c < 3; ++c) {
      if (i < 256) {
        // Readings above 255 are clamped to fit a curve entry.
        curves.channel[c][i] = static_cast<uint8_t>(std::min(rgb[c], 255u));
        curves.identity = curves.identity && near(rgb[c], want[c]);
      } else if (!near(rgb[c], curves.channel[c][want[c]])) {
        return std::nullopt;  // the channels mix
      }
    }
  }
  return curves;
}

const ToneCurves* SrgbProfiles::curves(Handle space) {
  try {
    if (!space.isArray() || space.getArrayNItems() != 2) return nullptr;
    Handle family = space.getArrayItem(0), profile = space.getArrayItem(1);
    if (!family.isName() || family.getName() != "/ICCBased" || !profile.isStream()) return nullptr;
    Handle n = profile.getDict().getKey("/N");
    if (!n.isInteger() || n.getIntValue() != 3) return nullptr;
    // The profile object is recorded with nullptr before it is asked about. A decode that yields
    // nothing, or a profile over the limit, is then remembered and not tried again.
    auto [known, fresh] = known_.try_emplace(profile.getObjGen(), nullptr);
    if (fresh)
      if (auto bytes = decoded_stream(profile, kMaxProfile)) {
        // Files that give every picture its own copy of one profile ask once.
        auto [read, first] = by_bytes_.try_emplace(std::move(*bytes));
        // Profiles beyond the first kMaxProfiles distinct byte strings keep nullopt and give
        // nullptr.
        if (first && by_bytes_.size() <= kMaxProfiles)
          read->second = pdfium_profile_curves(read->first);
        // A pointer into a std::map value stays valid as later profiles are added.
        known->second = read->second ? &*read->second : nullptr;
      }
    return known->second;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace engine
