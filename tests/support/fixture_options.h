#pragma once
// The command line of the desktop tests' fixture programs (dorv-fixture-window and
// dorv-fixture-entry), which FixtureWindow starts with the same options; each program reads those
// it has a use for. Header-only and free of the project's other code, for the two small programs.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace dorv::test {

struct FixtureOptions {
  std::string title = "Fixture";
  std::string class_name = "DorvFixture";
  std::string instance;  // the class's name in lower case unless given
  unsigned long colour = 0xff0000;
  long split_colour = -1;  // right half in another colour
  long pid = -1;           // -1: our own; 0: none
  int x = 100, y = 100;
  unsigned width = 640, height = 480;
  bool iconic = false;
  bool override_redirect = false;
  std::string type;  // "dock", "utility", ... (the _NET_WM_WINDOW_TYPE suffix, lower case)
  bool xterm_cursor = false;
  bool visible = false;  // the entry shows what is typed
};

inline FixtureOptions parse_fixture_options(int argc, char** argv) {
  FixtureOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (flag == "--title")
      options.title = value();
    else if (flag == "--class")
      options.class_name = value();
    else if (flag == "--instance")
      options.instance = value();
    else if (flag == "--colour")
      options.colour = std::strtoul(value().c_str(), nullptr, 16);
    else if (flag == "--split")
      options.split_colour = static_cast<long>(std::strtoul(value().c_str(), nullptr, 16));
    else if (flag == "--pid")
      options.pid = std::strtol(value().c_str(), nullptr, 10);
    else if (flag == "--geometry") {
      const std::string geometry = value();
      std::sscanf(geometry.c_str(), "%ux%u+%d+%d", &options.width, &options.height, &options.x, &options.y);
    } else if (flag == "--iconic")
      options.iconic = true;
    else if (flag == "--override")
      options.override_redirect = true;
    else if (flag == "--type")
      options.type = value();
    else if (flag == "--xterm-cursor")
      options.xterm_cursor = true;
    else if (flag == "--visible")
      options.visible = true;
  }
  if (options.instance.empty()) {
    options.instance = options.class_name;
    for (char& c : options.instance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return options;
}

}  // namespace dorv::test
