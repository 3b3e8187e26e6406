// dorv-harness: the whole program on the headless shell, driven by JSON lines.
//   dorv-harness --data-dir DIR [--connect-to HOST:PORT:ADDR:PORT]... [--cacert FILE] [--shortcut-held]
// Reads {"id":N,"cmd":"name","args":{...}} lines (and {"shortcut":"pressed"|"released"} to press the
// stop shortcut) and writes {"id":N,"ok":VALUE} or {"id":N,"err":"message"} for each answer and
// {"event":"name","payload":VALUE} for each event, in the order they happen. At the end of input it
// waits for every open call, then exits 0. SIGTERM, SIGINT and SIGHUP end it as exit_app does.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "app/startup.h"
#include "common/message_json.h"
#include "common/result.h"
#include "config/app_context.h"
#include "embedded_assets.h"
#include "platform/wiping_allocators.h"
#include "shell/headless/headless_backend.h"

using namespace dorv;

namespace {

void write_line(const Json& line) {
  const std::string text = to_json_text(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Standard input, line by line, read in large blocks and searched for line ends only where new
// bytes arrived: a line of any length takes time in proportion to its length.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line end; false at the end of input (a last line without a line
  // end still counts).
  bool next(std::string& line) {
    for (;;) {
      if (const void* end = std::memchr(buffer_.data() + searched_, '\n', buffer_.size() - searched_)) {
        const std::size_t at = static_cast<const char*>(end) - buffer_.data();
        line.assign(buffer_, start_, at - start_);
        start_ = searched_ = at + 1;
        return true;
      }
      searched_ = buffer_.size();
      if (ended_) {
        if (start_ >= buffer_.size()) return false;
        line.assign(buffer_, start_);
        start_ = searched_ = buffer_.size();
        return true;
      }
      // What was handed out already goes; the line being read stays at the front.
      if (start_ > 0) {
        buffer_.erase(0, start_);
        searched_ -= start_;
        start_ = 0;
      }
      const std::size_t had = buffer_.size();
      buffer_.resize(had + kBlock);
      ssize_t got;
      do got = ::read(fd_, buffer_.data() + had, kBlock);
      while (got < 0 && errno == EINTR);
      buffer_.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
      if (got <= 0) ended_ = true;
    }
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;     // where the current line starts
  std::size_t searched_ = 0;  // bytes before this hold no line end of the current line
  bool ended_ = false;
};

int usage() {
  std::fputs(
      "usage: dorv-harness --data-dir DIR [--connect-to HOST:PORT:ADDR:PORT]... [--cacert FILE] "
      "[--shortcut-held]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  install_wiping_allocators();
  StartupOptions options;
  bool shortcut_held = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--shortcut-held") {
      shortcut_held = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    if (flag == "--data-dir") {
      options.app_data_dir = argv[++i];
    } else if (flag == "--connect-to") {
      options.http.connect_to.emplace_back(argv[++i]);
    } else if (flag == "--cacert") {
      options.http.ca_file = argv[++i];
    } else {
      return usage();
    }
  }
  if (!options.app_data_dir) return usage();

  auto backend_owner = std::make_unique<shell::HeadlessBackend>();
  shell::HeadlessBackend* backend = backend_owner.get();
  backend->headless_shortcuts().set_held_by_other_program(shortcut_held);
  // SIGTERM, SIGINT and SIGHUP end the harness as "Quit Dorv" does, as they end the program.
  backend->quit_on_signals();
  shell::Builder builder;
  configure_builder(builder, options);
  auto context = config::generate_context(config::embedded_assets());
  if (!context) {
    std::fprintf(stderr, "dorv-harness: %s\n", context.error().c_str());
    return 1;
  }
  auto built = builder.build(std::move(*context), std::move(backend_owner));
  if (!built) {
    std::fprintf(stderr, "dorv-harness: %s\n", built.error().c_str());
    return 1;
  }
  shell::App& app = **built;
  backend->on_event([](const shell::HeadlessBackend::DeliveredEvent& event) {
    write_line(Json{{"event", event.event}, {"payload", event.payload}});
  });

  // Both counters are touched on the main thread only.
  int open_calls = 0;
  bool input_ended = false;
  auto finish_if_done = [&] {
    // Events and answers still queued are written before the loop ends.
    if (input_ended && open_calls == 0) backend->quit_when_idle(0);
  };

  // The page listens to the program's events, as the front-end does once it has loaded.
  std::int64_t handler = 1;
  for (const char* event : {"dorv-stopped", "dorv-progress", "dorv-route"}) {
    app.invoke(shell::InvokeMessage{"shell:event.listen", Json{{"event", event}, {"handler", handler++}},
                                    shell::WebviewRef{"main"}},
               [](bool, const Json&) {});
  }

  std::thread reader([&] {
    LineReader input(STDIN_FILENO);
    std::string line;
    while (input.next(line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // Read here, off the main thread; only the value travels to it.
      auto parsed = std::make_shared<Fallible<Json, MessageRefusal>>(parse_message_json(line));
      line.clear();
      app.post_to_main([&app, backend, &open_calls, &finish_if_done, parsed] {
        if (!*parsed) {
          const MessageRefusal& refusal = parsed->error();
          std::string message = refusal.reason == MessageRefusal::Reason::NotJson
                                    ? "The harness expects {\"id\":N,\"cmd\":\"name\",\"args\":{...}}"
                                    : refusal_message(refusal);
          // Through the queue like every answer, so the lines keep the order of the input.
          app.post_to_main([id = refusal.id, message = std::move(message)] {
            write_line(Json{{"id", id}, {"err", message}});
          });
          return;
        }
        Json& request = **parsed;
        Json id = nullptr;
        if (request.is_object() && request.contains("id")) id = request["id"];
        if (request.is_object() && request.contains("shortcut")) {
          const Json& state = request["shortcut"];
          backend->press_shortcut(kStopShortcut,
                                  state == "released" ? shell::ShortcutState::Released : shell::ShortcutState::Pressed);
          return;
        }
        if (!request.is_object() || !request["cmd"].is_string()) {
          app.post_to_main([id] {
            write_line(Json{{"id", id}, {"err", "The harness expects {\"id\":N,\"cmd\":\"name\",\"args\":{...}}"}});
          });
          return;
        }
        ++open_calls;
        Json args = Json::object();
        if (auto found = request.find("args"); found != request.end()) args = std::move(*found);
        app.invoke(shell::InvokeMessage{request["cmd"].get<std::string>(), std::move(args), shell::WebviewRef{"main"}},
                   [id, &open_calls, &finish_if_done](bool ok, const Json& value) {
                     write_line(Json{{"id", id}, {ok ? "ok" : "err", value}});
                     --open_calls;
                     finish_if_done();
                   });
      });
    }
    app.post_to_main([&] {
      input_ended = true;
      finish_if_done();
    });
  });
  reader.detach();
  const int code = app.run();
  std::fflush(stdout);
  // The reader may still be blocked on standard input; the process ends without waiting for it.
  std::_Exit(code);
}
