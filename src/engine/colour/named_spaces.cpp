/*
 * Sorts each named colour space of a resource dictionary into a NamedSpace for the gray content
 * edit. spaces_of reads each /ColorSpace entry through space_kind. space_kind first checks whether
 * the space paints nothing, then asks base_kind for a one-colour space (a device name, a one-item
 * array, or an ICC space with one channel or with identity RGB curves), and last tries the pattern
 * forms over such a base. One ObjectWalk is shared by the whole listing, and its steps end the
 * descent into a space that refers to itself.
 */
#include "engine/colour/named_spaces.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "engine/colour/annotation_entries.h"
#include "engine/qpdf/object_walk.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

// A non-name gives the empty string, which matches none of the names compared below.
std::string name_of(Handle h) { return h.isName() ? h.getName() : std::string(); }

// A device space or the pattern space by its name; none for any other.
std::optional<NamedSpace> device_kind(Handle space) {
  const std::string name = name_of(space);
  if (name == "/DeviceGray") return NamedSpace::kDeviceGray;
  if (name == "/DeviceRGB") return NamedSpace::kDeviceRgb;
  if (name == "/DeviceCMYK") return NamedSpace::kDeviceCmyk;
  if (name == "/Pattern") return NamedSpace::kPattern;
  return std::nullopt;
}

bool is_pattern_space(Handle space) { return device_kind(space) == NamedSpace::kPattern; }

// A colour space of one colour as gray_content knows it: a device space,
// or none for any other (one that names itself among them).
std::optional<NamedSpace> base_kind(Handle space, SrgbProfiles& profiles, ObjectWalk& walk) {
  ObjectWalk::Step step(walk, space);
  if (!step) return std::nullopt;
  // The bare /Pattern name is left to space_kind, so a base here is only a device space.
  if (!space.isArray()) return is_pattern_space(space) ? std::nullopt : device_kind(space);
  // A one-item array such as [/DeviceRGB] counts as its item.
  if (space.getArrayNItems() == 1) return base_kind(space.getArrayItem(0), profiles, walk);
  if (space.getArrayNItems() != 2 || name_of(space.getArrayItem(0)) != "/ICCBased")
    return std::nullopt;
  Handle profile = space.getArrayItem(1);
  // A profile that is not a stream gives a null /N, which fails the integer test below.
  Handle n = profile.isStream() ? profile.getDict().getKey("/N") : Handle::newNull();
  // A one-channel ICC space counts as gray whatever its profile holds.
  if (n.isInteger() && n.getIntValue() == 1) return NamedSpace::kDeviceGray;
  // A three-channel profile counts as DeviceRGB only when PDFium reads every level as itself,
  // within one.
  if (profiles.is_rgb(space)) return NamedSpace::kDeviceRgb;
  return std::nullopt;
}

// What a named colour space is to gray_content (NamedSpaces); none for any
// space it does not handle.
std::optional<NamedSpace> space_kind(Handle space, SrgbProfiles& profiles, ObjectWalk& walk) {
  // Checked first, so [/Separation /None ...] is never taken for any other kind.
  if (paints_nothing(space)) return NamedSpace::kPaintsNothing;
  if (const auto base = base_kind(space, profiles, walk)) return base;
  if (is_pattern_space(space)) return NamedSpace::kPattern;
  // For example, [/Pattern /DeviceRGB] gives kPatternRgb and [/Pattern [/ICCBased gray]] gives
  // kPatternGray. A base of any other kind gives none.
  if (!space.isArray() || space.getArrayNItems() < 1 || !is_pattern_space(space.getArrayItem(0)))
    return std::nullopt;
  // [/Pattern] alone is the coloured pattern space, the same as the bare name.
  if (space.getArrayNItems() == 1) return NamedSpace::kPattern;
  if (space.getArrayNItems() != 2) return std::nullopt;
  const std::optional<NamedSpace> base = base_kind(space.getArrayItem(1), profiles, walk);
  if (base == NamedSpace::kDeviceGray) return NamedSpace::kPatternGray;
  if (base == NamedSpace::kDeviceRgb) return NamedSpace::kPatternRgb;
  if (base == NamedSpace::kDeviceCmyk) return NamedSpace::kPatternCmyk;
  return std::nullopt;
}

}  // namespace

bool paints_nothing(Handle space) {
  if (!space.isArray() || space.getArrayNItems() < 2) return false;
  const std::string family = name_of(space.getArrayItem(0));
  Handle names = space.getArrayItem(1);
  if (family == "/Separation") return name_of(names) == "/None";
  // DeviceN needs between 1 and 32 colourant names, and every one must be /None.
  if (family != "/DeviceN" || !names.isArray() || names.getArrayNItems() < 1 ||
      names.getArrayNItems() > 32)
    return false;
  for (Handle n : names.getArrayAsVector())
    if (name_of(n) != "/None") return false;
  return true;
}

NamedSpaces spaces_of(Handle resources, SrgbProfiles& profiles) {
  ObjectWalk walk;
  return spaces_of(resources, profiles, walk);
}

NamedSpaces spaces_of(Handle resources, SrgbProfiles& profiles, ObjectWalk& walk) {
  NamedSpaces out;
  if (!resources.isDictionary()) return out;
  Handle spaces = resources.getKey("/ColorSpace");
  if (!spaces.isDictionary()) return out;
  size_t seen = 0;
  for (auto [name, value] : spaces.getDictAsMap()) {
    // A dictionary with more than kMaxListed entries lists nothing at all, not its first entries.
    if (++seen > kMaxListed) return {};
    if (const auto kind = space_kind(value, profiles, walk)) out[name] = *kind;
  }
  // When kGrayPatternSpace already names something other than a gray pattern,
  // add_gray_pattern_space cannot give it the gray form. The RGB and CMYK patterns are then
  // dropped from the listing.
  auto taken = out.find(kGrayPatternSpace);
  if (spaces.hasKey(kGrayPatternSpace) &&
      (taken == out.end() || taken->second != NamedSpace::kPatternGray))
    std::erase_if(out, [](const auto& entry) {
      return entry.second == NamedSpace::kPatternRgb || entry.second == NamedSpace::kPatternCmyk;
    });
  return out;
}

void add_gray_pattern_space(Handle resources) {
  if (!resources.isDictionary()) return;
  Handle spaces = resources.getKey("/ColorSpace");
  // Nothing is added when /ColorSpace is missing or not a dictionary, or when the name is already
  // taken.
  if (spaces.isDictionary() && !spaces.hasKey(kGrayPatternSpace))
    spaces.replaceKey(kGrayPatternSpace, Handle::parse("[/Pattern /DeviceGray]"));
}

}  // namespace engine
