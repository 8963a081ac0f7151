/*
 * Replaces a page's drawing with one Flate-compressed 8-bit DeviceGray image. replace_by_picture
 * builds the image stream, a content stream that places it with a cm matrix, and fresh resources.
 * When annotations stay, the page keeps its boxes and turn and the matrix comes from
 * matrix_on_turned_page; otherwise the page becomes upright at its displayed size, with no
 * annotations. deflated and number make the stream bytes and the numbers written into the content.
 */
#include "engine/colour/gray_pictures.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qpdf/QPDFPageObjectHelper.hh>

namespace engine {
namespace {

using Handle = QPDFObjectHandle;

std::string deflated(const std::vector<uint8_t>& data) {
  // compressBound gives the worst-case size, so one compress2 call always has room.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, data.data(),
                static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("deflate failed");
  // Shrinks the buffer to the bytes compress2 actually wrote.
  out.resize(size);
  return out;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

// A box's corners, lowest first; nullopt when it is not four numbers.
std::optional<std::array<double, 4>> box_of(Handle box) {
  if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
  std::array<double, 4> v{};
  for (int i = 0; i < 4; ++i) {
    Handle item = box.getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    v[static_cast<size_t>(i)] = item.getNumericValue();
  }
  // The corners are reordered, so [612 792 0 0] reads as [0 0 612 792].
  return std::array<double, 4>{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                               std::max(v[1], v[3])};
}

// The matrix that lays the picture (upright as displayed) over the page's
// visible box in the page's own space, its turn undone; nullopt when the
// boxes cannot be read.
std::optional<std::string> matrix_on_turned_page(Handle page) {
  QPDFPageObjectHelper helper(page);
  auto media = box_of(helper.getAttribute("/MediaBox", false));
  if (!media) return std::nullopt;
  auto box = media;
  if (auto crop = box_of(helper.getAttribute("/CropBox", false))) {
    // The visible box is the crop box cut down to the media box.
    box =
        std::array<double, 4>{std::max((*crop)[0], (*media)[0]), std::max((*crop)[1], (*media)[1]),
                              std::min((*crop)[2], (*media)[2]), std::min((*crop)[3], (*media)[3])};
    // An empty or inverted intersection falls back to the media box.
    if ((*box)[0] >= (*box)[2] || (*box)[1] >= (*box)[3]) box = media;
  }
  Handle rotate = helper.getAttribute("/Rotate", false);
  // As PDFium reads a turn: whole quarters, the rest dropped.
  int turns = rotate.isInteger() ? static_cast<int>((rotate.getIntValue() / 90) % 4) : 0;
  if (turns < 0) turns += 4;
  const double x0 = (*box)[0], y0 = (*box)[1], x1 = (*box)[2], y1 = (*box)[3];
  const double w = x1 - x0, h = y1 - y0;
  // Each row maps the unit square onto the box for one turn; for turn 1 on [0 0 612 792] the
  // result is "0 792 -612 0 612 0 cm".
  const double m[4][6] = {
      {w, 0, 0, h, x0, y0}, {0, h, -w, 0, x1, y0}, {-w, 0, 0, -h, x1, y1}, {0, -h, w, 0, x0, y1}};
  std::string out;
  for (double v : m[turns]) out += number(v) + ' ';
  return out + "cm";
}

}  // namespace

void replace_by_picture(QPDF& pdf, Handle page, const GrayPicture& picture, PageSize size,
                        const std::vector<bool>& kept) {
  Handle image = Handle::newStream(&pdf, deflated(picture.levels));
  Handle dict = image.getDict();
  dict.replaceKey("/Type", Handle::newName("/XObject"));
  dict.replaceKey("/Subtype", Handle::newName("/Image"));
  dict.replaceKey("/Width", Handle::newInteger(picture.width));
  dict.replaceKey("/Height", Handle::newInteger(picture.height));
  dict.replaceKey("/ColorSpace", Handle::newName("/DeviceGray"));
  dict.replaceKey("/BitsPerComponent", Handle::newInteger(8));
  dict.replaceKey("/Filter", Handle::newName("/FlateDecode"));

  Handle staying = Handle::newArray();
  // Annotations stay only when the picture left them out and kept has one flag for each /Annots
  // entry; otherwise none stay.
  if (picture.annotations_left_out) {
    Handle annots = page.getKey("/Annots");
    if (annots.isArray() && annots.getArrayNItems() == static_cast<int>(kept.size()))
      for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i]) staying.appendItem(annots.getArrayItem(static_cast<int>(i)));
  }
  std::optional<std::string> turned;
  // With no annotation staying, or boxes that cannot be read, the page takes the upright path
  // below.
  if (staying.getArrayNItems() > 0) turned = matrix_on_turned_page(page);

  const std::string w = number(size.width), h = number(size.height);
  // Upright: the unit-square image is scaled to the displayed width and height at the origin.
  const std::string place = turned ? *turned : w + " 0 0 " + h + " 0 0 cm";
  Handle contents = Handle::newStream(&pdf, "q " + place + " /Im0 Do Q");
  Handle xobjects = Handle::newDictionary();
  xobjects.replaceKey("/Im0", image);
  Handle resources = Handle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  page.replaceKey("/Contents", contents);
  page.replaceKey("/Resources", resources);
  // The old content's group entry no longer describes the new content.
  page.removeKey("/Group");
  if (turned) {
    // The boxes and /Rotate are left as they are, so the kept annotations stay where they were.
    page.replaceKey("/Annots", staying);
    return;
  }
  // Media and crop boxes become the displayed size, with no turn, matching the content's matrix.
  Handle box = Handle::parse("[0 0 " + w + " " + h + "]");
  page.replaceKey("/MediaBox", box);
  page.replaceKey("/CropBox", box);
  page.replaceKey("/Rotate", Handle::newInteger(0));
  page.removeKey("/Annots");
}

}  // namespace engine
