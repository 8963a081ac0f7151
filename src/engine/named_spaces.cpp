/*
 * Sorts the named colour spaces of a resource dictionary into one-letter kinds for gray_content.
 * 'G', 'R' and 'K' stand for gray, RGB and CMYK spaces, device or ICCBased; 'p' is the bare
 * pattern space; 'g', 'r' and 'k' are a pattern over one of those; 'n' is a Separation or DeviceN
 * that paints nothing. spaces_of reads /ColorSpace and keeps only the spaces it can sort.
 * add_gray_pattern_space puts a gray pattern space under kGrayPatternSpace.
 */
#include "engine/named_spaces.h"

#include <cstddef>
#include <map>
#include <string>

#include "engine/annotation_entries.h"
#include "engine/object_walk.h"

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

std::string name_of(Handle h) { return h.isName() ? h.getName() : std::string(); }

// 'G', 'R', 'K' for a device space, 'p' for the pattern space, 0 else.
char device_kind(Handle space) {
  const std::string name = name_of(space);
  return name == "/DeviceGray"   ? 'G'
         : name == "/DeviceRGB"  ? 'R'
         : name == "/DeviceCMYK" ? 'K'
         : name == "/Pattern"    ? 'p'
                                 : 0;
}

// A colour space of one colour as gray_content knows it: 'G', 'R', 'K' or
// 0 for any other (one that names itself among them).
char base_kind(Handle space, SrgbProfiles& profiles, ObjectWalk& walk) {
  ObjectWalk::Step step(walk, space);
  // When the walk refuses a step into this space, the space counts as unknown.
  if (!step) return 0;
  // For a plain name, /Pattern alone is not a one-colour base, so it gives 0 here.
  if (!space.isArray()) return device_kind(space) == 'p' ? 0 : device_kind(space);
  // A one-item array is read as its only item: [/DeviceRGB] gives 'R'.
  if (space.getArrayNItems() == 1) return base_kind(space.getArrayItem(0), profiles, walk);
  if (space.getArrayNItems() != 2 || name_of(space.getArrayItem(0)) != "/ICCBased") return 0;
  Handle profile = space.getArrayItem(1);
  Handle n = profile.isStream() ? profile.getDict().getKey("/N") : Handle::newNull();
  // An ICC profile with /N 1 counts as gray; any other profile counts as RGB only when
  // profiles.is_rgb accepts the whole space.
  if (n.isInteger() && n.getIntValue() == 1) return 'G';
  return profiles.is_rgb(space) ? 'R' : 0;
}

// What a named colour space is to gray_content (NamedSpaces); 0 for any
// space it does not handle.
char space_kind(Handle space, SrgbProfiles& profiles, ObjectWalk& walk) {
  if (paints_nothing(space)) return 'n';
  // Base kinds are tried first, so an [/Pattern] array falls through to the pattern checks below.
  if (const char base = base_kind(space, profiles, walk)) return base;
  if (device_kind(space) == 'p') return 'p';
  if (!space.isArray() || space.getArrayNItems() < 1 || device_kind(space.getArrayItem(0)) != 'p')
    return 0;
  if (space.getArrayNItems() == 1) return 'p';
  if (space.getArrayNItems() != 2) return 0;
  // The base of a pattern picks its kind: [/Pattern /DeviceGray] gives 'g', and an unknown base
  // gives 0.
  switch (base_kind(space.getArrayItem(1), profiles, walk)) {
    case 'G': return 'g';
    case 'R': return 'r';
    case 'K': return 'k';
    default: return 0;
  }
}

}  // namespace

bool paints_nothing(Handle space) {
  if (!space.isArray() || space.getArrayNItems() < 2) return false;
  const std::string family = name_of(space.getArrayItem(0));
  Handle names = space.getArrayItem(1);
  if (family == "/Separation") return name_of(names) == "/None";
  // A DeviceN with no colorants or more than 32 is not taken as painting nothing.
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
    // Past kMaxListed entries the whole result is dropped, so no space is known rather than some
    // of them.
    if (++seen > kMaxListed) return {};
    if (const char kind = space_kind(value, profiles, walk)) out[name] = kind;
  }
  auto taken = out.find(kGrayPatternSpace);
  // If kGrayPatternSpace already names a space that is not a gray pattern, every 'r' and 'k' entry
  // is removed and the rest stay.
  if (spaces.hasKey(kGrayPatternSpace) && (taken == out.end() || taken->second != 'g'))
    std::erase_if(out,
                  [](const auto& entry) { return entry.second == 'r' || entry.second == 'k'; });
  return out;
}

void add_gray_pattern_space(Handle resources) {
  if (!resources.isDictionary()) return;
  Handle spaces = resources.getKey("/ColorSpace");
  // Only an existing /ColorSpace dictionary is extended, and an entry already under that name is
  // never replaced.
  if (spaces.isDictionary() && !spaces.hasKey(kGrayPatternSpace))
    spaces.replaceKey(kGrayPatternSpace, Handle::parse("[/Pattern /DeviceGray]"));
}

}  // namespace engine
