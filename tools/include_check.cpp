// dorv-include-check RULES SOURCE_ROOT
// Reads every `#include "folder/..."` line of the C++ files under SOURCE_ROOT and fails on an include
// from one top-level folder into another that RULES does not list. RULES holds one allowed edge a
// line, "from -> to", with "#" starting a comment. An include whose first part names no folder of
// SOURCE_ROOT (a generated header, a file beside the includer) is not an edge.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Edge = std::pair<std::string, std::string>;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool read_rules(const fs::path& path, std::set<Edge>& edges) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "include check: cannot read %s\n", path.c_str());
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const auto arrow = line.find("->");
    const std::string from = arrow == std::string::npos ? "" : trimmed(line.substr(0, arrow));
    const std::string to = arrow == std::string::npos ? "" : trimmed(line.substr(arrow + 2));
    if (from.empty() || to.empty()) {
      std::fprintf(stderr, "%s:%d: expected \"from -> to\"\n", path.c_str(), number);
      return false;
    }
    edges.emplace(from, to);
  }
  return true;
}

bool is_source(const fs::path& path) {
  const auto extension = path.extension();
  return extension == ".h" || extension == ".hpp" || extension == ".cpp" || extension == ".cc";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: dorv-include-check RULES SOURCE_ROOT\n", stderr);
    return 2;
  }
  std::set<Edge> allowed;
  if (!read_rules(argv[1], allowed)) return 2;
  const fs::path root = argv[2];
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    std::fprintf(stderr, "include check: %s is not a folder\n", root.c_str());
    return 2;
  }
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && is_source(entry.path())) files.push_back(entry.path());
  }
  std::ranges::sort(files);  // the same report on every run

  const std::regex include_line(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  int wrong = 0;
  for (const fs::path& file : files) {
    const fs::path relative = fs::relative(file, root);
    const std::string from = relative.begin()->string();
    std::ifstream in(file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const std::string to = match[1];
      if (to == from || !folders.contains(to) || allowed.contains({from, to})) continue;
      std::printf("%s:%d: %s -> %s is not an allowed edge: %s\n", relative.c_str(), number, from.c_str(), to.c_str(),
                  trimmed(line).c_str());
      ++wrong;
    }
  }
  if (wrong > 0) {
    std::printf("%d include%s against the allowed folder edges of %s\n", wrong, wrong == 1 ? "" : "s", argv[1]);
    return 1;
  }
  std::printf("every include of %s follows the allowed folder edges\n", root.c_str());
  return 0;
}
