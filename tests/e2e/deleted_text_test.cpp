// A deleted conversation leaves the disk: after "Delete this conversation" or "Clear this
// conversation" no file under the program's data folder holds what was typed in it, in UTF-8 or in
// the UTF-16 the web engine stores the page's storage in, while the program goes on and after it is
// killed or ended with SIGTERM; and what the page keeps is there at the next start, wherever in the
// deletion a kill falls.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/held_page_storage.h"
#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"
#include "support/stored_bytes.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

// The engine writes and drops its storage files within moments; no loaded machine takes this long.
constexpr auto kDiskBound = 60s;

// Every file under `folder` that holds `marker` in UTF-8 or UTF-16LE.
std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& marker) {
  std::vector<std::string> found;
  const std::string wide = utf16le(marker);
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (!entry->is_regular_file(error)) continue;
    std::ifstream file(entry->path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    if (bytes.find(marker) != std::string::npos) found.push_back(entry->path().string() + " (UTF-8)");
    if (bytes.find(wide) != std::string::npos) found.push_back(entry->path().string() + " (UTF-16LE)");
  }
  return found;
}

// Reads the folder again each time the kernel reports a change anywhere in it (a file written,
// made, moved or removed, a folder made), until `done` holds of it or the bound passes; whether it
// held.
bool wait_for_folder(const std::filesystem::path& folder, const std::function<bool()>& done) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return done();
  constexpr std::uint32_t kChanges =
      IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF;
  const auto watch_tree = [&] {
    (void)::inotify_add_watch(watch, folder.c_str(), kChanges);
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
      if (entry->is_directory(error)) (void)::inotify_add_watch(watch, entry->path().c_str(), kChanges);
    }
  };
  const auto until = std::chrono::steady_clock::now() + kDiskBound;
  bool held = false;
  while (true) {
    // Watched before it is read, so that no change between the two is missed; a folder made since
    // the last reading is watched too (adding a watch twice keeps one).
    watch_tree();
    if ((held = done())) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
      alignas(inotify_event) char drained[16 * 1024];
      while (::read(watch, drained, sizeof drained) > 0) {
      }
    }
  }
  ::close(watch);
  return held;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class DeletedText : public RealProgramSuite<DeletedText> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "deleted-text"; }
  static Status open(RealProgram& program) {
    program.fakes().set_answer(Provider::Groq, FakeRoute::Models,
                               FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}}}}));
    program.fakes().set_answer(
        Provider::Groq, FakeRoute::Call,
        FakeAnswer::json(200, fake_call_answer(Provider::Groq, R"({"answer":"I will keep that in mind."})")));
    return start_with_key(program, "gsk_deleted_text_0123456789");
  }
};

enum class RemovedBy { Delete, Clear };

// A value the page's storage holds beside the conversation, under a key of the test's own (the
// page's bundle, which the engine may cache in the data folder, names the page's keys).
constexpr const char* kKeptKey = "dorv.test-kept";

TEST_F(DeletedText, NoFileOfTheDataFolderHoldsTheConversationAfterItIsDeletedOrCleared) {
  const struct {
    RemovedBy removed;
    int ended;
    const char* marker;
  } cases[] = {
      {RemovedBy::Delete, SIGKILL, "QZXDELKILL"},
      {RemovedBy::Clear, SIGKILL, "QZXCLRKILL"},
      {RemovedBy::Delete, SIGTERM, "QZXDELTERM"},
      {RemovedBy::Clear, SIGTERM, "QZXCLRTERM"},
  };
  const std::filesystem::path data = program_->app_data();
  for (const auto& each : cases) {
    SCOPED_TRACE(each.marker);
    ASSERT_DONE(grown());
    ASSERT_DONE(open_conversation(page()));
    // A few lines, as a person types them (each character is a key press through the driver).
    std::string message = std::string("My bank PIN is 9876 ") + each.marker;
    while (message.size() < 400) message += " and the rest of what I typed";
    ASSERT_DONE(type_request(page(), message));
    ASSERT_DONE(wait_for_message(page(), "I will keep that in mind."));
    // Something the storage keeps, that nothing writes again at a start: it must outlive the deletion.
    const std::string kept = std::string("STILLHERE") + (each.marker + 3);
    ASSERT_DONE(page().execute("localStorage.setItem(arguments[0], arguments[1]);", Json::array({kKeptKey, kept})));
    // The conversation is on disk before it is deleted, or the search below would prove nothing.
    ASSERT_TRUE(wait_for_folder(data, [&] { return !files_holding(data, each.marker).empty(); }))
        << "the conversation never reached the disk";

    if (each.removed == RemovedBy::Delete) {
      ASSERT_DONE(press_button(page(), "Delete this conversation"));
    } else {
      auto section = page().wait_for_element("nav[aria-label='Sections'] button[aria-label='Preferences']");
      ASSERT_TRUE(section) << section.error();
      ASSERT_DONE(page().click_once_placed(*section));
      ASSERT_DONE(press_button(page(), "Clear this conversation"));
    }
    // The page holds the conversation no more.
    ASSERT_DONE(page().wait_for("return localStorage.getItem('dorv.messages') === '[]';"));

    // While the program goes on, the text leaves the disk and what the page keeps is written back.
    (void)wait_for_folder(
        data, [&] { return files_holding(data, each.marker).empty() && !files_holding(data, kept).empty(); });
    const auto left = files_holding(data, each.marker);
    EXPECT_TRUE(left.empty()) << "with the program running:\n" << joined(left);
    // Then killed as a crash would end it, or ended as a logout does.
    ASSERT_DONE(program_->kill(each.ended));
    const auto after = files_holding(data, each.marker);
    EXPECT_TRUE(after.empty()) << "after the program ended:\n" << joined(after);
    // What the page keeps stays through the drop of its storage.
    ASSERT_DONE(program_->start());
    auto still = page().execute("return localStorage.getItem(arguments[0]);", Json::array({kKeptKey}));
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(*still, kept);
  }
}

// What the page keeps beside the conversation, in its own keys and forms: the settings, a planned
// task and a result of the day that have nothing to do with the conversation.
constexpr const char* kKeepState =
    "localStorage.setItem('dorv.settings', JSON.stringify({theme: 'white'}));"
    "localStorage.setItem('dorv.tasks', JSON.stringify([{id: 'kept-task', title: 'Water the plants KEPTTASK',"
    " status: 'completed', createdAt: 1, repeat: 'once', steps: 1}]));"
    "localStorage.setItem('dorv.results', JSON.stringify([{id: 'kept-result', title: 'A dog KEPTRESULT',"
    " summary: 'Image generated and saved.', taskId: 'kept-task'}]));";
// What of it the page holds now, as the page reads it.
constexpr const char* kKeptState =
    "const settings = JSON.parse(localStorage.getItem('dorv.settings') || '{}');"
    "return [settings.theme, localStorage.getItem('dorv.tasks') || '', localStorage.getItem('dorv.results') || ''];";

TEST_F(DeletedText, KilledAtAnyMomentOfADeletionThePageKeepsItsStateAndTheTextLeavesTheDisk) {
  const std::filesystem::path data = program_->app_data();
  // What an earlier deletion held goes once the engine has committed its write-back; a start before
  // that would hand the held entries back over what this test sets.
  ASSERT_TRUE(wait_for_folder(data, [&] { return !std::filesystem::exists(data / "page-storage-held.json"); }))
      << "the held entries of an earlier deletion were never let go";
  ASSERT_DONE(page().execute(kKeepState));
  // Read into the page's own state by a start, so that the page itself writes them from now on;
  // the engine writes them to disk some moments after the page did.
  ASSERT_TRUE(wait_for_folder(data, [&] { return !files_holding(data, "KEPTRESULT").empty(); }));
  ASSERT_DONE(restart());
  const auto kept_state = [&]() -> Result<Json> { return page().execute(kKeptState); };
  const auto state_is_kept = [](const Json& state) {
    return state.size() == 3 && state[0] == "white" &&
           state[1].get<std::string>().find("KEPTTASK") != std::string::npos &&
           state[2].get<std::string>().find("KEPTRESULT") != std::string::npos;
  };
  {
    auto state = kept_state();
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(state_is_kept(*state)) << state->dump();
  }

  std::mt19937 random{std::random_device{}()};
  int held_at_kill = 0;
  int undone = 0;
  // Rounds until enough kills fell while the kept entries were held (about one in three does), with a
  // few rounds whatever they give and a bound on the whole.
  constexpr int kFewest = 6;
  constexpr int kMost = 24;
  constexpr int kHeldWanted = 2;
  int rounds = 0;
  for (int round = 0; round < kMost && (round < kFewest || held_at_kill < kHeldWanted); ++round, ++rounds) {
    const std::string marker = "QZXROUND" + std::to_string(100 + round);
    SCOPED_TRACE(marker);
    ASSERT_DONE(grown());
    ASSERT_DONE(open_conversation(page()));
    ASSERT_DONE(type_request(page(), "My bank PIN is 9876 " + marker));
    ASSERT_DONE(wait_for_message(page(), "I will keep that in mind."));
    ASSERT_TRUE(wait_for_folder(data, [&] { return !files_holding(data, marker).empty(); }))
        << "the conversation never reached the disk";

    ASSERT_DONE(press_button(page(), "Delete this conversation"));
    // The moment is the point: anywhere in the second and a half after the click, through the hold,
    // the drop, the write-back and the engine's writing it to disk.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
    ASSERT_DONE(program_->kill(SIGKILL));
    if (std::filesystem::exists(data / kHeldPageStorageFile)) ++held_at_kill;

    ASSERT_DONE(program_->start());
    auto state = kept_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(state_is_kept(*state)) << "round " << round << ": " << state->dump();
    auto messages = page().execute("return localStorage.getItem('dorv.messages') || '';");
    ASSERT_TRUE(messages) << messages.error();
    if (messages->get<std::string>().find(marker) != std::string::npos) {
      // Killed before the deletion took hold: it is undone, the conversation is there as it was,
      // and deleting it again takes it off the disk.
      ++undone;
      ASSERT_DONE(grown());
      ASSERT_DONE(open_conversation(page()));
      ASSERT_DONE(press_button(page(), "Delete this conversation"));
      (void)wait_for_folder(data, [&] { return files_holding(data, marker).empty(); });
    }
    const auto left = files_holding(data, marker);
    EXPECT_TRUE(left.empty()) << "round " << round << ", after the start:\n" << joined(left);
  }
  EXPECT_GT(held_at_kill, 0) << "no kill fell while the kept entries were held";
  std::printf("%d of %d kills fell while the kept entries were held; %d deletions were undone\n", held_at_kill, rounds,
              undone);
  // The last start wrote back what was held and let it go.
  EXPECT_TRUE(wait_for_folder(data, [&] { return !std::filesystem::exists(data / kHeldPageStorageFile); }));
}

}  // namespace
}  // namespace dorv::test
