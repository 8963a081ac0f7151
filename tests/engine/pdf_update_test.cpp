// The end of a PDF file that an update extends: the last section's offset
// from a bounded look at the file's last bytes, its kind from the bytes
// there, its trailer from qpdf's library; the offsets an update may write
// and the one way a file is opened for an update.
#include "engine/updates/pdf_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <qpdf/QPDF.hh>

#include "engine/updates/update_target.h"
#include "pdfium/qpdf_file.h"
#include "support/awkward_pdfs.h"
#include "support/commands.h"
#include "support/test_env.h"
#include "util/test_pdf_writer.h"
#include "util/unique_fd.h"

namespace {

namespace fs = std::filesystem;

TEST(PdfUpdate, StartxrefIsLookedForInTheLastBytesOnly) {
  const std::string filler(engine::kStartxrefWindow, ' ');
  struct Row {
    const char* name;
    std::string end;
    std::optional<uint64_t> offset;
  };
  const Row rows[] = {
      {"plain end", "trailer\n<< >>\nstartxref\n1234\n%%EOF\n", 1234},
      {"the last of two", "startxref\n10\n%%EOF\nstartxref 20\r\n%%EOF", 20},
      {"a last one without a number: the one before", "startxref\n30\n%%EOF\nstartxref\n%%EOF\n",
       30},
      {"19 digits", "startxref\n9999999999999999999\n", 9999999999999999999ull},
      {"20 digits", "startxref\n10000000000000000000\n", std::nullopt},
      {"a sign", "startxref\n-5\n", std::nullopt},
      {"none", "%%EOF\n", std::nullopt},
      {"just outside the window", "startxref\n77\n" + filler.substr(12), std::nullopt},
      {"just inside", "startxref\n77" + filler.substr(12), 77},
      {"a megabyte of keywords before the window",
       [&] {
         std::string s;
         while (s.size() < (1 << 20)) s += "startxref 1\n";
         return s + filler;
       }(),
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(engine::find_startxref(row.end), row.offset);
  }
}

TEST(PdfUpdate, FileTailIsTheLastSectionAsQpdfReadsIt) {
  testsupport::IsolatedEnv env;
  const std::string plain = testsupport::one_page_pdf("T");
  util::PdfFileLayout stream_layout;
  stream_layout.xref_stream = true;
  const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [] /Count 0 >>"};
  const std::string stream = util::pdf_file_from_objects(objects, stream_layout);
  util::PdfFileLayout broken_layout;
  broken_layout.broken_startxref = true;
  struct Row {
    const char* name;
    std::string pdf;
    bool read;
    bool stream;
    std::string size;
  };
  const Row rows[] = {
      {"table", plain, true, false, "6"},
      {"stream", stream, true, true, "4"},
      {"an update",
       testsupport::with_update(plain, "0 1\n0000000000 65535 f \n",
                                "<< /Size 6 /Root 1 0 R /Prev PREV >>"),
       true, false, "6"},
      // qpdf warns: the file is damaged, an update would extend the damage.
      {"an update with a /Size below its objects' numbers",
       testsupport::with_update(plain, "0 1\n0000000000 65535 f \n",
                                "<< /Size 2 /Root 1 0 R /Prev PREV >>"),
       false, false, ""},
      {"last trailer without a dictionary",
       testsupport::with_update(plain, "0 1\n0000000000 65535 f \n", ""), false, false, ""},
      {"last trailer nesting 120,000 arrays",
       testsupport::with_update(plain, "0 1\n0000000000 65535 f \n",
                                "<< /Size 6 /Root 1 0 R /Prev PREV /X " + std::string(120000, '[') +
                                    std::string(120000, ']') + " >>"),
       false, false, ""},
      {"startxref past the section", util::pdf_file_from_objects(objects, broken_layout), false,
       false, ""},
  };
  const fs::path pdf = env.root() / "tail.pdf";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::write_file(pdf, row.pdf);
    util::UniqueFd fd(::open(pdf.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto tail = engine::read_pdf_file_tail(fd.get());
    ASSERT_EQ(tail.has_value(), row.read);
    if (!tail) continue;
    EXPECT_EQ(tail->stream, row.stream);
    EXPECT_EQ(tail->file_size, row.pdf.size());
    EXPECT_EQ(tail->offset, engine::find_startxref(row.pdf));
    EXPECT_EQ(engine::pdf_dictionary_entry(tail->trailer, "Root"), "1 0 R");
    EXPECT_FALSE(engine::pdf_dictionary_entry(tail->trailer, "Size"));  // read as the number
    EXPECT_EQ(std::to_string(tail->size), row.size);
  }
}

// Offsets past the width the file's section gives them (4 bytes in a
// cross-reference stream, 10 digits in a table) would make a file no reader
// can follow: the update is refused before a byte is written.
TEST(PdfUpdate, OffsetsPastTheSectionsWidthAreRefused) {
  testsupport::IsolatedEnv env;
  util::PdfFileLayout stream_layout;
  stream_layout.xref_stream = true;
  const std::string files[] = {testsupport::one_page_pdf("T"),
                               util::pdf_file_from_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                                                            "<< /Type /Pages /Kids [] /Count 0 >>"},
                                                           stream_layout)};
  const fs::path pdf = env.root() / "update.pdf";
  for (const std::string& file : files) {
    testsupport::write_file(pdf, file);
    util::UniqueFd fd(::open(pdf.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto tail = engine::read_pdf_file_tail(fd.get());
    ASSERT_TRUE(tail);
    SCOPED_TRACE(tail->stream ? "stream" : "table");
    const std::vector<engine::PdfUpdateObject> objects = {{tail->size, 0, "<< /Q 1 >>"}};
    // The section starts where the check counts it.
    ASSERT_TRUE(engine::update_offsets_fit(*tail, objects));
    ASSERT_TRUE(engine::append_pdf_update(fd.get(), *tail, objects, tail->size + 1).ok());
    const std::string updated = testsupport::read_file(pdf);
    const uint64_t section = *engine::find_startxref(updated) - tail->file_size;
    const uint64_t widest = tail->stream ? 0xFFFFFFFFull : 9'999'999'999ull;

    engine::PdfFileTail edge = *tail;
    edge.file_size = widest - section;
    EXPECT_TRUE(engine::update_offsets_fit(edge, objects));
    edge.file_size += 1;
    EXPECT_FALSE(engine::update_offsets_fit(edge, objects));
    EXPECT_FALSE(engine::append_pdf_update(fd.get(), edge, objects, tail->size + 1).ok());
    EXPECT_EQ(testsupport::read_file(pdf), updated);
  }
  // A table's offsets may pass 4 bytes.
  engine::PdfFileTail table;
  table.file_size = uint64_t{1} << 33;
  EXPECT_TRUE(engine::update_offsets_fit(table, {{1, 0, "<< >>"}}));
}

// Every road that appends an update opens the file through open_update_end
// (open_to_update on top of it): what it refuses and where the new objects'
// numbers start.
TEST(UpdateOpener, OpensOnlyFilesThatCanTakeAnUpdate) {
  testsupport::IsolatedEnv env;
  const std::string one_page = testsupport::one_page_pdf("T");
  const fs::path plain = env.root() / "plain.pdf";
  testsupport::write_file(plain, one_page);
  const fs::path locked = env.root() / "locked.pdf";
  ASSERT_EQ(testsupport::run_command(
                {"qpdf", "--encrypt", "", "owner", "256", "--", plain.string(), locked.string()}),
            0);
  const fs::path link = env.root() / "link.pdf";
  fs::create_symlink(plain, link);
  const fs::path direct = env.root() / "direct.pdf";
  testsupport::write_file(
      direct,
      testsupport::with_update(one_page, "0 1\n0000000000 65535 f \n",
                               "<< /Size 6 /Root << /Type /Catalog /Pages 2 0 R >> /Prev PREV >>"));
  const fs::path damaged = env.root() / "damaged.pdf";
  testsupport::write_file(damaged,
                          testsupport::with_update(one_page, "0 1\n0000000000 65535 f \n",
                                                   "<< /Size 2 /Root 1 0 R /Prev PREV >>"));
  struct Row {
    const char* name;
    fs::path file;
    bool end;     // open_update_end takes it
    bool opened;  // open_to_update takes it
  };
  const Row rows[] = {
      {"plain", plain, true, true},
      {"encrypted", locked, false, false},
      {"through a link", link, false, false},
      {"/Size below the objects' numbers", damaged, false, false},
      // The catalog must be an object of its own for an update to replace it.
      {"a catalog inside the trailer", direct, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<QPDF> pdf = pdf_structure::open_qpdf_file(row.file);
    ASSERT_TRUE(pdf);
    auto end = engine::open_update_end(row.file, *pdf, "test: ");
    ASSERT_EQ(end.has_value(), row.end);
    if (end) {
      EXPECT_EQ(end->first_new, 6u);
    }
    auto opened = engine::open_to_update(row.file, "test: ");
    ASSERT_EQ(opened.has_value(), row.opened);
    if (opened) {
      EXPECT_EQ(opened->first_new, 6u);
    }
  }
}

}  // namespace
