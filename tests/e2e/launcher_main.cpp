// dorv-test-launcher: the real program (the WebKit window and the whole back-end) with the command
// harness's test settings, open to WebKitWebDriver. A test tool, never shipped.
//   dorv-test-launcher --data-dir DIR [--connect-to HOST:PORT:ADDR:PORT]... [--cacert FILE] [--log FILE]
//                      [--page ADDRESS]
// --log sends standard output and standard error, and so those of the web processes WebKit starts
// (the page's console among them), to FILE. --page opens the window at that address inside the
// application instead of its own page ("?pet=off" for the start-up benchmark's figures without the pet).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/startup.h"
#include "platform/wiping_allocators.h"
#include "shell/webkit/webkit_backend.h"

namespace {

int usage() {
  std::fputs(
      "usage: dorv-test-launcher --data-dir DIR [--connect-to HOST:PORT:ADDR:PORT]... [--cacert FILE] "
      "[--log FILE] [--page ADDRESS]\n",
      stderr);
  return 2;
}

bool redirect_output(const char* path) {
  const int file = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (file < 0) return false;
  const bool redirected = dup2(file, STDOUT_FILENO) >= 0 && dup2(file, STDERR_FILENO) >= 0;
  close(file);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return redirected;
}

}  // namespace

int main(int argc, char** argv) {
  dorv::StartupOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (flag == "--data-dir") {
      options.app_data_dir = value;
    } else if (flag == "--connect-to") {
      options.http.connect_to.emplace_back(value);
    } else if (flag == "--cacert") {
      options.http.ca_file = value;
    } else if (flag == "--page") {
      options.main_page = value;
    } else if (flag == "--log") {
      if (!redirect_output(value)) {
        std::fprintf(stderr, "dorv-test-launcher: cannot write %s\n", value);
        return 1;
      }
    } else {
      return usage();
    }
  }
  if (!options.app_data_dir) return usage();
  dorv::install_wiping_allocators();
  return dorv::run_app(
      [] {
        return dorv::shell::create_webkit_backend(
            {.allow_automation = true, .thread_check = dorv::shell::ThreadCheck::Stop});
      },
      std::move(options));
}
