// The bot export below the command layer, on a real file system: the set-up's checks in their
// order, the strict reading of the set-up, the package's config.json and fixed files, the folder's
// name (a taken one is never written into) and what a refused or failed export leaves in Downloads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <regex>
#include <set>

#include "bots/bot_config.h"
#include "bots/bot_export.h"
#include "bots/bot_package.h"
#include "common/strict_json.h"
#include "common/utf8.h"
#include "platform/posix_file.h"
#include "support/file_size_limit.h"
#include "support/repeated_text.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

// One text covers the owner ID and the length limits, so the refusal alone does not say which of
// them was broken; the case's label does.
constexpr std::string_view kLimits = "Enter a numeric owner user ID and keep content within the displayed limits";
constexpr std::string_view kSchedule = "Schedule must be HH:MM in UTC";
constexpr std::string_view kProvider = "Choose a supported worker AI provider";
constexpr std::string_view kNoSpending =
    "The independent worker requires explicit API spending permission for OpenRouter. Choose no AI or a "
    "billing-disabled Gemini account instead.";
constexpr std::string_view kTarget = "Use a chat ID or @channel username";
constexpr std::string_view kCannotFinish = "Cannot finish bot package; incomplete folder was not launched";
constexpr std::string_view kAccountId = "5f0c1b7e-2a4d-4c1e-9b8a-0d6e3f2a1b4c";

using test::repeated;

// A set-up that passes the checks as it stands. Tests change one or two fields of a copy, so a
// refusal comes from that change. Provider "none" goes with an empty model and without permission
// to spend.
BotConfig valid_config() {
  return BotConfig{.name = "Shop",
                   .knowledge = "Open 9 to 5",
                   .welcome = "Welcome!",
                   .handoff = "Call Sara",
                   .owner_id = "42",
                   .target = "",
                   .post = "",
                   .daily_utc = "",
                   .ai_provider = "none",
                   .ai_model = "",
                   .allow_paid = false};
}

// The same set-up as the command receives it: eleven camelCase keys, ten of them texts and
// allowPaid a boolean. The export tests add, drop or retype a key of this object to reach the
// strict reader, which check_bot_config alone does not go through.
Json config_json(const BotConfig& config) {
  return Json{{"name", config.name},        {"knowledge", config.knowledge}, {"welcome", config.welcome},
              {"handoff", config.handoff},  {"ownerId", config.owner_id},    {"target", config.target},
              {"post", config.post},        {"dailyUtc", config.daily_utc},  {"aiProvider", config.ai_provider},
              {"aiModel", config.ai_model}, {"allowPaid", config.allow_paid}};
}

TEST(BotConfigChecks, RunInOrderWithTheirMessages) {
  using Change = std::function<void(BotConfig&)>;
  // Limits are tested from both sides, such as 24,000 letters accepted and 24,001 refused. Owner
  // IDs go up to 18446744073709551615, the largest unsigned 64-bit value, and one more is refused.
  const struct {
    const char* what;
    Change change;
    std::string_view refusal;  // empty: accepted
  } cases[] = {
      {"owner 0", [](BotConfig& c) { c.owner_id = "0"; }, ""},
      {"owner 42", [](BotConfig& c) { c.owner_id = "42"; }, ""},
      {"owner 2^64-1", [](BotConfig& c) { c.owner_id = "18446744073709551615"; }, ""},
      {"owner empty", [](BotConfig& c) { c.owner_id = ""; }, kLimits},
      {"owner +42", [](BotConfig& c) { c.owner_id = "+42"; }, kLimits},
      {"owner -5", [](BotConfig& c) { c.owner_id = "-5"; }, kLimits},
      {"owner 12a", [](BotConfig& c) { c.owner_id = "12a"; }, kLimits},
      {"owner 2^64", [](BotConfig& c) { c.owner_id = "18446744073709551616"; }, kLimits},
      {"owner with a leading zero", [](BotConfig& c) { c.owner_id = "012"; }, kLimits},
      {"owner with a space", [](BotConfig& c) { c.owner_id = " 42"; }, kLimits},
      // The texts a person writes are counted in characters: Persian letters take two bytes each,
      // "😀" four; the model id, the provider's own ASCII name, in bytes.
      {"knowledge of 24,000 Persian letters", [](BotConfig& c) { c.knowledge = repeated("ش", 24'000); }, ""},
      {"knowledge of 24,001 letters", [](BotConfig& c) { c.knowledge = std::string(24'001, 'k'); }, kLimits},
      {"post of 4,096 Persian letters", [](BotConfig& c) { c.post = repeated("پ", 4'096); }, ""},
      {"post of 4,096 emoji", [](BotConfig& c) { c.post = repeated("😀", 4'096); }, ""},
      {"post of 4,097 Persian letters", [](BotConfig& c) { c.post = repeated("پ", 4'097); }, kLimits},
      {"welcome of 4,000 emoji", [](BotConfig& c) { c.welcome = repeated("😀", 4'000); }, ""},
      {"welcome of 4,001 letters", [](BotConfig& c) { c.welcome = std::string(4'001, 'w'); }, kLimits},
      {"handoff of 4,000 Persian letters", [](BotConfig& c) { c.handoff = repeated("ح", 4'000); }, ""},
      {"handoff of 4,001 Persian letters", [](BotConfig& c) { c.handoff = repeated("ح", 4'001); }, kLimits},
      {"name of 64 Persian letters", [](BotConfig& c) { c.name = repeated("ن", 64); }, ""},
      {"name of 100 Persian letters", [](BotConfig& c) { c.name = repeated("ن", 100); }, ""},
      {"name of 101 letters", [](BotConfig& c) { c.name = std::string(101, 'n'); }, kLimits},
      {"model of 160 bytes", [](BotConfig& c) { c.ai_model = std::string(160, 'm'); }, ""},
      {"model of 161 bytes", [](BotConfig& c) { c.ai_model = std::string(161, 'm'); }, kLimits},
      {"model of 80 two-byte letters and one more byte", [](BotConfig& c) { c.ai_model = repeated("é", 80) + "m"; },
       kLimits},
      {"a target", [](BotConfig& c) { c.target = "-1001234"; }, ""},
      {"a target with a dot", [](BotConfig& c) { c.target = "@news.x"; }, kTarget},
      {"the limits before the target",
       [](BotConfig& c) {
         // Two faults at once: the space in the target is refused too, so getting the limits
         // message shows that the owner ID is looked at first.
         c.target = "a b";
         c.owner_id = "";
       },
       kLimits},
      {"23:59", [](BotConfig& c) { c.daily_utc = "23:59"; }, ""},
      {"00:00", [](BotConfig& c) { c.daily_utc = "00:00"; }, ""},
      {"07:05", [](BotConfig& c) { c.daily_utc = "07:05"; }, ""},
      {"7:05", [](BotConfig& c) { c.daily_utc = "7:05"; }, kSchedule},
      {"7:5", [](BotConfig& c) { c.daily_utc = "7:5"; }, kSchedule},
      {"24:00", [](BotConfig& c) { c.daily_utc = "24:00"; }, kSchedule},
      {"12:60", [](BotConfig& c) { c.daily_utc = "12:60"; }, kSchedule},
      {"12", [](BotConfig& c) { c.daily_utc = "12"; }, kSchedule},
      {"12:", [](BotConfig& c) { c.daily_utc = "12:"; }, kSchedule},
      {"12:00:00", [](BotConfig& c) { c.daily_utc = "12:00:00"; }, kSchedule},
      {"the target before the schedule",
       [](BotConfig& c) {
         // The slash breaks the target and "9" breaks the schedule; the target's message must win.
         c.target = "a/b";
         c.daily_utc = "9";
       },
       kTarget},
      {"Gemini", [](BotConfig& c) { c.ai_provider = "Gemini"; }, kProvider},
      {"an empty provider", [](BotConfig& c) { c.ai_provider = ""; }, kProvider},
      {"gemini without a model", [](BotConfig& c) { c.ai_provider = "gemini"; }, ""},
      {"openrouter without spending", [](BotConfig& c) { c.ai_provider = "openrouter"; }, kNoSpending},
      {"openrouter with spending",
       [](BotConfig& c) {
         // The permission is what turns the refusal of the case above into an acceptance; the
         // model stays empty in both.
         c.ai_provider = "openrouter";
         c.allow_paid = true;
       },
       ""},
      {"the schedule before the provider",
       [](BotConfig& c) {
         // Hour 25 is out of range and "x" is no provider, so the answer shows which of the two is
         // tested first.
         c.daily_utc = "25:00";
         c.ai_provider = "x";
       },
       kSchedule},
  };
  for (const auto& c : cases) {
    // A new copy for each case, so that one case's change cannot carry over into the next.
    BotConfig config = valid_config();
    c.change(config);
    const Status checked = check_bot_config(config);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
    } else {
      // An unexpected acceptance ends the test here, because the next line reads an error that
      // would not exist. The cases after it are then not run.
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), c.refusal) << c.what;
    }
  }
}

// Pins the file byte for byte: keys in alphabetical order, two spaces of indent, no line feed at
// the end. Persian letters and </script> stay as they are, while quotes, backslashes and control
// characters are escaped.
TEST(BotConfigFile, ReadsBackExactlyInKeyOrderWithItsTypes) {
  BotConfig config = valid_config();
  config.name = "فروشگاه \"نور\"";
  config.knowledge = "C:\\prices\\list\nline two\ttab \x01 end";
  config.welcome = "سلام!\r\n";
  config.post = "</script> & <b>";
  config.ai_provider = "gemini";
  config.ai_model = "gemini-2.5-flash";
  config.daily_utc = "07:05";
  config.target = "@news_1";
  // The largest owner ID is written as a quoted text, so its twenty digits survive readers that
  // hold JSON numbers as doubles. The bot ID below is a plain number.
  config.owner_id = "18446744073709551615";
  // A negative bot ID checks that the sign is kept. The account's id is set so that the test can
  // search the result for it; service, username and bot ID do go into the file.
  const Account account{.id = std::string(kAccountId), .service = "bale", .username = "shop_bot", .bot_id = -42};
  const auto text = package_config_text(config, account);
  // The text is read through *text from here on, which needs a result that succeeded.
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "{\n"
            "  \"aiModel\": \"gemini-2.5-flash\",\n"
            "  \"aiProvider\": \"gemini\",\n"
            "  \"allowPaid\": false,\n"
            "  \"botId\": -42,\n"
            "  \"dailyUtc\": \"07:05\",\n"
            "  \"handoff\": \"Call Sara\",\n"
            "  \"knowledge\": \"C:\\\\prices\\\\list\\nline two\\ttab \\u0001 end\",\n"
            "  \"name\": \"فروشگاه \\\"نور\\\"\",\n"
            "  \"ownerId\": \"18446744073709551615\",\n"
            "  \"post\": \"</script> & <b>\",\n"
            "  \"service\": \"bale\",\n"
            "  \"target\": \"@news_1\",\n"
            "  \"username\": \"shop_bot\",\n"
            "  \"welcome\": \"سلام!\\r\\n\"\n"
            "}");
  // Nothing names the account's entry in the credential store.
  EXPECT_EQ(text->find(kAccountId), std::string::npos);

  // 0xC3 opens a two-byte sequence, and 0x28, an ASCII parenthesis, cannot continue one.
  config.knowledge = "\xC3\x28";  // not UTF-8: the file cannot hold it
  // The writer itself refuses the text here: check_bot_config is not called in this test, so the
  // refusal does not depend on an earlier check.
  EXPECT_EQ(package_config_text(config, account).error(), "Invalid bot config");
}

// The caller hands in the text of config.json and gets the whole package in memory, with nothing
// written to disk. "{}" is enough, as the text is passed through unread.
TEST(BotPackageFiles, AreTheFixedTextsInTheirOrder) {
  const auto files = bot_package_contents("{}");
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string_view> names;
  for (const PackageFile& file : *files) names.push_back(file.name);
  // Compared as a list, so the order counts. AWriteThatFailsRemovesWhatItMade relies on it: its
  // size limit lets the first file through and stops the second.
  EXPECT_EQ(names, (std::vector<std::string_view>{"worker.py", "config.json", "README-FA.html", "Dockerfile",
                                                  "compose.yaml", ".env.example", ".dockerignore", ".gitignore"}));
  // Finds a file's content by name and returns a copy. An unknown name gives an empty string,
  // which then fails the comparison with the expected text instead of stopping the test.
  const auto bytes = [&](std::string_view name) {
    for (const PackageFile& file : *files) {
      if (file.name == name) return file.bytes;
    }
    return std::string();
  };
  EXPECT_EQ(bytes("config.json"), "{}");
  // The order of the steps matters in this text: the state folder is made and handed to the worker
  // user before USER switches to it, as that user could not create it under /app. The -u switch
  // keeps Python's output unbuffered, so that it shows up in the container's log at once.
  EXPECT_EQ(bytes("Dockerfile"),
            "FROM python:3.12-slim\n"
            "WORKDIR /app\n"
            "COPY worker.py config.json ./\n"
            "RUN useradd --uid 10001 --create-home worker && mkdir state && chown worker:worker state\n"
            "USER worker\n"
            "CMD [\"python\", \"-u\", \"worker.py\"]\n");
  // The container's root is read-only, which leaves the bot_state volume and the in-memory /tmp as
  // the places to write. The volume is mounted where the Dockerfile made its state folder.
  EXPECT_EQ(bytes("compose.yaml"),
            "services:\n  bot:\n    build: .\n    restart: unless-stopped\n    env_file: .env\n    volumes:\n"
            "      - bot_state:/app/state\n    read_only: true\n    tmpfs:\n      - /tmp\n    security_opt:\n"
            "      - no-new-privileges:true\n    cap_drop:\n      - ALL\nvolumes:\n  bot_state:\n");
  // Both names come with empty values: the package carries a form to fill in, and no token.
  EXPECT_EQ(bytes(".env.example"), "BOT_TOKEN=\nAI_API_KEY=\n");
  // Keeps the filled-in .env out of the image that is built from this folder; the same text as
  // .gitignore keeps it out of a repository.
  EXPECT_EQ(bytes(".dockerignore"), ".env\nstate/\n__pycache__/\n");
  EXPECT_EQ(bytes(".gitignore"), bytes(".dockerignore"));
  // Sizes in bytes with the line feeds counted: .env.example has 11 for BOT_TOKEN= and 12 for
  // AI_API_KEY=, together 23.
  const struct {
    std::string_view name;
    std::size_t size;
  } sizes[] = {{"Dockerfile", 200}, {"compose.yaml", 260}, {".env.example", 23}, {".dockerignore", 25}};
  for (const auto& s : sizes) EXPECT_EQ(bytes(s.name).size(), s.size) << s.name;

  // The page: right to left, Persian, three lines (the status commands' block), one line feed at the end.
  const std::string page = bytes("README-FA.html");
  EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"fa\" dir=\"rtl\"><meta charset=\"utf-8\"><title>"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  // Two of the three line feeds stand between the commands looked for below; the third ends the
  // page.
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 3);
  EXPECT_NE(page.find("docker compose ps\ndocker compose logs --tail=30\ndocker compose stop</pre>"),
            std::string::npos);
  // Each search starts where the last heading was found, so the headings must come in this order.
  // After a miss the position is npos, and the headings that follow fail as well.
  std::size_t at = 0;
  for (std::string_view heading : {"<h1>", "<h2>۱.", "<h2>۲.", "<h2>۳.", "<h2>۴.", "<h2>کنترل"}) {
    at = page.find(heading, at);
    EXPECT_NE(at, std::string::npos) << heading;
  }
  EXPECT_TRUE(is_valid_utf8(page));
  for (std::string_view text : {"python worker.py", "docker compose up -d --build"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // The three bytes are the UTF-8 byte order mark. At the start of .env.example, for one, it would
  // become part of the first variable's name.
  for (const PackageFile& file : *files) EXPECT_FALSE(file.bytes.starts_with("\xEF\xBB\xBF")) << file.name;

  // The worker script as its source file has it.
  const auto source = read_whole_file(DORV_BOT_PACKAGE_SOURCES "/worker.py");
  // The path is put together at build time from the DORV_BOT_PACKAGE_SOURCES macro, so the source
  // folder must still be there when the test runs.
  ASSERT_TRUE(source);
  EXPECT_EQ(bytes("worker.py"), *source);
}

// What each call left in the folder, hidden entries included.
std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  // A folder that does not exist looks the same as an empty one. Tests that need to tell them
  // apart ask fs::exists as well.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// One connected account in a data folder of its own, and a Downloads path inside a second
// temporary folder. run() sends a set-up through export_bot with these; the tests then look at the
// answer, at what lies in Downloads and at whether the gate is free again.
class BotExport : public ::testing::Test {
 protected:
  // The account goes through the real account file, which is where export_bot has to find it by
  // its id.
  void SetUp() override {
    const Account account{.id = std::string(kAccountId), .service = "telegram", .username = "news_bot", .bot_id = 7001};
    ASSERT_TRUE(save_social_accounts(data_.path(), {account}));
  }

  // The UUID source decides the folder's name: the first eight digits of the UUID follow
  // "Dorv-Bot-". Tests that need a known name pass their own source, the others draw at random.
  Result<Json> run(const Json& config, const UuidSource& uuid = random_uuid_v4) {
    return export_bot(gate_, AppDataFolder(data_.path()), locator_, kAccountId, config, uuid);
  }

  // Not created by the fixture. An export has to make it, and a refused one can be recognised by
  // its absence.
  fs::path downloads() const { return downloads_.path() / "Downloads"; }

  test::TempFolder data_{"dorv-export-data"};
  test::TempFolder downloads_{"dorv-export-home"};
  // Asks for the path at each call rather than storing it. The lambda holds this, so it must not
  // outlive the fixture.
  DownloadsLocator locator_ = [this] { return std::optional(downloads()); };
  TaskGate gate_;
};

TEST_F(BotExport, WritesEightFilesIntoANewFolderEachTime) {
  std::set<std::string> folders;
  for (int i = 0; i < 2; ++i) {
    const auto answer = run(config_json(valid_config()));
    ASSERT_TRUE(answer) << answer.error();
    // The answer is one JSON string: the folder's path, a line feed, then the fixed message. The
    // split below takes the first line feed as the border.
    const std::string text = answer->get<std::string>();
    const std::size_t line_break = text.find('\n');
    ASSERT_NE(line_break, std::string::npos);
    EXPECT_EQ(text.substr(line_break + 1), kBotPackageCreated);
    const fs::path folder = text.substr(0, line_break);
    EXPECT_EQ(folder.parent_path(), downloads());
    // regex_match must cover the whole name, so a ninth digit, an upper-case digit or a suffix
    // fails. The start-up sweep goes by the same pattern.
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("Dorv-Bot-[0-9a-f]{8}")));
    EXPECT_EQ(entries_of(folder),
              (std::set<std::string>{"worker.py", "config.json", "README-FA.html", "Dockerfile", "compose.yaml",
                                     ".env.example", ".dockerignore", ".gitignore"}));
    // Two runs under the same name would leave one entry in this set, which the size check after
    // the loop would show.
    folders.insert(folder.filename().string());
  }
  // Downloads holds the two packages and nothing else: no staging folder stays.
  EXPECT_EQ(entries_of(downloads()), folders);
  EXPECT_EQ(folders.size(), 2u);
  // The permit must come back when the export ends; a gate still taken would refuse the next task.
  EXPECT_FALSE(gate_.is_taken());
}

TEST_F(BotExport, NeverWritesIntoAFolderWhoseNameIsTaken) {
  // An earlier package under the name the first draw gives, which its owner has since filled in.
  const fs::path earlier = downloads() / "Dorv-Bot-0a1b2c3d";
  fs::create_directories(earlier);
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the export starts.
  std::ofstream(earlier / "config.json") << "edited by the owner";
  std::ofstream(earlier / ".env") << "BOT_TOKEN=secret";
  // An empty folder under the second name is not the export's either.
  fs::create_directories(downloads() / "Dorv-Bot-11111111");

  // The digits before the first hyphen name the folder: 0a1b2c3d and 11111111 are taken, so the
  // third draw, 2e3f4a5b, is the one that must be used.
  std::vector<std::string> draws = {"0a1b2c3d-0000-4000-8000-000000000000", "11111111-0000-4000-8000-000000000000",
                                    "2e3f4a5b-0000-4000-8000-000000000000"};
  std::size_t next = 0;
  // The remainder keeps the index inside the list if the export draws more often than three times.
  const auto answer = run(config_json(valid_config()), [&] { return draws[next++ % draws.size()]; });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->get<std::string>().starts_with((downloads() / "Dorv-Bot-2e3f4a5b").string() + "\n"));
  EXPECT_EQ(entries_of(earlier), (std::set<std::string>{"config.json", ".env"}));
  // The names alone would not show an overwritten file, so the content is compared as well.
  EXPECT_EQ(read_whole_file((earlier / "config.json").c_str()), "edited by the owner");
  EXPECT_TRUE(entries_of(downloads() / "Dorv-Bot-11111111").empty());
  EXPECT_EQ(entries_of(downloads() / "Dorv-Bot-2e3f4a5b").size(), 8u);

  // A name that is taken every time: a few draws, then a refusal, and nothing new.
  const auto before = entries_of(downloads());
  std::size_t drawn = 0;
  const auto refused = run(config_json(valid_config()), [&] {
    ++drawn;
    return draws[0];
  });
  EXPECT_EQ(refused.error(), "Cannot create bot package");
  // At least one retry and at most sixteen draws in all. The exact number is left open, so it can
  // change within this range without touching the test.
  EXPECT_GT(drawn, 1u);
  EXPECT_LE(drawn, 16u);
  EXPECT_EQ(entries_of(downloads()), before);
}

TEST_F(BotExport, ARefusedSetUpWritesNothing) {
  // One key more than the eleven that config_json writes.
  Json twelve = config_json(valid_config());
  twelve["extra"] = "x";
  Json without_spending = config_json(valid_config());
  without_spending.erase("allowPaid");
  Json text_spending = config_json(valid_config());
  // The text "false" is not taken for the boolean, so a mistyped permission is refused rather than
  // interpreted.
  text_spending["allowPaid"] = "false";
  const auto repeated_key = parse_json_strict(
      R"({"name":"a","knowledge":"","welcome":"","handoff":"","ownerId":"1","target":"","post":"","dailyUtc":"",)"
      R"("aiProvider":"none","aiModel":"","allowPaid":false,"ownerId":"2"})");
  // The parser accepts the text with ownerId in it twice; the refusal comes later, when export_bot
  // reads the fields.
  ASSERT_TRUE(repeated_key);
  // Every key is present with the right type, so this set-up gets through the reader and fails
  // only in check_bot_config, with that function's own message and no prefix.
  BotConfig late = valid_config();
  late.daily_utc = "9:00";
  const std::string invalid = "Invalid value for the key `config` of command `export_bot`: ";
  const struct {
    const char* what;
    Json config;
    std::string refusal;
  } cases[] = {
      {"a twelfth key", twelve, invalid + "`config.extra` is not a field this command takes."},
      {"no allowPaid", without_spending, invalid + "`config.allowPaid` is missing."},
      {"allowPaid as text", text_spending, invalid + "`config.allowPaid` has the wrong type."},
      {"a repeated key", *repeated_key, invalid + "`config.ownerId` is given more than once."},
      {"not an object", Json::array(), invalid + "`config` has the wrong type."},
      {"a check of the set-up", config_json(late), std::string(kSchedule)},
  };
  for (const auto& c : cases) {
    const auto answer = run(c.config);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.refusal) << c.what;
  }
  // Not even an empty Downloads folder was made: the refusals come before the first step on disk.
  EXPECT_FALSE(fs::exists(downloads()));

  // The set-up is read before the gate is asked; the account before the set-up is checked.
  const auto permit = gate_.try_acquire();
  // The permit above is held to the end of the test. The extra key is still what gets reported, so
  // the reader runs before the gate is asked.
  EXPECT_EQ(run(twelve).error(), invalid + "`config.extra` is not a field this command takes.");
  // The same taken gate with a readable set-up that has a bad schedule: the gate answers first, as
  // the schedule is tested after it.
  EXPECT_EQ(run(config_json(late)).error(), "Stop the current task first");
  // gate_ stays taken, so the remaining calls need a gate of their own to get past that step.
  TaskGate free;
  // Unknown account and bad schedule together: the account's message shows that it is looked up
  // before the set-up is checked.
  EXPECT_EQ(export_bot(free, AppDataFolder(data_.path()), locator_, "nobody", config_json(late)).error(),
            "Connect a bot first");
  // Account and set-up are both good here, which leaves the missing Downloads folder as the one
  // reason to refuse.
  EXPECT_EQ(export_bot(
                free, AppDataFolder(data_.path()), [] { return std::nullopt; }, kAccountId, config_json(valid_config()))
                .error(),
            "Downloads unavailable");
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(BotExport, AWriteThatFailsRemovesWhatItMade) {
  fs::create_directories(downloads());
  // worker.py fits; config.json, the second file, is cut short as on a full disk.
  const std::size_t worker_size = fixed_package_file("worker.py").value().size();
  BotConfig large = valid_config();
  large.knowledge = std::string(24'000, 'k');
  // Makes sure the second file really exceeds the limit. Should worker.py grow to 23,999 bytes or
  // more, the test stops here instead of going on without a write that fails.
  ASSERT_GT(large.knowledge.size(), worker_size + 1);
  Result<Json> answer;
  {
    // The limit holds for each file, not for their sum: worker.py fits with one byte to spare,
    // config.json with its 24,000 letters does not. The block ends before the checks, so that
    // later writes of the test process are not cut short.
    test::FileSizeLimit limit(worker_size + 1);
    ASSERT_TRUE(limit.in_force());
    answer = run(config_json(large));
  }
  EXPECT_EQ(answer.error(), kCannotFinish);
  // Neither the named folder nor the hidden staging folder may remain.
  EXPECT_TRUE(entries_of(downloads()).empty());
  EXPECT_FALSE(gate_.is_taken());
}

// What an export killed midway leaves, and look-alikes that are not the export's: the start-up sweep
// takes the first and leaves every other name and its content as they were.
TEST(BotPackageSweep, TakesOnlyTheEmptyFoldersOfKilledExports) {
  // An export at work has two entries in Downloads: the empty folder that reserves the name, and a
  // hidden staging folder beside it that takes the files. A kill in between leaves both, or just
  // the first.
  constexpr const char* kName = "Dorv-Bot-0a1b2c3d";
  constexpr const char* kStaging = ".Dorv-Bot-0a1b2c3d.partial";
  // Lies outside the swept folder and holds what the links in some cases point to, so that a sweep
  // following a link would do visible damage.
  const test::TempFolder outside("dorv-sweep-outside");
  const fs::path elsewhere = outside / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "worker.py") << "not the export's";
  // Keeps the locked descriptors open while the sweep runs. Closing them, by clearing the list,
  // gives up the lock.
  std::vector<FileDescriptor> held;
  auto folder = [](const fs::path& path) { fs::create_directories(path); };
  auto file = [](const fs::path& path) { std::ofstream(path) << "x"; };
  // Makes the two folders of an unfinished export; for the name Dorv-Bot-99999999 the second is
  // .Dorv-Bot-99999999.partial.
  auto pair = [&](const fs::path& d, const std::string& name) {
    folder(d / name);
    folder(d / ("." + name + ".partial"));
  };
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::set<std::string> stays;
  } cases[] = {
      {"the empty folder and its staging folder with package files",
       [&](const fs::path& d) {
         pair(d, kName);
         file(d / kStaging / "worker.py");
         file(d / kStaging / "config.json");
       },
       {}},
      {"the empty folder and an empty staging folder", [&](const fs::path& d) { pair(d, kName); }, {}},
      {"the empty folder alone, the staging folder not made yet", [&](const fs::path& d) { folder(d / kName); }, {}},
      {"a package file in staging that is a link: the link goes, what it points to stays",
       [&](const fs::path& d) {
         pair(d, kName);
         fs::create_symlink(elsewhere / "worker.py", d / kStaging / "worker.py");
       },
       {}},
      {"two pairs",
       [&](const fs::path& d) {
         pair(d, kName);
         pair(d, "Dorv-Bot-99999999");
       },
       {}},
      {"a finished package beside a staging folder of its name",
       [&](const fs::path& d) {
         // The named folder has content, so it counts as finished, and the staging folder beside
         // it is left alone too.
         pair(d, kName);
         file(d / kName / "worker.py");
         file(d / kStaging / "worker.py");
       },
       {kName, kStaging}},
      {"a package folder with only the owner's .env",
       [&](const fs::path& d) {
         folder(d / kName);
         file(d / kName / ".env");
       },
       {kName}},
      {"a staging folder without its named folder", [&](const fs::path& d) { folder(d / kStaging); }, {kStaging}},
      {"a staging folder holding a file that is not a package file",
       [&](const fs::path& d) {
         // A single foreign file is enough to keep the pair, even with a package file next to it.
         pair(d, kName);
         file(d / kStaging / "worker.py");
         file(d / kStaging / "notes.txt");
       },
       {kName, kStaging}},
      {"a staging folder holding a folder of a package file's name",
       [&](const fs::path& d) {
         // The name alone is not enough: under a package file's name, a folder is not something
         // the export writes.
         pair(d, kName);
         folder(d / kStaging / "worker.py");
       },
       {kName, kStaging}},
      {"a staging folder that an export still holds",
       [&](const fs::path& d) {
         pair(d, kName);
         // A flock belongs to the open file, not to the process. A second open of the folder by
         // the sweep therefore meets this lock, although both happen in the same test process.
         held.emplace_back(::open((d / kStaging).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         ASSERT_EQ(::flock(held.back().get(), LOCK_EX | LOCK_NB), 0);
       },
       {kName, kStaging}},
      {"a staging name that is a file",
       [&](const fs::path& d) {
         folder(d / kName);
         file(d / kStaging);
       },
       {kName, kStaging}},
      {"a staging name that links to a folder",
       [&](const fs::path& d) {
         folder(d / kName);
         fs::create_directory_symlink(elsewhere, d / kStaging);
       },
       {kName, kStaging}},
      {"a package name that links to an empty folder",
       [&](const fs::path& d) {
         // The link's target is empty, as a reserved folder would be, so the sweep has to notice
         // the link itself and not just the missing content.
         folder(outside / "empty");
         fs::create_directory_symlink(outside / "empty", d / kName);
         folder(d / kStaging);
       },
       {kName, kStaging}},
      {"a file of the package name", [&](const fs::path& d) { file(d / kName); }, {kName}},
      {"upper-case digits",
       [&](const fs::path& d) { pair(d, "Dorv-Bot-0A1B2C3D"); },
       {"Dorv-Bot-0A1B2C3D", ".Dorv-Bot-0A1B2C3D.partial"}},
      {"seven digits",
       [&](const fs::path& d) { pair(d, "Dorv-Bot-0a1b2c3"); },
       {"Dorv-Bot-0a1b2c3", ".Dorv-Bot-0a1b2c3.partial"}},
      {"nine digits",
       [&](const fs::path& d) { pair(d, "Dorv-Bot-0a1b2c3d4"); },
       {"Dorv-Bot-0a1b2c3d4", ".Dorv-Bot-0a1b2c3d4.partial"}},
      {"a letter past f",
       [&](const fs::path& d) { pair(d, "Dorv-Bot-0a1b2c3g"); },
       {"Dorv-Bot-0a1b2c3g", ".Dorv-Bot-0a1b2c3g.partial"}},
      {"a lower-case prefix",
       [&](const fs::path& d) { pair(d, "dorv-bot-0a1b2c3d"); },
       {"dorv-bot-0a1b2c3d", ".dorv-bot-0a1b2c3d.partial"}},
      {"a copy's name", [&](const fs::path& d) { folder(d / "Dorv-Bot-0a1b2c3d (1)"); }, {"Dorv-Bot-0a1b2c3d (1)"}},
      {"the staging name without its dot",
       [&](const fs::path& d) { folder(d / "Dorv-Bot-0a1b2c3d.partial"); },
       {"Dorv-Bot-0a1b2c3d.partial"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so what one case leaves cannot count in the next.
    const test::TempFolder downloads("dorv-sweep");
    c.make(downloads.path());
    (void)remove_unfinished_bot_packages(downloads.path());
    EXPECT_EQ(entries_of(downloads.path()), c.stays);
    // Checked after each case, though it matters most for those with links: the target must keep
    // its content.
    EXPECT_EQ(read_whole_file((elsewhere / "worker.py").c_str()), "not the export's");
    held.clear();
  }
  // A Downloads folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(remove_unfinished_bot_packages(outside / "no such folder"), 0u);
}

TEST_F(BotExport, AfterTheSweepAnExportStillWritesItsPackage) {
  fs::create_directories(downloads() / "Dorv-Bot-0a1b2c3d");
  fs::create_directories(downloads() / ".Dorv-Bot-0a1b2c3d.partial");
  // A named folder and its staging folder count as one package, hence 1 for two folders.
  EXPECT_EQ(remove_unfinished_bot_packages(downloads()), 1u);
  EXPECT_TRUE(entries_of(downloads()).empty());
  // Draws the very name that was just swept. A leftover of either folder would make it count as
  // taken, and as each draw gives the same name the export would be refused.
  const auto answer =
      run(config_json(valid_config()), [] { return std::string("0a1b2c3d-0000-4000-8000-000000000000"); });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(entries_of(downloads()), (std::set<std::string>{"Dorv-Bot-0a1b2c3d"}));
  // A finished package is never swept.
  EXPECT_EQ(remove_unfinished_bot_packages(downloads()), 0u);
  EXPECT_EQ(entries_of(downloads() / "Dorv-Bot-0a1b2c3d").size(), 8u);
}

}  // namespace
}  // namespace dorv
