// One `ask` through the whole program (the command, the ask flow, the router with its database
// reads and writes, the key read from the session's Secret Service, the model call over HTTPS)
// beside a bare libcurl POST of the same body with the same headers to the same loopback fake.
// Everything trusts the same CA bundle: the system's bundle with the test authority appended, so
// that building a trust store costs what it costs with the system's authorities. Each model call
// opens a connection of its own, and so does every bare POST.
//
// Two floors:
// - libcurl at its best for a fresh connection: one easy handle kept between rounds (its TLS
//   sessions and its trust store with it) and the CA folder cleared;
// - libcurl as a bare program uses it: a new easy handle per POST with curl's defaults, which on
//   Debian include a CA folder beside the bundle, so the trust store is built for every POST.
// Beside them two stages measured on their own: the program's HTTP client sending the same
// request, and one key read from the Secret Service.
//
// The sides take turns within each round, each one first in its own share of the rounds; the
// machine is shared, so the ratios of one run are the figures to read. Run it inside
// scripts/desktop-session.sh, which gives it a session bus with an unlocked keyring.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bare_post.h"
#include "harness.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "platform/wiping_allocators.h"
#include "spread.h"
#include "support/fake_providers.h"
#include "support/temp_folder.h"
#include "support/test_tls.h"

namespace {

using namespace dorv;
using bench::BarePost;
using bench::CaFolder;
using bench::Spread;
using bench::spread;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kModel = "llama-3.3-70b-versatile";
constexpr const char* kGoal = "(goal: ratio at most 1.2x)";

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string system_bundle_path() {
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  if (version != nullptr && version->age >= CURLVERSION_SEVENTH && version->cainfo != nullptr) return version->cainfo;
  return "/etc/ssl/certs/ca-certificates.crt";
}

// One measured side: what it runs, and its times in milliseconds, one per round.
struct Side {
  const char* name;
  std::function<bool()> run;
  std::vector<double> times = {};
};

void print_row(const char* what, const Side& side, const Side* floor, const char* goal) {
  const Spread own = spread(side.times);
  if (floor == nullptr) {
    std::printf("%-34s %6.1f %6.1f %6.1f ms\n", what, own.min, own.median, own.max);
    return;
  }
  std::vector<double> ratio;
  for (std::size_t i = 0; i < side.times.size(); ++i) ratio.push_back(side.times[i] / floor->times[i]);
  const Spread base = spread(floor->times);
  const Spread times = spread(ratio);
  std::printf("%-34s %6.1f %6.1f %6.1f   %6.1f %6.1f %6.1f ms   %5.2fx %5.2fx %5.2fx  %s\n", what, own.min, own.median,
              own.max, base.min, base.median, base.max, times.min, times.median, times.max, goal);
}

int fail(const char* what) {
  std::fprintf(stderr, "ask: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does, before anything here uses OpenSSL or curl.
  install_wiping_allocators();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  // How long the fake takes to answer a model call, as a provider does: what the program adds then
  // counts against a call of that length.
  const std::chrono::milliseconds answer_delay(argc > 2 ? std::max(0, std::atoi(argv[2])) : 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return fail("no D-Bus session bus; run it inside scripts/desktop-session.sh");

  test::TestTls tls{test::FakeProviders::tls_names()};
  test::FakeProviders fakes{tls};
  fakes.set_answer(Provider::Groq, test::FakeRoute::Models,
                   test::FakeAnswer::json(200, {{"data", {{{"id", kModel}}}}}));
  fakes.set_answer(Provider::Groq, test::FakeRoute::Call,
                   test::FakeAnswer::json(200, test::fake_call_answer(Provider::Groq, "OK")).after(answer_delay));
  test::TempFolder folder{"dorv-ask-bench"};

  const std::string system_bundle = system_bundle_path();
  const std::optional<std::string> system_authorities = read_file(system_bundle);
  if (!system_authorities) return fail("cannot read the system CA bundle");
  const std::string bundle = (folder / "bundle.pem").string();
  std::ofstream(bundle, std::ios::binary) << *system_authorities << '\n' << tls.ca_certificate_pem();

  StartupOptions options = testing::with_data_dir(folder / "data");
  options.http.connect_to = fakes.client_options().connect_to;
  options.http.ca_file = bundle;
  testing::HarnessApp harness(options);
  if (!harness.start()) return fail("the program's set-up failed");
  const auto connected =
      harness.call("connect_key", {{"key", "gsk_bench0123456789abcdef0123456789abcd"}, {"nickname", ""}});
  if (!connected.ok || connected.value.size() != 1) return fail("connecting the key failed");
  const std::string connection = connected.value[0]["id"];
  const Json ask_arguments = {{"taskId", "bench"},
                              {"text", "Summarise the plan for tomorrow in two lines."},
                              {"connectionId", connection},
                              {"model", kModel},
                              {"screen", false}};
  auto ask = [&] {
    const auto answer = harness.call("ask", ask_arguments);
    return answer.ok && answer.value["text"] == "OK";
  };
  if (!ask()) return fail("the first ask failed");

  // The request exactly as the ask sent it.
  const auto calls = fakes.requests(Provider::Groq, test::FakeRoute::Call);
  if (calls.empty()) return fail("the fake saw no call");
  const test::FakeProviderRequest& call = calls.back();
  BarePost kept(call, options.http.connect_to, bundle, CaFolder::Cleared);
  HttpRequest request(HttpMethod::Post,
                      "https://" + std::string(test::FakeProviders::host(Provider::Groq)) + call.path);
  request.add_sensitive_header("Authorization", call.header("Authorization").value_or(""));
  request.set_body(std::vector<std::uint8_t>(call.body.begin(), call.body.end()), "application/json");
  const std::shared_ptr<HttpClient> http = harness.runtime()->http;
  const std::shared_ptr<CredentialStore> credentials = harness.runtime()->credentials;

  std::vector<Side> sides = {
      {"ask", ask},
      {"kept", [&] { return kept.send(); }},
      {"defaults", [&] { return BarePost(call, options.http.connect_to, bundle, CaFolder::CurlDefault).send(); }},
      {"client", [&] { return http->send(request).has_value(); }},
      {"key", [&] { return credentials->read(connection, credential_service::kCompanion).has_value(); }},
      // The two saved sign-ins the prompt names (none saved here, as for most users): read one
      // after the other, and together in one round trip.
      {"sign-ins one by one",
       [&] {
         for (const std::string_view provider : {"x", "youtube"}) {
           if (credentials->read(provider, credential_service::kOAuth).error() != CredentialFault::NotFound)
             return false;
         }
         return true;
       }},
      {"sign-ins together",
       [&] {
         const std::vector<std::string_view> providers = {"x", "youtube"};
         for (const auto& read : credentials->read_each(providers, credential_service::kOAuth)) {
           if (read.error() != CredentialFault::NotFound) return false;
         }
         return true;
       }},
  };
  for (Side& side : sides) {
    if (!side.run()) return fail(side.name);  // and warm
  }
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < sides.size(); ++turn) {
      Side& side = sides[(turn + static_cast<std::size_t>(round)) % sides.size()];
      const auto start = SteadyClock::now();
      if (!side.run()) return fail(side.name);
      side.times.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    }
  }

  std::printf(
      "request: one ask beside a bare libcurl POST of the same body to the same fake (answering after %lld ms),\n"
      "         %d rounds in turns,\n",
      static_cast<long long>(answer_delay.count()), rounds);
  std::printf("         everything trusting %s with the test authority appended\n", system_bundle.c_str());
  std::printf("%-34s %-20s   %-23s   %s\n", "", "min/median/max", "floor min/median/max", "ratio min/median/max");
  print_row("one ask / POST, trust store kept", sides[0], &sides[1], kGoal);
  print_row("one ask / POST, libcurl defaults", sides[0], &sides[2], kGoal);
  print_row("client send / POST, store kept", sides[3], &sides[1], "");
  print_row("key read from the Secret Service", sides[4], nullptr, "");
  print_row("sign-ins read one by one", sides[5], nullptr, "");
  print_row("sign-ins read together", sides[6], &sides[5], "");
  return 0;
}
