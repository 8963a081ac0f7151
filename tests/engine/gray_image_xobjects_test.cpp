/*
 * Tests that classify image XObjects from their dictionaries alone and that turn images gray in
 * place. The `image` helper builds an image stream from dictionary text, and `samples` reads its
 * fully decoded bytes. `make_image_xobject_gray` takes a running `held` count and a bound on it.
 * The test expects it either to rewrite the samples or palette and the colour space, or to return
 * false and leave the dictionary and `held` untouched.
 */
#include "engine/colour/gray_image_xobjects.h"

#include <gtest/gtest.h>
#include <qpdf/Constants.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using Handle = QPDFObjectHandle;

Handle image(QPDF& pdf, const std::string& dict, const std::string& data) {
  Handle h = Handle::newStream(&pdf, data);
  // Each key parsed from the text replaces the stream's own entry, so a case can set any entry.
  // `/Subtype` is forced to `/Image` afterwards, whatever the text said.
  for (const auto& [key, value] : Handle::parse(&pdf, "<< " + dict + " >>").getDictAsMap())
    h.getDict().replaceKey(key, value);
  h.getDict().replaceKey("/Subtype", Handle::newName("/Image"));
  return h;
}

std::string samples(Handle h) {
  // `qpdf_dl_all` decodes through every filter, so the comparisons below see the raw samples.
  auto buffer = h.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

TEST(GrayImageXObjects, KindsOfPictures) {
  QPDF pdf;
  pdf.emptyPDF();
  SrgbProfiles profiles;
  // The data is no profile, yet the case using it expects `kGray`, so a one-component ICCBased
  // space is classed without reading the profile.
  Handle icc_gray = Handle::newStream(&pdf, "not a profile");
  icc_gray.getDict().replaceKey("/N", Handle::newInteger(1));
  const std::string icc = icc_gray.unparse();
  // The new stream is indirect, so its unparse is a reference. The `/SMask` case below therefore
  // points at a soft mask carrying `/Matte`.
  const std::string matte = image(pdf, "/Width 2 /Height 1 /Matte [1 0 0]", "ab").unparse();
  const std::string rgb = "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB";
  struct Case {
    std::string dict;
    ImageXObjectKind kind;
  } cases[] = {
      {rgb, ImageXObjectKind::kRgb},
      {rgb + " /Filter [/ASCIIHexDecode /FlateDecode]", ImageXObjectKind::kRgb},
      {rgb + " /Filter /DCTDecode", ImageXObjectKind::kRgb},
      {rgb + " /Decode [0 1 0 1 0 1] /SMask << /Width 2 /Height 1 >>", ImageXObjectKind::kRgb},
      // What gray samples cannot say: an inverted decode, a colour key mask,
      // a matte colour, 16-bit samples, JPEG decoding with parameters.
      {rgb + " /Decode [1 0 1 0 1 0]", ImageXObjectKind::kOther},
      {rgb + " /Mask [0 10 0 10 0 10]", ImageXObjectKind::kOther},
      {rgb + " /SMask " + matte, ImageXObjectKind::kOther},
      {"/Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB", ImageXObjectKind::kOther},
      {rgb + " /Filter /DCTDecode /DecodeParms << /ColorTransform 0 >>", ImageXObjectKind::kOther},
      {rgb + " /Filter /JPXDecode", ImageXObjectKind::kOther},
      {rgb + " /Filter [/DCTDecode /FlateDecode]", ImageXObjectKind::kOther},
      {rgb + " /Alternates []", ImageXObjectKind::kOther},
      {"/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK", ImageXObjectKind::kOther},
      {"/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/ICCBased " + icc + "]",
       ImageXObjectKind::kGray},
      {"/Width 2 /Height 1 /BitsPerComponent 1 /ImageMask true", ImageXObjectKind::kGray},
      {"/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", ImageXObjectKind::kGray},
      {"/Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceGray 1 <00ff>]",
       ImageXObjectKind::kGray},
      {"/Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 1 <ff00000000ff>]",
       ImageXObjectKind::kIndexedRgb},
      {"/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceCMYK 0 <ff000000>]",
       ImageXObjectKind::kOther},
      {"/Width 0 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB", ImageXObjectKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    // Every case streams no data, so the kind comes from the dictionary alone.
    EXPECT_EQ(image_xobject_kind(image(pdf, c.dict, ""), profiles), c.kind);
  }
}

// Samples become their lumas, a palette the lumas of its colours; what
// cannot be read is left as it was.
TEST(GrayImageXObjects, MadeGrayInPlace) {
  QPDF pdf;
  pdf.emptyPDF();
  SrgbProfiles profiles;
  // Carried across every call below. Only the first, full-sample rewrite raises it, to 2, and the
  // assert on the last line shows that neither the palette rewrite nor the refusals add to it.
  size_t held = 0;
  Handle rgb = image(pdf, "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                     std::string("\xff\x00\x00\x00\x00\xff", 6));
  ASSERT_TRUE(make_image_xobject_gray(rgb, profiles, held, 1000));
  // Pure red gives 255 × 0.299 ≈ 76, and pure blue gives 255 × 0.114 ≈ 29.
  EXPECT_EQ(samples(rgb), std::string("\x4c\x1d", 2));  // 76 and 29
  EXPECT_EQ(rgb.getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
  EXPECT_EQ(held, 2u);

  Handle indexed = image(pdf,
                         "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB "
                         "1 <00ff00ffffff>] /Decode [1 0]",
                         std::string("\x00\x01", 2));
  ASSERT_TRUE(make_image_xobject_gray(indexed, profiles, held, 1000));
  // Only the palette changes: green 00ff00 gives 255 × 0.587 ≈ 150 (0x96) and white stays ff. The
  // sample bytes stay as the indices 0 and 1.
  EXPECT_EQ(indexed.getDict().getKey("/ColorSpace").unparse(), "[ /Indexed /DeviceGray 1 <96ff> ]");
  EXPECT_EQ(samples(indexed), std::string("\x00\x01", 2));

  // Cut short, past the bound of held samples, a palette too short.
  Handle cut = image(pdf, "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "abc");
  Handle big =
      image(pdf, "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "abcdef");
  Handle palette = image(
      pdf, "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 <ff0000>]",
      std::string(1, '\0'));
  // `cut` holds 3 of 6 bytes. `big`'s two samples would take `held` from 2 past the bound of 3.
  // `palette` has hival 1 but only one colour's bytes.
  for (Handle h : {cut, big, palette}) {
    const std::string before = h.getDict().unparse();
    EXPECT_FALSE(make_image_xobject_gray(h, profiles, held, 3));
    // A refused image keeps its dictionary exactly as it was.
    EXPECT_EQ(h.getDict().unparse(), before);
  }
  EXPECT_EQ(held, 2u);
}

// PDFium reads an sRGB profile as the identity, scRGB (sRGB's primaries,
// linear levels) as curves, Adobe RGB's saturated colours as channels that
// mix. A picture in scRGB is made gray from PDFium's reading of it.
TEST(GrayImageXObjects, ProfilesReadAsCurves) {
  const fs::path icc = "/usr/share/color/icc/ghostscript";
  // The test reads the profiles from this directory and skips rather than fails when they are
  // absent.
  if (!fs::exists(icc / "srgb.icc")) GTEST_SKIP() << "Ghostscript's profiles are not installed";
  auto srgb = pdfium_profile_curves(testsupport::read_file(icc / "srgb.icc"));
  ASSERT_TRUE(srgb);
  EXPECT_TRUE(srgb->identity);
  // Adobe RGB yields no curves, since its saturated colours mix channels.
  EXPECT_FALSE(pdfium_profile_curves(testsupport::read_file(icc / "a98.icc")));

  QPDF pdf;
  pdf.emptyPDF();
  Handle linear = Handle::newStream(&pdf, testsupport::read_file(icc / "scrgb.icc"));
  linear.getDict().replaceKey("/N", Handle::newInteger(3));
  Handle picture = image(
      pdf,
      "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/ICCBased " + linear.unparse() + "]",
      std::string(3, '\x80'));
  SrgbProfiles profiles;
  // Curves are looked up from the image's whole `/ColorSpace` array, so the profile stream reached
  // through it is what gets read.
  const ToneCurves* curves = profiles.curves(picture.getDict().getKey("/ColorSpace"));
  ASSERT_NE(curves, nullptr);
  EXPECT_FALSE(curves->identity);
  // A linear level of 128 maps to a light sRGB level, above 170.
  EXPECT_GT(curves->channel[1][128], 170);  // linear half-level is light
  size_t held = 0;
  ASSERT_TRUE(make_image_xobject_gray(picture, profiles, held, 10));
  // All three samples are 0x80, and the gray sample is expected to equal channel 1's curve at 128.
  EXPECT_EQ(samples(picture), std::string(1, static_cast<char>(curves->channel[1][128])));
}

}  // namespace
}  // namespace engine
