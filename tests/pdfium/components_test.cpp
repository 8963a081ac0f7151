/*
 * Tests how the stored, raw-deflated components (the PDFium library, the qpdf program and its
 * library) are inflated and written into a folder. Small tables of real names keep most cases
 * fast, and aged files, inode checks and .tmp listings show whether a file was left alone, fixed
 * in place or replaced. Other cases cover damage done behind a file's stamp, links, modes and
 * stale temporaries, and check that each failure stops at its own row with its own message. Probe
 * processes under a temporary ZEDID_HOME check the once-per-process set-up and several processes
 * extracting at the same time.
 */
#include "pdfium/components.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "platform/process.h"
#include "support/commands.h"
#include "support/small_disk.h"
#include "support/test_env.h"

namespace pdfium {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Window bits of -15 make a raw deflate stream with no zlib header or trailer, the form
// inflate_raw reads.
std::string deflate_raw(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives room enough for the single Z_FINISH call below to finish the stream; the
  // result is then cut to total_out.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A small table with the real names, so the tests stay fast.
struct SmallTable {
  // The first content is long and repetitive, so its stored stream is far shorter than its output.
  SmallTable() {
    contents = {std::string(100000, 'p') + "pdfium", "#!/bin/sh\necho qpdf\n", "libqpdf bytes"};
    for (const auto& c : contents) blobs.push_back(deflate_raw(c));
    const char* names[] = {kPdfiumFileName, kQpdfFileName, kQpdfLibraryFileName};
    for (size_t i = 0; i < 3; ++i) {
      // The last field is true only for the qpdf row, the one later tests expect to end up with
      // mode 0755. Each row points into blobs, so the rows are valid only while this object and
      // its blobs are unchanged.
      rows.push_back(
          {names[i], reinterpret_cast<const uint8_t*>(blobs[i].data()), blobs[i].size(), i == 1});
    }
  }
  std::vector<std::string> contents;
  std::vector<std::string> blobs;
  std::vector<EmbeddedComponent> rows;
};

// Lists leftover temporaries by their .tmp extension; every extraction must leave none.
std::vector<std::string> temp_files(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".tmp") found.push_back(e.path().filename());
  return found;
}

// lstat does not follow links, so a symbolic link is reported as a link; the S_ISREG check relies
// on this.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Dates the file an hour back, so a rewrite shows in its mtime.
void age(const fs::path& p) {
  // The first element sets the access time and the second the modification time; both go back an
  // hour.
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(Components, InflateTakesWholeStreamsOnly) {
  const std::string text = std::string(5000, 'x') + "end";
  const std::string blob = deflate_raw(text);
  auto whole = inflate_raw(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()), text);
  // The output buffer starts at twice the input and must grow many times here.
  EXPECT_FALSE(inflate_raw(reinterpret_cast<const uint8_t*>(blob.data()), blob.size() - 2));
  EXPECT_FALSE(inflate_raw(reinterpret_cast<const uint8_t*>("\xff\xff\xff\xff"), 4));
  // The stored stream of empty input, read as 2 bytes here, must inflate to an empty buffer and
  // count as success.
  auto empty = inflate_raw(reinterpret_cast<const uint8_t*>(deflate_raw("").data()), 2);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Components, RealTableMatchesTheInstalledFilesAndQpdfRuns) {
  TempDir dir;
  const fs::path folder = dir.path() / "bin-1.0.0";
  auto result = extract_components_into(folder, embedded_components());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, folder);

  const std::pair<const char*, fs::path> expected[] = {
      {kPdfiumFileName, testsupport::pdfium_lib()},
      {kQpdfFileName, QPDF_BIN_PATH},
      {kQpdfLibraryFileName, QPDF_LIB_PATH},
  };
  ASSERT_EQ(embedded_components().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_STREQ(embedded_components()[i].name, expected[i].first);
    // Each extracted file must match the installed file it was made from, byte for byte.
    EXPECT_TRUE(read_file(folder / expected[i].first) == read_file(expected[i].second));
    // The identity worked out at build time names exactly the stream stored:
    // a stale one would make every stamp mismatch, or vouch for old bytes.
    const EmbeddedComponent& row = embedded_components()[i];
    ASSERT_NE(row.identity, nullptr);
    EXPECT_EQ(row.identity, stored_stream_identity(row.data, row.size));
  }
  // Only qpdf, the one program, gets execute bits; the libraries get 0644.
  EXPECT_EQ(stat_of(folder / kQpdfFileName).st_mode & 0777, 0755u);
  EXPECT_EQ(stat_of(folder / kPdfiumFileName).st_mode & 0777, 0644u);
  EXPECT_TRUE(temp_files(folder).empty());

  std::string out;
  // LD_LIBRARY_PATH points at the folder, so qpdf loads the extracted libqpdf beside it.
  int code = testsupport::run_command({(folder / kQpdfFileName).string(), "--version"}, &out,
                                      {{"LD_LIBRARY_PATH", folder.string()}});
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("qpdf version"), std::string::npos);
}

TEST(Components, IdenticalFilesAreLeftAloneAndDifferencesReplaced) {
  SmallTable t;
  TempDir dir;
  const fs::path folder = dir.path() / "bin-1.0.0";
  ASSERT_TRUE(extract_components_into(folder, t.rows));
  for (const char* name : {kPdfiumFileName, kQpdfFileName, kQpdfLibraryFileName})
    age(folder / name);
  const struct stat before = stat_of(folder / kPdfiumFileName);

  ASSERT_TRUE(extract_components_into(folder, t.rows));
  const struct stat after = stat_of(folder / kPdfiumFileName);
  // The same inode and the same aged mtime show the file was neither replaced nor rewritten.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  struct Case {
    const char* name;
    std::string content;
  };
  // Each case changes the first row's file in another way: one byte, one more byte, one fewer
  // byte, or no bytes at all. Every one must be restored to the stored content without leaving a
  // temporary behind.
  std::string flipped = t.contents[0];
  flipped[500] = 'q';
  const Case cases[] = {
      {"one byte differs", flipped},
      {"longer", t.contents[0] + "x"},
      {"shorter", t.contents[0].substr(1)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(folder / kPdfiumFileName, c.content);
    ASSERT_TRUE(extract_components_into(folder, t.rows));
    EXPECT_EQ(read_file(folder / kPdfiumFileName), t.contents[0]);
    EXPECT_TRUE(temp_files(folder).empty());
  }
}

TEST(Components, ChangesBehindTheStampAreStillFound) {
  SmallTable t;
  TempDir dir;
  const fs::path folder = dir.path() / "bin-1.0.0";
  ASSERT_TRUE(extract_components_into(folder, t.rows));
  for (const char* name : {kPdfiumFileName, kQpdfFileName, kQpdfLibraryFileName})
    EXPECT_TRUE(fs::exists(folder / (std::string(name) + ".stamp"))) << name;

  // Same length, same modification time: only the change time tells.
  const fs::path lib = folder / kPdfiumFileName;
  const struct stat before = stat_of(lib);
  std::string flipped = t.contents[0];
  flipped[7] = 'x';
  write_file(lib, flipped);
  // utimensat sets the change time to now itself, so afterwards size and modification time match
  // the stamp and only the change time differs.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, lib.c_str(), times, 0), 0);
  ASSERT_TRUE(extract_components_into(folder, t.rows));
  EXPECT_EQ(read_file(lib), t.contents[0]);

  // A stamp of another stored stream vouches for nothing.
  write_file(folder / (std::string(kQpdfLibraryFileName) + ".stamp"), "other");
  // This is the same length as the real content but differs in its last byte; with the stamp no
  // longer matching, it must still be rewritten.
  write_file(folder / kQpdfLibraryFileName, "libqpdf bytez");
  ASSERT_TRUE(extract_components_into(folder, t.rows));
  EXPECT_EQ(read_file(folder / kQpdfLibraryFileName), t.contents[2]);
  EXPECT_TRUE(temp_files(folder).empty());
}

TEST(Components, HealsLinksModesAndStaleTemporaries) {
  SmallTable t;
  TempDir dir;
  const fs::path folder = dir.path() / "bin-1.0.0";
  fs::create_directories(folder);
  // A link to a file with the right bytes is still replaced by a file of ours.
  write_file(dir.path() / "elsewhere", t.contents[2]);
  // The link's target holds the right bytes, yet the link itself must give way to a regular file,
  // as the S_ISREG check below shows.
  fs::create_symlink(dir.path() / "elsewhere", folder / kQpdfLibraryFileName);
  // A stale temporary of a process that had our pid.
  write_file(folder / (std::string(kPdfiumFileName) + "." + std::to_string(getpid()) + ".tmp"),
             "old");
  ASSERT_TRUE(extract_components_into(folder, t.rows));
  EXPECT_TRUE(S_ISREG(stat_of(folder / kQpdfLibraryFileName).st_mode));
  EXPECT_EQ(read_file(folder / kPdfiumFileName), t.contents[0]);
  EXPECT_TRUE(temp_files(folder).empty());

  // An identical qpdf without its execute bit gets it back, in place.
  const ino_t inode = stat_of(folder / kQpdfFileName).st_ino;
  ASSERT_EQ(chmod((folder / kQpdfFileName).c_str(), 0644), 0);
  ASSERT_TRUE(extract_components_into(folder, t.rows));
  EXPECT_EQ(stat_of(folder / kQpdfFileName).st_mode & 0777, 0755u);
  EXPECT_EQ(stat_of(folder / kQpdfFileName).st_ino, inode);
}

TEST(Components, FailuresStopAtTheirRowWithTheirMessage) {
  SmallTable t;
  {
    SCOPED_TRACE("a file where the folder should be");
    TempDir dir;
    // A file blocks the folder, so writing the first row fails and the message names that row's
    // file.
    write_file(dir.path() / "bin-1.0.0", "not a folder");
    auto r = extract_components_into(dir.path() / "bin-1.0.0", t.rows);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "寫不出 libpdfium.so：路徑中有一段不是資料夾 (os error 20)");
  }
  {
    SCOPED_TRACE("a folder where a later row's file should be");
    TempDir dir;
    const fs::path folder = dir.path() / "bin-1.0.0";
    // A non-empty directory at qpdf's path cannot be replaced. The first row is already written,
    // and the third is never reached.
    fs::create_directories(folder / kQpdfFileName / "inside");
    auto r = extract_components_into(folder, t.rows);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "元件 qpdf 被佔用，無法更新");
    EXPECT_EQ(read_file(folder / kPdfiumFileName), t.contents[0]);
    EXPECT_FALSE(fs::exists(folder / kQpdfLibraryFileName));
    EXPECT_TRUE(temp_files(folder).empty());
  }
  {
    SCOPED_TRACE("a damaged stored stream");
    TempDir dir;
    std::vector<EmbeddedComponent> rows = t.rows;
    // Three bytes are cut from qpdf's stored stream, so it cannot be inflated, and no file is
    // written for that row.
    rows[1].size -= 3;
    auto r = extract_components_into(dir.path() / "bin-1.0.0", rows);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "內嵌元件 qpdf 損壞");
    EXPECT_FALSE(fs::exists(dir.path() / "bin-1.0.0" / kQpdfFileName));
  }
  {
    SCOPED_TRACE("a disk without room for the first row");
    TempDir dir;
    const fs::path folder = dir.path() / "bin-1.0.0";
    // If no small file system can be mounted, the case is skipped. Otherwise the first row does
    // not fit: the error kind is disk-full and the folder is left with no partial file or
    // temporary.
    testsupport::SmallDisk disk(folder, 64);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    auto r = extract_components_into(folder, t.rows);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "磁碟空間不足，無法寫入：" + folder.string());
    EXPECT_EQ(r.error().kind, util::ErrorKind::kDiskFull);
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

// The process-wide set-up: a fresh process per run.
std::vector<std::string> probe_lines(const fs::path& home) {
  // components-twice asks the probe to set up twice in one process. ZEDID_HOME puts the bin folder
  // under the test's temporary directory.
  std::string out;
  testsupport::run_command({PDFIUM_PROBE_PATH, "components-twice"}, &out,
                           {{"ZEDID_HOME", home.string()}});
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Components, OncePerProcessAndNothingRewrittenByTheNextProcess) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path folder = home / "bin-1.0.0";
  auto first = probe_lines(home);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], "OK " + folder.string());
  // The second call in that process answered from memory.
  EXPECT_EQ(first[1], "SECOND " + folder.string() + " untouched");
  // Both the home folder and the bin folder are created for their owner only.
  EXPECT_EQ(stat_of(home).st_mode & 0777, 0700u);
  EXPECT_EQ(stat_of(folder).st_mode & 0777, 0700u);

  // The aged time and the inode are checked again after the second process, showing that a later
  // process finds the files in order and does not rewrite them.
  age(folder / kPdfiumFileName);
  const struct stat before = stat_of(folder / kPdfiumFileName);
  auto second = probe_lines(home);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second[0], "OK " + folder.string());
  const struct stat after = stat_of(folder / kPdfiumFileName);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST(Components, ProcessesStartingTogetherAllSucceed) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  std::vector<platform::Child> children;
  // All six children are started before any is waited on, so they extract into the same home at
  // the same time.
  for (int i = 0; i < 6; ++i) {
    platform::SpawnOptions o;
    o.argv = {PDFIUM_PROBE_PATH, "components"};
    o.env_set = {{"ZEDID_HOME", home.string()}};
    // Output is discarded; only each exit status and the files left behind are checked.
    o.stdout_mode = platform::Stdio::kNull;
    auto child = platform::spawn(o);
    ASSERT_TRUE(child) << child.error().text;
    children.push_back(std::move(*child));
  }
  for (auto& c : children) {
    platform::ExitStatus st = c.wait();
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
  }
  const fs::path folder = home / "bin-1.0.0";
  EXPECT_TRUE(read_file(folder / kPdfiumFileName) == read_file(testsupport::pdfium_lib()));
  EXPECT_TRUE(read_file(folder / kQpdfLibraryFileName) == read_file(QPDF_LIB_PATH));
  EXPECT_TRUE(temp_files(folder).empty());
}

}  // namespace
}  // namespace pdfium
