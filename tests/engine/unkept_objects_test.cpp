// Objects read one at a time through qpdf's parser, where qpdf's
// cross-reference data puts them, read as qpdf reads them; an object stream
// that does not list the object asked for is refused, and an object whose
// text is not where the data says is left to qpdf, not read as something
// else.
#include "engine/qpdf/unkept_objects.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/qpdf/file_input.h"
#include "pdfium/qpdf_file.h"
#include "support/commands.h"
#include "support/pdf_updates.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;

// A catalog, a page tree and two pages with a link each, nine objects.
const std::vector<std::string> kObjects = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R 6 0 R] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots 7 0 R >>",
    "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] >>",
    "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (a note) >>",
    "[8 0 R]",
    "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI (https://example.org) >> >>",
    "(the end)",
};

TEST(UnkeptObjects, ObjectsOfStreamsReadAsQpdfReadsThem) {
  testsupport::TempDir dir;
  const fs::path plain = dir.path() / "plain.pdf", packed = dir.path() / "packed.pdf";
  testsupport::write_file(plain, util::pdf_file_from_objects(kObjects));
  ASSERT_EQ(testsupport::run_command(
                {"qpdf", plain.string(), "--object-streams=generate", packed.string()}),
            0);
  ASSERT_NE(testsupport::read_file(packed).find("/ObjStm"), std::string::npos);
  std::unique_ptr<QPDF> expected = pdf_structure::open_qpdf_file(packed);
  std::unique_ptr<QPDF> pdf = pdf_structure::open_qpdf_file(packed);
  ASSERT_TRUE(expected && pdf);
  engine::UnkeptObjectReader reader(*pdf, std::make_shared<engine::FileWindowInput>(packed));
  // qpdf numbers the objects afresh as it packs them.
  std::vector<int> packed_objects;
  for (const auto& [id, entry] : expected->getXRefTable())
    if (entry.getType() == 2) packed_objects.push_back(id.getObj());
  // (all but the string nothing refers to, which qpdf leaves out)
  ASSERT_EQ(packed_objects.size(), kObjects.size() - 1);
  // Last first, then the rest: streams read before are read again.
  std::swap(packed_objects.front(), packed_objects.back());
  for (int n : packed_objects) {
    SCOPED_TRACE(n);
    EXPECT_NE(reader.stream_of(n), 0);
    QPDFObjectHandle read = reader.read(pdf->getObject(n, 0));
    EXPECT_FALSE(read.isIndirect());
    EXPECT_EQ(read.unparse(), expected->getObject(n, 0).unparseResolved());
  }
  EXPECT_EQ(reader.parsed_alone(), packed_objects.size());
  // A direct object is handed back as it is.
  QPDFObjectHandle direct = QPDFObjectHandle::newInteger(7);
  EXPECT_EQ(reader.read(direct).getIntValue(), 7);
}

TEST(UnkeptObjects, AStreamThatDoesNotListTheObjectIsRefused) {
  // An update's object stream holds object 10; its cross-reference stream
  // then also names object 11 in it, which the stream does not list.
  const std::string base = util::pdf_file_from_objects(kObjects);
  std::string file = testsupport::with_packed_update(base, {{10, "(ten)"}});
  std::unique_ptr<QPDF> pdf = pdf_structure::open_qpdf_bytes(file);
  ASSERT_TRUE(pdf);
  engine::UnkeptObjectReader reader(*pdf, engine::bytes_input(file));
  ASSERT_NE(reader.stream_of(10), 0);
  EXPECT_EQ(reader.read(pdf->getObject(10, 0)).unparse(), "(ten)");
  // A stream asked for an object it does not list.
  QPDFObjectHandle stream = pdf->getObject(reader.stream_of(10), 0);
  ASSERT_TRUE(stream.isStream());
  stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(0));
  engine::UnkeptObjectReader fresh(*pdf, engine::bytes_input(file));
  EXPECT_ANY_THROW(fresh.read(pdf->getObject(10, 0)));
}

TEST(UnkeptObjects, ObjectsOfTheirOwnReadWhereTheTableSays) {
  std::vector<std::string> objects = kObjects;
  objects.push_back("<< /Length 4 >>\nstream\nabcd\nendstream");  // 10
  // Past the file input's window of 64 KiB: objects after it, and this one,
  // are read across its edge.
  objects.push_back("(" + std::string(150'000, 'x') + ")");  // 11
  // Bytes before the header (qpdf counts offsets from it), and an update
  // that gives object 9 another body, written after the first.
  const std::string file = "\x1b%-12345X@PJL\n" +
                           testsupport::with_packed_update(util::pdf_file_from_objects(objects),
                                                           {{12, "(twelve)"}}, {{9, "(changed)"}});
  testsupport::TempDir dir;
  const fs::path on_disk = dir.path() / "file.pdf";
  testsupport::write_file(on_disk, file);
  std::unique_ptr<QPDF> expected = pdf_structure::open_qpdf_bytes(file);
  ASSERT_TRUE(expected);
  for (const bool from_disk : {false, true}) {
    SCOPED_TRACE(from_disk ? "from the file" : "from memory");
    std::unique_ptr<QPDF> pdf =
        from_disk ? pdf_structure::open_qpdf_file(on_disk) : pdf_structure::open_qpdf_bytes(file);
    ASSERT_TRUE(pdf);
    engine::UnkeptObjectReader reader(*pdf, from_disk
                                                ? std::make_shared<engine::FileWindowInput>(on_disk)
                                                : engine::bytes_input(file));
    for (int n = 1; n <= 12; ++n) {
      SCOPED_TRACE(n);
      QPDFObjectHandle read = reader.read(QPDFObjGen(n, 0));
      if (n == 10) {
        // A stream is qpdf's to read.
        EXPECT_TRUE(read.isIndirect());
        EXPECT_TRUE(read.isStream());
        continue;
      }
      EXPECT_FALSE(read.isIndirect());
      EXPECT_EQ(read.unparse(), expected->getObject(n, 0).unparseResolved());
    }
    EXPECT_EQ(reader.read(QPDFObjGen(9, 0)).unparse(), "(changed)");
    EXPECT_EQ(reader.parsed_alone(), 12u);  // the second reading of 9 too
    // Not listed: null, as qpdf reads it (another generation too).
    EXPECT_TRUE(reader.read(QPDFObjGen(40, 0)).isNull());
    EXPECT_TRUE(reader.read(QPDFObjGen(3, 1)).isNull());
    EXPECT_FALSE(pdf->anyWarnings());
  }

  // Where the table points at another object's text, qpdf reads it.
  std::string moved = util::pdf_file_from_objects(objects);
  const size_t header = moved.find("\n8 0 obj");
  ASSERT_NE(header, std::string::npos);
  moved.replace(header + 1, 1, "7");
  std::unique_ptr<QPDF> damaged = pdf_structure::open_qpdf_bytes(moved);
  ASSERT_TRUE(damaged);
  engine::UnkeptObjectReader on_damaged(*damaged, engine::bytes_input(moved));
  EXPECT_TRUE(on_damaged.read(QPDFObjGen(8, 0)).isIndirect());
  EXPECT_EQ(on_damaged.read(QPDFObjGen(1, 0)).unparse(), "<< /Pages 2 0 R /Type /Catalog >>");
}

// An object stream padded to 256 MiB after its objects is refused as
// damaged, decoded no further than the bound of a stream held.
TEST(UnkeptObjects, APaddedStreamIsRefusedWithinItsBound) {
  const std::string base = util::pdf_file_from_objects(kObjects);
  const std::string file = testsupport::with_packed_update(base, {{10, "(ten)"}});
  std::unique_ptr<QPDF> pdf = pdf_structure::open_qpdf_bytes(file);
  ASSERT_TRUE(pdf);
  engine::UnkeptObjectReader reader(*pdf, engine::bytes_input(file));
  QPDFObjectHandle stream = pdf->getObject(reader.stream_of(10), 0);
  ASSERT_TRUE(stream.isStream());
  z_stream z{};
  deflateInit(&z, 9);
  std::string head = "10 0 (ten)", padded;
  const std::string spaces(1 << 20, ' ');
  char out[1 << 16];
  for (int mib = 0; mib <= 256; ++mib) {
    const std::string& in = mib == 0 ? head : spaces;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, mib == 256 ? Z_FINISH : Z_NO_FLUSH);
      padded.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  stream.replaceStreamData(padded, QPDFObjectHandle::newName("/FlateDecode"),
                           QPDFObjectHandle::newNull());
  stream.getDict().replaceKey("/First", QPDFObjectHandle::newInteger(5));
  EXPECT_ANY_THROW(reader.read(pdf->getObject(10, 0)));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss / 1024, 200) << "MiB at the peak: the stream was decoded whole";
}

}  // namespace
