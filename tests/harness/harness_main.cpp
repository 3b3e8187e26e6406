// dorv-harness: the whole program on the headless shell, driven by JSON lines.
//   dorv-harness --data-dir DIR [--connect-to HOST:PORT:ADDR:PORT]... [--cacert FILE] [--shortcut-held]
// Reads {"id":N,"cmd":"name","args":{...}} lines (and {"shortcut":"pressed"|"released"} to press the
// stop shortcut) and writes {"id":N,"ok":VALUE} or {"id":N,"err":"message"} for each answer and
// {"event":"name","payload":VALUE} for each event, in the order they happen. At the end of input it
// waits for every open call, then exits 0.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "app/startup.h"
#include "config/app_context.h"
#include "embedded_assets.h"
#include "shell/headless/headless_backend.h"

using namespace dorv;

namespace {

void write_line(const Json& line) {
  const std::string text = to_json_text(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int usage() {
  std::fputs("usage: dorv-harness --data-dir DIR [--connect-to HOST:PORT:ADDR:PORT]... [--cacert FILE] "
             "[--shortcut-held]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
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
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      app.post_to_main([&app, backend, &open_calls, &finish_if_done, line] {
        auto parsed = parse_json(line);
        Json id = nullptr;
        if (parsed && parsed->is_object() && parsed->contains("id")) id = (*parsed)["id"];
        if (parsed && parsed->is_object() && parsed->contains("shortcut")) {
          const Json& state = (*parsed)["shortcut"];
          backend->press_shortcut(kStopShortcut,
                                  state == "released" ? shell::ShortcutState::Released : shell::ShortcutState::Pressed);
          return;
        }
        if (!parsed || !parsed->is_object() || !(*parsed)["cmd"].is_string()) {
          // Through the queue like every answer, so the lines keep the order of the input.
          app.post_to_main([id] {
            write_line(Json{{"id", id}, {"err", "The harness expects {\"id\":N,\"cmd\":\"name\",\"args\":{...}}"}});
          });
          return;
        }
        ++open_calls;
        Json args = parsed->contains("args") ? (*parsed)["args"] : Json::object();
        app.invoke(shell::InvokeMessage{(*parsed)["cmd"].get<std::string>(), std::move(args), shell::WebviewRef{"main"}},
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
