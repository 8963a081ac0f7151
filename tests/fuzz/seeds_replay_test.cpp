// The colour fuzz target's seeds (and inputs that once crashed it) fed
// through its entry in the normal build, with PDFium's readings of ICC
// profiles that the fuzz build goes without.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "colour_fuzz_entry.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(ColourFuzzSeeds, EachSeedRunsThrough) {
  testsupport::IsolatedEnv env;
  const fs::path seeds = testsupport::source_dir() / "tests" / "fuzz" / "seeds";
  int replayed = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(seeds)) {
    SCOPED_TRACE(e.path().filename().string());
    const std::string bytes = testsupport::read_file(e.path());
    fuzzing::colour_fuzz_one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  EXPECT_GE(replayed, 6);
}

}  // namespace
