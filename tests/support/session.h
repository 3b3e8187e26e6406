#pragma once
// What tests that talk to the desktop session (D-Bus, the keyring) and to command-line tools share.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace dorv::test {

inline bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// The standard output of a shell command line.
inline std::string run_shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  char chunk[4096];
  std::size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, read);
  pclose(pipe);
  return output;
}

}  // namespace dorv::test

#define SKIP_WITHOUT_SESSION_BUS()                                                                      \
  if (!::dorv::test::has_session_bus())                                                                 \
  GTEST_SKIP() << "No D-Bus session bus: run the tests inside scripts/desktop-session.sh --fresh-xdg, " \
                  "which starts one with an unlocked gnome-keyring"
