// Secrets in the real program's memory: a key connected in the panel and removed again, and a bot
// token connected, used (a chat discovery, a post) and disconnected through the page's bridge. The
// program's process is searched through /proc/PID/mem for any run of nine bytes of the secret (as
// text and as UTF-16) twice: while the secret is in use, once the commands that took it have
// answered, and once it is gone. The program's own memory (everything it allocates, through malloc
// and its operator new) must hold none either time: a command wipes what it held when it ends, not
// when the secret is removed. WebKit's own heap in the same process keeps what the page posted, and
// the web engine's page process keeps what the page held; neither is the program's to clear, and
// both are reported, with what surrounds each copy in the program's process. The network process,
// which the shipped program cannot close, must hold none.
//
// The secrets never travel through the WebDriver channel in the clear: that channel runs through
// the program's process too (the automation session), and a copy it left would be the test's own.
// The page gets each secret masked and unmasks it itself, so it reaches the program only the way a
// pasted key does: through the bridge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "e2e/real_program_suite.h"
#include "support/memory_scan.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr int kMask = 0x5A;

std::string random_secret(std::string_view lead, std::size_t length, std::string_view alphabet) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::string secret;
  secret.reserve(length);
  secret.append(lead);
  while (secret.size() < length) secret.push_back(alphabet[random() % alphabet.size()]);
  return secret;
}

// What the page is handed: each byte of the secret masked, as numbers.
Json masked(std::string_view secret) {
  Json bytes = Json::array();
  for (char c : secret) bytes.push_back(static_cast<unsigned char>(c) ^ kMask);
  return bytes;
}

// The page's side of masked(): the script text that makes the secret from `arguments[0]`.
const std::string kUnmask = "String.fromCharCode(...arguments[0].map((c) => c ^ " + std::to_string(kMask) + "))";

MaskedRuns runs_of(std::string_view secret) {
  MaskedRuns runs;
  runs.add(secret);
  runs.add_utf16(secret);
  return runs;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The web engine's helper processes that `parent` started, by their short names (the kernel's, cut
// at 15 characters: "WebKitWebProces", "WebKitNetworkPr").
std::vector<std::pair<pid_t, std::string>> engine_processes(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // pid (comm) state ppid …: the name may hold spaces, so read from its closing parenthesis on.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    if (comm.starts_with("WebKit")) found.emplace_back(static_cast<pid_t>(std::stoi(name)), comm);
  }
  return found;
}

class SecretMemory : public RealProgramSuite<SecretMemory> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "secret-memory"; }
  static Status open(RealProgram& program) {
    program.fakes().set_answer(Provider::Groq, FakeRoute::Models,
                               FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}}}}));
    // One group has written to the bot, so discovery finds a chat.
    program.bots().set_answer(
        BotService::Telegram, "getUpdates",
        BotAnswer::ok(Json::array(
            {{{"update_id", 1}, {"message", {{"chat", {{"id", -1001}, {"title", "Team"}, {"type", "group"}}}}}}})));
    return program.start();
  }

 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // The program is then built without its clearing operator delete: the sanitizer keeps its own
    // and holds freed blocks in quarantine, so what they held is still there to be found.
    GTEST_SKIP() << "a sanitizer build keeps the sanitizer's own operator delete and its quarantine";
#endif
    RealProgramSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto window = program_->window();
    ASSERT_TRUE(window && window->pid > 0) << "the program's window does not name its process";
    pid_ = window->pid;
    // Reading another process's memory takes the right to trace it.
    const int memory = ::open(("/proc/" + std::to_string(pid_) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) GTEST_SKIP() << "the program's memory cannot be read here: " << std::strerror(errno);
    ::close(memory);
    // The search does see the program's memory: the address of its page is there.
    ASSERT_FALSE(search_memory(pid_, runs_of("dorv://localhost/index.html")).empty());
  }

  // Searches the program's own memory (which must hold nothing) and reports the rest of its process
  // and the web engine's processes.
  void expect_no_copy_in_the_program(std::string_view secret, std::string_view what) {
    const MaskedRuns runs = runs_of(secret);
    std::vector<Finding> own;
    std::vector<Finding> others;
    for (const Finding& finding : search_memory(pid_, runs)) {
      (in_malloc_memory(pid_, finding) ? own : others).push_back(finding);
    }
    EXPECT_TRUE(own.empty()) << own.size() << " copies of the " << what << " in the program's own memory:\n"
                             << describe(pid_, own, runs);
    RecordProperty("copies of the " + std::string(what) + " in WebKit's own heap of the program's process",
                   static_cast<int>(others.size()));
    std::cout << "[ report   ] the program's process holds " << others.size() << " copies of the " << what
              << " outside its own memory (WebKit's heap)\n"
              << describe(pid_, others, runs);
    bool network_searched = false;
    for (const auto& [pid, name] : engine_processes(pid_)) {
      const std::size_t copies = search_memory(pid, runs).size();
      RecordProperty(name + " copies of the " + std::string(what), static_cast<int>(copies));
      std::cout << "[ report   ] " << name << " (" << pid << ") holds " << copies << " copies of the " << what << "\n";
      // WebKit loads no extension into its network process, which so stays open to the user's
      // other processes in the shipped program too: it must never be handed a secret. The program
      // makes the requests that carry one, and the page hands it over through the bridge alone.
      if (name.starts_with("WebKitNetwork")) {
        network_searched = true;
        EXPECT_EQ(copies, 0u) << "the web engine's network process holds the " << what;
      }
    }
    EXPECT_TRUE(network_searched) << "the web engine's network process was not found among the program's";
  }

  static Status open_keys() {
    auto sized = page().wait_for("return innerWidth >= 900 && innerHeight >= 800;");
    if (!sized) return failure("the window never took the full panel's size");
    auto section = page().wait_for_element("nav button[aria-label='Connections']");
    if (!section) return failure(section.error());
    TRY(page().click(*section));
    auto field = page().wait_for_element("#api-key");
    if (!field) return failure(field.error());
    return {};
  }

  pid_t pid_ = 0;
};

TEST_F(SecretMemory, AKeyConnectedAndRemovedInThePanelLeavesNoCopyInTheProgram) {
  const std::string key = random_secret("gsk_", 40, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  ASSERT_TRUE(open_keys()) << open_keys().error();
  // As a paste: the field's value set at once and its input event fired.
  auto pasted = page().execute(R"JS(
    const field = document.getElementById('api-key');
    field.focus();
    field.value = )JS" + kUnmask + R"JS(;
    field.dispatchEvent(new Event('input', {bubbles: true}));
    return true;
  )JS",
                               Json::array({masked(key)}));
  ASSERT_TRUE(pasted) << pasted.error();
  auto connect = page().wait_for_element("form.connect-form button[type='submit']:not([disabled])");
  ASSERT_TRUE(connect) << connect.error();
  ASSERT_TRUE(page().click(*connect));
  auto turned = page().wait_for(
      "return document.querySelector(\"nav button[aria-current='page']\")?.ariaLabel === 'Conversation';");
  ASSERT_TRUE(turned) << turned.error() << "\n" << program_->log();
  ASSERT_EQ(program_->fakes().requests(Provider::Groq, FakeRoute::Models).size(), 1u);
  // Connected and in use: the command has answered, the key is in the keyring and nowhere else.
  expect_no_copy_in_the_program(key, "key once connected");

  ASSERT_TRUE(open_keys()) << open_keys().error();
  auto remove = page().wait_for_element("article.connection button[aria-label='Remove connection']");
  ASSERT_TRUE(remove) << remove.error();
  ASSERT_TRUE(page().click(*remove));
  auto gone = page().wait_for("return document.querySelectorAll('article.connection').length === 0;");
  ASSERT_TRUE(gone) << "the connection stayed on the screen";

  expect_no_copy_in_the_program(key, "key");
}

TEST_F(SecretMemory, ABotTokenConnectedUsedAndDisconnectedLeavesNoCopyInTheProgram) {
  const std::string token =
      random_secret("7001:", 46, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");
  // The page's own commands, through the bridge; the token is made in the page and handed over
  // once, to connect. Discovery and publishing read it from the keyring.
  const std::string call = R"JS(
    const call = (cmd, args) => window.__DORV_SHELL__.invoke(cmd, args).then((ok) => ({ok}), (err) => ({err: String(err)}));
  )JS";
  auto connected = page().execute(call + R"JS(
    const token = )JS" + kUnmask + R"JS(;
    const connected = await call('connect_social', {service: 'telegram', token});
    if (!connected.ok) return {step: 'connect', ...connected};
    const id = connected.ok[connected.ok.length - 1].id;
    const discovered = await call('discover_bot_chats', {id});
    if (!discovered.ok) return {step: 'discover', ...discovered};
    return {id, chats: discovered.ok.length};
  )JS",
                                  Json::array({masked(token)}));
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(connected->contains("id")) << *connected << "\n" << program_->log();
  ASSERT_EQ(connected->at("chats"), 1) << *connected;
  // Connected and in use: both commands have answered.
  expect_no_copy_in_the_program(token, "bot token once connected and used");

  auto used = page().execute(call + R"JS(
    const id = arguments[0];
    const published = await call('social_publish', {id, target: '-1001', text: 'hello', imagePath: null});
    if (!published.ok) return {step: 'publish', ...published};
    const left = await call('disconnect_social', {id});
    if (!left.ok) return {step: 'disconnect', ...left};
    return {remaining: left.ok.length};
  )JS",
                             Json::array({connected->at("id")}));
  ASSERT_TRUE(used) << used.error();
  ASSERT_EQ(*used, Json({{"remaining", 0}})) << program_->log();
  const auto methods = program_->bots().methods();
  ASSERT_EQ(methods, (std::vector<std::string>{"getMe", "getUpdates", "sendMessage"}));

  expect_no_copy_in_the_program(token, "bot token");
}

}  // namespace
}  // namespace dorv::test
