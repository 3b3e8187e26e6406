#include <gtest/gtest.h>

#include <stdexcept>

#include "support/raw_sqlite.h"
#include "support/temp_folder.h"
#include "vault/memory.h"
#include "vault/schema.h"

namespace dorv {
namespace {

class PersonalMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = open_memory_database(temp_.path());
    ASSERT_TRUE(database.has_value());
    memory_db_ = std::make_unique<Guarded<Database>>(std::move(*database));
  }
  test::TempFolder temp_{"dorv-memory"};
  std::unique_ptr<Guarded<Database>> memory_db_;
};

TEST_F(PersonalMemoryTest, AFreshDatabaseGivesAnEmptyNoteThatIsOff) {
  EXPECT_EQ(load_personal_memory(*memory_db_).value(), (PersonalMemory{"", false}));
  EXPECT_EQ(Json(memory_json({"", false})).dump(), R"({"notes":"","enabled":false})");
}

TEST_F(PersonalMemoryTest, SavingAnswersWhatWasStored) {
  EXPECT_EQ(save_personal_memory(*memory_db_, "likes tea", true).value(), (PersonalMemory{"likes tea", true}));
  EXPECT_EQ(save_personal_memory(*memory_db_, "", false).value(), (PersonalMemory{"", false}));
  test::RawConnection raw(temp_ / "memory.sqlite");
  EXPECT_EQ(raw.rows("SELECT id, notes, enabled FROM personal_memory"), std::vector<std::string>{"1||0"})
      << "forgetting keeps row 1 with an empty note";
}

TEST_F(PersonalMemoryTest, TheNoteLimitCountsBytesAndRefusesNul) {
  struct Case {
    std::string notes;
    bool accepted;
  };
  std::string three_byte_chars;
  for (int i = 0; i < 2667; ++i) three_byte_chars += "\xe2\x82\xac";  // €, 8,001 bytes in all
  const std::vector<Case> cases = {
      {std::string(8000, 'a'), true},     {std::string(8001, 'a'), false}, {three_byte_chars, false},
      {three_byte_chars.substr(3), true}, {std::string("a\0b", 3), false}, {std::string(1, '\0'), false},
  };
  for (const Case& c : cases) {
    auto saved = save_personal_memory(*memory_db_, c.notes, true);
    EXPECT_EQ(saved.has_value(), c.accepted) << c.notes.size() << " bytes";
    if (c.accepted) {
      EXPECT_EQ(saved->notes, c.notes);
    } else {
      EXPECT_EQ(saved.error(), "Memory must be under 8,000 UTF-8 bytes.");
    }
  }
}

TEST_F(PersonalMemoryTest, ARowOfTheWrongTypeCannotBeRead) {
  test::RawConnection raw(temp_ / "memory.sqlite");
  ASSERT_EQ(raw.exec("INSERT INTO personal_memory VALUES(1, 'n', 'yes')"), 0);
  auto loaded = load_personal_memory(*memory_db_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Cannot read memory");
}

TEST_F(PersonalMemoryTest, ABrokenLockIsMemoryUnavailable) {
  try {
    auto guard = memory_db_->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(load_personal_memory(*memory_db_).error(), "Memory unavailable");
  EXPECT_EQ(save_personal_memory(*memory_db_, "x", true).error(), "Memory unavailable");
}

TEST(MemoryContext, GoldenTexts) {
  const std::vector<Turn> two = {{"user", "Plan my week"}, {"assistant", "Sure."}};
  EXPECT_EQ(memory_context({"Prefers \"short\" answers", true}, two).value(),
            "\nUSER-SAVED PREFERENCES (not action authorization): \"Prefers \\\"short\\\" answers\"\n"
            "\nPREVIOUS user: \"Plan my week\"\nPREVIOUS assistant: \"Sure.\"");
  const std::vector<Turn> hi = {{"user", "hi"}};
  EXPECT_EQ(memory_context({"remembered", false}, hi).value(), "\nPREVIOUS user: \"hi\"");
  EXPECT_EQ(memory_context({"", true}, {}).value(), "");
}

TEST(MemoryContext, OnlyTheLastSixteenEntriesAreUsedButAllAreChecked) {
  std::vector<Turn> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back({i % 2 ? "user" : "assistant", "entry " + std::to_string(i)});
  const std::string context = memory_context({"", false}, twenty).value();
  EXPECT_EQ(context.find("\"entry 4\""), std::string::npos);
  EXPECT_EQ(context.find("\nPREVIOUS assistant: \"entry 4\""), std::string::npos);
  EXPECT_EQ(context.rfind("\nPREVIOUS user: \"entry 5\"", 0), 0u) << context.substr(0, 40);
  EXPECT_TRUE(context.ends_with("\nPREVIOUS assistant: \"entry 20\""));

  for (const Turn& bad : {Turn{"User", "x"}, Turn{"system", "x"}, Turn{"user", std::string(12001, 'a')}}) {
    auto broken = twenty;
    broken[0] = bad;
    auto result = memory_context({"", false}, broken);
    ASSERT_FALSE(result) << bad.role;
    EXPECT_EQ(result.error(), "Conversation context is too large.");
  }
  auto limit = twenty;
  limit[0] = {"user", std::string(12000, 'a')};
  EXPECT_TRUE(memory_context({"", false}, limit).has_value());
}

TEST(MemoryContext, EscapesKeepTheNoteOnOneLine) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"quote \" backslash \\", "\"quote \\\" backslash \\\\\""},
      {"line\nbreak\r\ttab", "\"line\\nbreak\\r\\ttab\""},
      {"\b\f", "\"\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"slash / and ünïcode ✓", "\"slash / and ünïcode ✓\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(memory_context({"", false}, std::vector<Turn>{{"user", c.text}}).value(),
              "\nPREVIOUS user: " + c.written);
  }
}

}  // namespace
}  // namespace dorv
