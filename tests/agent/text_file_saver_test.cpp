#include "agent/text_file_saver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/folder_watch.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

constexpr const char* kBadTextFile =
    "Use a plain .txt filename and text under 200 KB; paths and reserved names are not allowed.";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string proof(const std::filesystem::path& path, std::size_t bytes) {
  return "\nVERIFIED: " + path.string() + " (" + std::to_string(bytes) + " bytes); contents read back and matched.";
}

// A Downloads folder of the test's own, a recording handler in place of the desktop's, and the
// events the save sends.
class TextFileSaverTest : public ::testing::Test {
 protected:
  TextFileSaverTest() {
    std::filesystem::create_directory(downloads_);
    saving_.downloads_folder = [this] { return std::optional(downloads_); };
    saving_.emit = [this](std::string_view event, const Json& payload) {
      events_.push_back(std::string(event) + " " + to_json_text(payload));
    };
    saving_.open_file = [this](std::string_view address) -> Status {
      opened_.emplace_back(address);
      if (!handler_installed_) return failure("No default application could open the address");
      return {};
    };
  }

  std::vector<std::string> files_in_downloads() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(downloads_)) names.push_back(entry.path().filename());
    return names;
  }

  // The one file in Downloads (the save's own, while it is written).
  std::filesystem::path the_only_file() const {
    const auto names = files_in_downloads();
    return names.size() == 1 ? downloads_ / names.front() : std::filesystem::path();
  }

  test::TempFolder home_{"dorv-text-file"};
  std::filesystem::path downloads_ = home_ / "Downloads";
  PausedDesktopTask task_ = new_desktop_task(
      DesktopTaskStart{.task_id = "task-3", .goal = "", .connection_id = "", .model = "m"}, TaskMoment::now());
  TextFileSaving saving_;
  std::vector<std::string> events_;
  std::vector<std::string> opened_;
  bool handler_installed_ = true;
};

TEST_F(TextFileSaverTest, WritesANewFileProvesItAndOpensItThroughTheHandler) {
  ASSERT_TRUE(save_text_file(saving_, task_, "notes.txt", "hello, world"));
  const std::filesystem::path saved = downloads_ / "notes.txt";
  EXPECT_EQ(read_file(saved), "hello, world");
  EXPECT_EQ(task_.verified, std::vector<std::string>{proof(saved, 12)});
  EXPECT_EQ(task_.history, std::vector<std::string>{proof(saved, 12)});
  EXPECT_EQ(opened_, std::vector<std::string>{"file://" + saved.string()});
  EXPECT_EQ(
      events_,
      std::vector<std::string>{
          R"(dorv-progress {"taskId":"task-3","step":0,"phase":"acting","text":"Saving and verifying the requested text file","model":"m"})"});
}

TEST_F(TextFileSaverTest, TheHandlerGetsAnEscapedFileAddress) {
  ASSERT_TRUE(save_text_file(saving_, task_, "my notes \u06CC.txt", "x"));
  EXPECT_EQ(opened_, std::vector<std::string>{"file://" + downloads_.string() + "/my%20notes%20%DB%8C.txt"});
}

TEST_F(TextFileSaverTest, AnEmptyTextMakesAnEmptyFile) {
  ASSERT_TRUE(save_text_file(saving_, task_, "empty.txt", ""));
  EXPECT_EQ(std::filesystem::file_size(downloads_ / "empty.txt"), 0u);
  EXPECT_EQ(task_.verified, std::vector<std::string>{proof(downloads_ / "empty.txt", 0)});
}

TEST_F(TextFileSaverTest, ASecondSaveOfTheSameNameNeverOverwrites) {
  ASSERT_TRUE(save_text_file(saving_, task_, "notes.txt", "first"));
  const auto history = task_.history;
  const Status second = save_text_file(saving_, task_, "notes.txt", "second, longer text");
  EXPECT_EQ(second.error(), kFileExistsMessage);
  EXPECT_EQ(read_file(downloads_ / "notes.txt"), "first");
  EXPECT_EQ(task_.history, history);
  EXPECT_EQ(task_.verified.size(), 1u);
}

TEST_F(TextFileSaverTest, ALinkOfThatNameIsNeitherFollowedNorReplaced) {
  const std::filesystem::path elsewhere = home_ / "elsewhere.txt";
  std::filesystem::create_symlink(elsewhere, downloads_ / "notes.txt");  // dangling
  EXPECT_EQ(save_text_file(saving_, task_, "notes.txt", "text").error(), kFileExistsMessage);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_TRUE(std::filesystem::is_symlink(downloads_ / "notes.txt"));
}

TEST_F(TextFileSaverTest, WithoutAHandlerForTextTheEditorShowsTheFile) {
  // The desktop's handler first; the editor only when there is none, and then with the same address.
  const std::string address = "file://" + (downloads_ / "notes.txt").string();
  const struct {
    const char* what;
    bool handler, editor;
    std::vector<std::string> shown_by;
    bool noted;
  } cases[] = {
      {"a handler", true, true, {"handler " + address}, false},
      {"no handler, an editor", false, true, {"handler " + address, "editor " + address}, false},
      {"neither", false, false, {"handler " + address, "editor " + address}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(downloads_ / "notes.txt");
    task_.history.clear();
    std::vector<std::string> shown_by;
    saving_.open_file = [&](std::string_view uri) -> Status {
      shown_by.push_back("handler " + std::string(uri));
      if (!c.handler) return failure("No default application could open the address");
      return {};
    };
    saving_.open_in_editor = [&](std::string_view uri) {
      shown_by.push_back("editor " + std::string(uri));
      return c.editor;
    };
    ASSERT_TRUE(save_text_file(saving_, task_, "notes.txt", "text"));
    EXPECT_EQ(shown_by, c.shown_by);
    EXPECT_EQ(task_.history.size(), c.noted ? 2u : 1u);
  }
}

TEST_F(TextFileSaverTest, WithoutAHandlerForTextTheSaveStillCountsAndSaysSo) {
  handler_installed_ = false;
  ASSERT_TRUE(save_text_file(saving_, task_, "notes.txt", "text"));
  const std::filesystem::path saved = downloads_ / "notes.txt";
  EXPECT_EQ(read_file(saved), "text");
  EXPECT_EQ(task_.verified, std::vector<std::string>{proof(saved, 4)});
  EXPECT_EQ(task_.history, (std::vector<std::string>{proof(saved, 4), "File saved, but Notepad could not be opened"}));
}

TEST_F(TextFileSaverTest, RefusalsLeaveNoFileAndNoRecord) {
  struct Case {
    const char* name;
    std::string file_name;
    std::function<void()> arrange;
    const char* message;
    bool progress_sent;
  };
  const Case cases[] = {
      {"Downloads cannot be told", "notes.txt",
       [this] { saving_.downloads_folder = [] { return std::optional<std::filesystem::path>(); }; },
       "Downloads unavailable", false},
      {"Downloads is missing", "notes.txt", [this] { std::filesystem::remove(downloads_); },
       "Downloads folder is unavailable", true},
      {"a folder in the name", "../notes.txt", [] {}, kBadTextFile, true},
      {"not a text file", "notes.doc", [] {}, kBadTextFile, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove_all(downloads_);
    std::filesystem::create_directory(downloads_);
    saving_.downloads_folder = [this] { return std::optional(downloads_); };
    events_.clear();
    test.arrange();
    EXPECT_EQ(save_text_file(saving_, task_, test.file_name, "text").error(), test.message);
    EXPECT_EQ(!events_.empty(), test.progress_sent);
    if (std::filesystem::exists(downloads_)) {
      EXPECT_TRUE(files_in_downloads().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(home_ / "notes.txt"));
    EXPECT_TRUE(task_.history.empty());
    EXPECT_TRUE(task_.verified.empty());
    EXPECT_TRUE(opened_.empty());
  }
}

// The task's guard is asked at every boundary: before anything, after the name check, after the
// file is created and after it is written and flushed. A stop at any of them ends the save with the
// guard's message and leaves no file, also when it came between writing and verifying.
TEST_F(TextFileSaverTest, AStopAtAnyBoundaryLeavesNoFileBehind) {
  for (int stop_at = 1; stop_at <= 4; ++stop_at) {
    SCOPED_TRACE("stopped at check " + std::to_string(stop_at));
    int checks = 0;
    saving_.check_session_limits = [&](const PausedDesktopTask&) -> Status {
      if (++checks == stop_at) return failure("Stopped.");
      return {};
    };
    EXPECT_EQ(save_text_file(saving_, task_, "notes.txt", "hello, world").error(), "Stopped.");
    EXPECT_TRUE(files_in_downloads().empty());
    EXPECT_TRUE(task_.history.empty());
    EXPECT_TRUE(task_.verified.empty());
  }
  saving_.check_session_limits = [](const PausedDesktopTask&) { return Status{}; };
  EXPECT_TRUE(save_text_file(saving_, task_, "notes.txt", "hello, world"));
}

// Something else changes the file between the write and the read-back (here at the last boundary
// check, which comes between them; the file still has its hidden name then): the bytes on disk are
// not the ones asked for, so the file does not count and is deleted.
TEST_F(TextFileSaverTest, AFileChangedBeforeItIsReadBackFailsVerification) {
  using std::ios;
  struct Case {
    const char* name;
    ios::openmode mode;
    const char* written;  // at the start of the file
  };
  const Case cases[] = {
      {"a byte more", ios::app, "!"},
      {"the same length, another byte", ios::in | ios::out, "H"},
      {"emptied", ios::out | ios::trunc, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    int checks = 0;
    saving_.check_session_limits = [&](const PausedDesktopTask&) -> Status {
      if (++checks == 4) std::fstream(the_only_file(), test.mode | ios::binary) << test.written;
      return {};
    };
    EXPECT_EQ(save_text_file(saving_, task_, "notes.txt", "hello, world").error(), "File verification failed");
    EXPECT_TRUE(files_in_downloads().empty());
    EXPECT_TRUE(task_.verified.empty());
    EXPECT_TRUE(opened_.empty());
  }
}

// The text is written and proven under a hidden name and gets the model's name only at the end: a
// file that takes that name meanwhile (another program's) is never replaced, the save answers as
// for any taken name, and its own hidden file is gone.
TEST_F(TextFileSaverTest, TheNameIsTakenOnlyWhenTheFileIsWholeAndNeverOverAnother) {
  int checks = 0;
  bool hidden_before_naming = false;
  saving_.check_session_limits = [&](const PausedDesktopTask&) -> Status {
    if (++checks != 4) return {};
    hidden_before_naming =
        the_only_file().filename().string().starts_with(".") && read_file(the_only_file()) == "hello, world";
    std::ofstream(downloads_ / "notes.txt") << "another program's";
    return {};
  };
  EXPECT_EQ(save_text_file(saving_, task_, "notes.txt", "hello, world").error(), kFileExistsMessage);
  EXPECT_TRUE(hidden_before_naming) << "the whole text was not under a hidden name before it was named";
  EXPECT_EQ(files_in_downloads(), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(read_file(downloads_ / "notes.txt"), "another program's");
  EXPECT_TRUE(task_.verified.empty());
}

// A write the file system refuses half-way (the process's file-size limit, as a full disk would)
// is a failure, and the part already written is deleted again.
TEST_F(TextFileSaverTest, AWriteCutShortLeavesNoFileBehind) {
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status saved = save_text_file(saving_, task_, "notes.txt", "more than four bytes");
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(saved.error(), "Cannot write text");
  EXPECT_TRUE(files_in_downloads().empty());
  EXPECT_TRUE(task_.verified.empty());
}

// Sets an environment variable for one test and puts the old value back.
class EnvironmentOverride {
 public:
  EnvironmentOverride(const char* name, const std::filesystem::path& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentOverride() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The real seam with a real desktop handler: an application for plain text of the test's own (a
// script that writes down the path it was given), made the default in the user's folders as a
// desktop would. GIO reads those folders once per process, so this is the only test here that lets
// GIO look.
TEST_F(TextFileSaverTest, TheDesktopsDefaultApplicationForPlainTextGetsTheSavedFile) {
  const std::filesystem::path data = home_ / "data", config = home_ / "config";
  const std::filesystem::path marker = home_ / "opened-path";
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(config);
  const std::filesystem::path editor = home_ / "test-editor";
  std::ofstream(editor) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << ".part' && mv '" << marker.string()
                        << ".part' '" << marker.string() << "'\n";
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  std::ofstream(data / "applications" / "dorv-test-editor.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test editor\nExec=" << editor.string()
      << " %f\nMimeType=text/plain;\n";
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\ntext/plain=dorv-test-editor.desktop\n";
  const EnvironmentOverride data_home("XDG_DATA_HOME", data), config_home("XDG_CONFIG_HOME", config);

  saving_.open_file = &launch_default_handler;
  test::FolderWatch moved(marker.parent_path());
  ASSERT_TRUE(save_text_file(saving_, task_, "notes.txt", "hello"));
  EXPECT_EQ(task_.history.size(), 1u) << "the handler was not started";
  // The editor moves its marker into place whole.
  const std::string name = marker.filename().string();
  if (!std::filesystem::exists(marker)) {
    (void)moved.wait_for(
        IN_MOVED_TO, [&](std::string_view file) { return file == name; }, std::chrono::seconds(60));
  }
  EXPECT_EQ(read_file(marker), (downloads_ / "notes.txt").string());
}

}  // namespace
}  // namespace dorv
