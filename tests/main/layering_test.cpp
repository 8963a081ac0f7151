// The include rules of the tree, as PDFium's DEPS files enforce them:
// - a module includes only the modules before it in cmake/layers.txt;
// - only the window's drawing (src/gui) includes the GUI libraries, so the
//   window's logic (src/app) builds and is tested without ImGui, GLFW or GL;
// - a folder inside a module (an area: app/settings, gui/settings, ...)
//   includes its own area and the module's root, never another area: what
//   crosses areas goes through the root (app_state.h, intent.h, apply.cpp).
// - the engine's folders are its stages and what they share (colour,
//   navigation, qpdf, ...): they include one another, but never round in a
//   circle, and the pipeline at the engine's root includes them all.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Lowest first, from the list CMake builds the modules by.
std::vector<std::string> read_layers() {
  std::ifstream in(testsupport::source_dir() / "cmake" / "layers.txt");
  std::vector<std::string> layers;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') layers.push_back(line);
  return layers;
}

const std::vector<std::string> kLayers = read_layers();

// The one module that may include the GUI libraries.
constexpr const char* kGuiModule = "gui";

// The window's modules, whose folders are areas that never include each other.
bool has_areas(const std::string& module) { return module == "app" || module == "gui"; }

int rank(const std::string& module) {
  for (size_t i = 0; i < kLayers.size(); ++i)
    if (kLayers[i] == module) return static_cast<int>(i);
  return -1;
}

// "app/settings/x.cpp" → {"app", "settings"}; a root file has no area.
struct Place {
  std::string module;
  std::string area;
};

Place place_of(const std::string& path_under_src) {
  fs::path p(path_under_src);
  std::vector<std::string> parts(p.begin(), p.end());
  Place place;
  if (!parts.empty()) place.module = parts[0];
  if (parts.size() > 2) place.area = parts[1];
  return place;
}

// What is wrong with one line of a file under src/ (path relative to src/).
std::vector<std::string> line_faults(const std::string& file, const std::string& line) {
  static const std::regex project_include(R"(^\s*#\s*include\s*"(([a-z_]+)/[^"]*)\")");
  static const std::regex gui_include(
      R"(^\s*#\s*include\s*[<"](imgui|GLFW/|GL/|backends/imgui|stb_|X11/))");
  std::vector<std::string> faults;
  const Place own = place_of(file);
  std::smatch m;
  if (std::regex_search(line, m, project_include)) {
    const Place other = place_of(m[1].str());
    const int other_rank = rank(other.module);
    if (other_rank >= 0 && other_rank > rank(own.module))
      faults.push_back("includes the higher module " + other.module);
    if (has_areas(own.module) && has_areas(other.module) && !own.area.empty() &&
        !other.area.empty() && other.area != own.area)
      faults.push_back("area " + own.area + " includes area " + other.area + " (" + m[1].str() +
                       ")");
  }
  if (own.module != kGuiModule && std::regex_search(line, gui_include))
    faults.push_back("includes a GUI library outside src/gui");
  return faults;
}

TEST(Layering, TheRulesCatchEachKindOfFault) {
  ASSERT_GE(rank("gui"), 0) << "no gui module in cmake/layers.txt";
  struct Row {
    const char* name;
    const char* file;
    const char* line;
    size_t faults;
  } rows[] = {
      {"lower module", "engine/x.cpp", "#include \"pdfium/binding.h\"", 0},
      {"higher module", "engine/x.cpp", "#include \"app/apply.h\"", 1},
      {"logic reaches ImGui", "app/settings/x.cpp", "#include <imgui.h>", 1},
      {"logic reaches GLFW", "app/x.cpp", "#  include <GLFW/glfw3.h>", 1},
      {"drawing reaches ImGui", "gui/settings/x.cpp", "#include <imgui.h>", 0},
      {"logic reaches the drawing", "app/x.h", "#include \"gui/widgets.h\"", 1},
      {"own area", "app/settings/x.cpp", "#include \"app/settings/watch_check.h\"", 0},
      {"module root", "app/settings/x.cpp", "#include \"app/app_state.h\"", 0},
      {"other area", "app/settings/x.cpp", "#include \"app/printers/printers_intents.h\"", 1},
      {"drawing of the same area", "gui/settings/x.cpp", "#include \"app/settings/x.h\"", 0},
      {"drawing of another area", "gui/recent/x.cpp", "#include \"gui/settings/form.h\"", 1},
      {"logic of another area", "gui/recent/x.cpp", "#include \"app/settings/x.h\"", 1},
      {"root reaches every area", "app/apply.cpp", "#include \"app/settings/x.h\"", 0},
      {"engine folder reaches another", "engine/colour/x.cpp", "#include \"engine/qpdf/x.h\"", 0},
      {"area reaches an engine folder", "app/options/x.cpp", "#include \"engine/colour/x.h\"", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(line_faults(row.file, row.line).size(), row.faults);
  }
}

// Every fault of the tree, "file:line what".
std::vector<std::string> tree_faults() {
  const fs::path src = testsupport::source_dir() / "src";
  std::vector<std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string file = fs::relative(entry.path(), src).string();
    std::ifstream in(entry.path());
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
      ++line_no;
      for (const auto& f : line_faults(file, line))
        all.push_back(file + ":" + std::to_string(line_no) + " " + f);
    }
  }
  return all;
}

TEST(Layering, TheTreeKeepsEveryRule) {
  ASSERT_FALSE(kLayers.empty()) << "no modules read from cmake/layers.txt";
  const auto faults = tree_faults();
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string all;
    for (const auto& v : faults) all += v + "\n";
    return all;
  }();
}

// The engine's folders and, for each, the folders its files include.
using FolderLinks = std::map<std::string, std::set<std::string>>;

FolderLinks engine_folder_links() {
  static const std::regex engine_include(R"(^\s*#\s*include\s*"engine/([a-z_]+)/[^"]*\")");
  const fs::path engine = testsupport::source_dir() / "src" / "engine";
  FolderLinks links;
  for (const auto& entry : fs::recursive_directory_iterator(engine)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), engine);
    if (rel.parent_path().empty()) continue;  // the pipeline at the root
    const std::string folder = rel.begin()->string();
    links[folder];
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, engine_include) && m[1].str() != folder)
        links[folder].insert(m[1].str());
  }
  return links;
}

// A circle of folders, each including the next, or empty when there is none.
std::vector<std::string> circle_of(const FolderLinks& links) {
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::vector<std::string> found;
  std::function<bool(const std::string&)> visit = [&](const std::string& f) {
    state[f] = 1;
    path.push_back(f);
    if (auto it = links.find(f); it != links.end())
      for (const std::string& next : it->second) {
        if (state[next] == 1) {
          found.assign(std::find(path.begin(), path.end(), next), path.end());
          found.push_back(next);
          return true;
        }
        if (state[next] == 0 && visit(next)) return true;
      }
    path.pop_back();
    state[f] = 2;
    return false;
  };
  for (const auto& [folder, _] : links)
    if (state[folder] == 0 && visit(folder)) break;
  return found;
}

TEST(Layering, TheEngineFoldersIncludeEachOtherWithoutACircle) {
  EXPECT_EQ(circle_of({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}).size(), 4u);
  EXPECT_TRUE(circle_of({{"a", {"b", "c"}}, {"b", {"c"}}, {"c", {}}}).empty());
  const FolderLinks links = engine_folder_links();
  ASSERT_GE(links.size(), 2u) << "the engine has no folders";
  const auto circle = circle_of(links);
  EXPECT_TRUE(circle.empty()) << [&] {
    std::string all;
    for (const auto& f : circle) all += f + " ";
    return all;
  }();
}

}  // namespace
