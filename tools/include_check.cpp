// dorv-include-check RULES SOURCE_ROOT
// Reads every `#include "folder/..."` line of the C++ files under SOURCE_ROOT and fails on an include
// from one top-level folder into another that RULES does not list. An include whose first part
// names no folder of SOURCE_ROOT (a generated header, a file beside the includer) is not an edge.
// The link graph is held to the same edges: a library that a folder's CMakeLists.txt files link
// (a name of target_link_libraries that an add_library of another folder defines) is an edge too,
// so that a folder cannot link what it may not include.
//
// RULES, with "#" starting a comment: first one line "rank: a < b c < d" that orders every folder
// of SOURCE_ROOT from the bottom up (folders between the same "<" share a level), then one allowed
// edge a line, "from -> to". The table itself is refused when its edges form a cycle, when an edge
// does not point to a lower level, or when a folder has no level.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Edge = std::pair<std::string, std::string>;

constexpr std::string_view kRankKey = "rank:";

struct Rules {
  std::map<std::string, int> level;  // each folder's level, 0 at the bottom
  std::set<Edge> edges;
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// "a < b c < d": the folders from the bottom up, a folder named twice refused.
bool read_rank(const std::string& text, const std::string& where, std::map<std::string, int>& level) {
  int current = 0;
  bool level_empty = true;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word == "<") {
      if (level_empty) break;
      ++current;
      level_empty = true;
      continue;
    }
    if (!level.emplace(word, current).second) {
      std::fprintf(stderr, "%s: %s has two places in the rank\n", where.c_str(), word.c_str());
      return false;
    }
    level_empty = false;
  }
  if (level_empty) {
    std::fprintf(stderr, "%s: expected \"rank: a < b c < d\" with a folder between each \"<\"\n", where.c_str());
    return false;
  }
  return true;
}

std::optional<Rules> read_rules(const fs::path& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "include check: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  Rules rules;
  bool ranked = false;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string where = path.string() + ":" + std::to_string(number);
    if (!ranked) {
      if (!line.starts_with(kRankKey)) {
        std::fprintf(stderr, "%s: the table starts with its \"rank:\" line\n", where.c_str());
        return std::nullopt;
      }
      if (!read_rank(line.substr(kRankKey.size()), where, rules.level)) return std::nullopt;
      ranked = true;
      continue;
    }
    const auto arrow = line.find("->");
    const std::string from = arrow == std::string::npos ? "" : trimmed(line.substr(0, arrow));
    const std::string to = arrow == std::string::npos ? "" : trimmed(line.substr(arrow + 2));
    if (from.empty() || to.empty()) {
      std::fprintf(stderr, "%s: expected \"from -> to\"\n", where.c_str());
      return std::nullopt;
    }
    rules.edges.emplace(from, to);
  }
  if (!ranked) {
    std::fprintf(stderr, "%s: no \"rank:\" line\n", path.c_str());
    return std::nullopt;
  }
  return rules;
}

// One cycle of the edges, as the folders along it with the first repeated at the end; empty when
// the edges form none.
std::vector<std::string> find_cycle(const std::set<Edge>& edges) {
  std::map<std::string, std::vector<std::string>> next;
  for (const auto& [from, to] : edges) next[from].push_back(to);
  enum class Mark { Open, Done };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::vector<std::string> cycle;
  auto visit = [&](auto& self, const std::string& folder) -> bool {
    if (const auto mark = marks.find(folder); mark != marks.end()) {
      if (mark->second == Mark::Done) return false;
      cycle.assign(std::ranges::find(path, folder), path.end());
      cycle.push_back(folder);
      return true;
    }
    marks[folder] = Mark::Open;
    path.push_back(folder);
    for (const std::string& to : next[folder]) {
      if (self(self, to)) return true;
    }
    path.pop_back();
    marks[folder] = Mark::Done;
    return false;
  };
  for (const auto& [from, unused] : edges) {
    if (visit(visit, from)) return cycle;
  }
  return {};
}

// The table's own faults: a cycle, an edge that does not point down the rank, a folder (of the
// edges or of the tree) with no level. Each is printed; true when there is none.
bool rules_hold(const Rules& rules, const fs::path& path, const std::set<std::string>& folders) {
  if (const auto cycle = find_cycle(rules.edges); !cycle.empty()) {
    std::string shown;
    for (const std::string& folder : cycle) shown += (shown.empty() ? "" : " -> ") + folder;
    std::fprintf(stderr, "%s: the edges form a cycle: %s\n", path.c_str(), shown.c_str());
    return false;
  }
  bool holds = true;
  auto ranked = [&](const std::string& folder, const char* role) {
    if (rules.level.contains(folder)) return true;
    std::fprintf(stderr, "%s: %s %s has no place in the rank\n", path.c_str(), role, folder.c_str());
    holds = false;
    return false;
  };
  for (const std::string& folder : folders) ranked(folder, "the folder");
  for (const auto& [from, to] : rules.edges) {
    if (!ranked(from, "the edge's folder") || !ranked(to, "the edge's folder")) continue;
    if (rules.level.at(to) < rules.level.at(from)) continue;
    std::fprintf(stderr, "%s: %s -> %s does not point down the rank\n", path.c_str(), from.c_str(), to.c_str());
    holds = false;
  }
  return holds;
}

// The text of every CMakeLists.txt under `root`, by the top-level folder it is in.
std::vector<std::pair<std::string, std::string>> build_files(const std::vector<fs::path>& files, const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const fs::path& file : files) {
    if (file.filename() != "CMakeLists.txt") continue;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::string code;  // without comments, which may name a library in passing
    std::string line;
    while (std::getline(text, line)) code += line.substr(0, line.find('#')) + "\n";
    texts.emplace_back(fs::relative(file, root).string(), std::move(code));
  }
  return texts;
}

// The links from one folder to another that the edges do not allow, each printed.
int wrong_links(const std::vector<fs::path>& files, const fs::path& root, const std::set<Edge>& edges) {
  const auto texts = build_files(files, root);
  const std::regex library(R"(add_library\s*\(\s*([A-Za-z0-9_]+))");
  const std::regex link(R"(target_link_libraries\s*\(([^)]*)\))");
  const std::regex word(R"([A-Za-z0-9_:]+)");
  std::map<std::string, std::string> folder_of;  // a library's name -> the folder that defines it
  for (const auto& [file, text] : texts) {
    const std::string folder = fs::path(file).begin()->string();
    for (std::sregex_iterator it(text.begin(), text.end(), library), end; it != end; ++it) {
      folder_of.emplace((*it)[1], folder);
    }
  }
  int wrong = 0;
  for (const auto& [file, text] : texts) {
    const std::string from = fs::path(file).begin()->string();
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string names = (*it)[1];
      for (std::sregex_iterator name(names.begin(), names.end(), word); name != end; ++name) {
        const auto defined = folder_of.find(name->str());
        if (defined == folder_of.end() || defined->second == from || edges.contains({from, defined->second})) continue;
        std::printf("%s: %s -> %s is not an allowed edge: links %s\n", file.c_str(), from.c_str(),
                    defined->second.c_str(), name->str().c_str());
        ++wrong;
      }
    }
  }
  return wrong;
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
  const fs::path rules_path = argv[1];
  const std::optional<Rules> rules = read_rules(rules_path);
  if (!rules) return 2;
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
  if (!rules_hold(*rules, rules_path, folders)) return 2;

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && (is_source(entry.path()) || entry.path().filename() == "CMakeLists.txt")) {
      files.push_back(entry.path());
    }
  }
  std::ranges::sort(files);  // the same report on every run

  const std::regex include_line(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  int wrong = 0;
  for (const fs::path& file : files) {
    if (!is_source(file)) continue;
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
      if (to == from || !folders.contains(to) || rules->edges.contains({from, to})) continue;
      std::printf("%s:%d: %s -> %s is not an allowed edge: %s\n", relative.c_str(), number, from.c_str(), to.c_str(),
                  trimmed(line).c_str());
      ++wrong;
    }
  }
  if (wrong > 0) {
    std::printf("%d include%s against the allowed folder edges of %s\n", wrong, wrong == 1 ? "" : "s", argv[1]);
  }
  const int links = wrong_links(files, root, rules->edges);
  if (links > 0) {
    std::printf("%d link%s against the allowed folder edges of %s\n", links, links == 1 ? "" : "s", argv[1]);
  }
  if (wrong > 0 || links > 0) return 1;
  std::printf("every include and link of %s follows the allowed folder edges\n", root.c_str());
  return 0;
}
