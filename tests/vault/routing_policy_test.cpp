/*
 * Covers reading and storing the routing mode, which lives as JSON text in a single row of
 * route_prefs. Setting a policy goes through fixed stages: the argument is decoded, the callback
 * that stops running work is called, and then the row is saved under the database lock. The tests
 * count callback calls and read the stored rows to tell how far a request got before it failed.
 * Raw SQL is used to plant text that the setter would refuse.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/strict_json.h"
#include "support/temp_folder.h"
#include "vault/routing_policy.h"
#include "vault/schema.h"
#include "vault_fixture.h"

namespace dorv {
namespace {

class RoutingPolicyTest : public test::VaultDatabaseTest {
 protected:
  // Joins id and value, as in 1:{"mode":"quality"}, so one comparison checks the row's key, its
  // exact text and the number of rows. It takes the lock itself, so the caller must not be holding
  // it.
  std::vector<std::string> stored_rows() {
    auto db = vault_db_->lock();
    EXPECT_TRUE(db.has_value());
    auto rows =
        (**db).query("SELECT id || ':' || value FROM route_prefs", {}, [](const Row& row) { return row.text(0); });
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }
};

TEST_F(RoutingPolicyTest, AFreshDatabaseIsFreeOnlyAndStaysEmpty) {
  EXPECT_EQ(get_routing_policy(*vault_db_).value().dump(), R"({"mode":"free_only"})");
  // The default is answered without being written, so reading leaves the table empty.
  EXPECT_TRUE(stored_rows().empty());
}

TEST_F(RoutingPolicyTest, SettingStoresOneRowAndAnswersThePolicy) {
  auto quality = set_routing_policy(*vault_db_, parse_json_strict(R"({"mode":"quality"})").value(), [] {});
  EXPECT_EQ(quality.value().dump(), R"({"mode":"quality"})");
  EXPECT_EQ(stored_rows(), (std::vector<std::string>{R"(1:{"mode":"quality"})"}));
  // The setter takes either JSON or a ready Policy. This second save must replace row 1, not add a
  // row.
  ASSERT_TRUE(set_routing_policy(*vault_db_, Policy{RoutingMode::Balanced}, [] {}).has_value());
  EXPECT_EQ(stored_rows(), (std::vector<std::string>{R"(1:{"mode":"balanced"})"}));
  EXPECT_EQ(load_route_prefs(*vault_db_).value(), Policy{RoutingMode::Balanced});
  EXPECT_EQ(get_routing_policy(*vault_db_).value().dump(), R"({"mode":"balanced"})");
}

TEST_F(RoutingPolicyTest, StopsRunningWorkOnceBeforeStoring) {
  int stops = 0;
  // Optional, so that a callback that never ran differs from one that ran and saw an empty table.
  std::optional<std::vector<std::string>> seen_at_stop;
  ASSERT_TRUE(set_routing_policy(*vault_db_, Policy{RoutingMode::Quality}, [&] {
                ++stops;
                // Reading the table here takes the lock, so the setter must not hold it while it
                // calls back.
                seen_at_stop = stored_rows();  // the lock is free and nothing is stored yet
              }).has_value());
  EXPECT_EQ(stops, 1);
  ASSERT_TRUE(seen_at_stop.has_value());
  EXPECT_TRUE(seen_at_stop->empty());
}

TEST_F(RoutingPolicyTest, AFailedSaveHasStillStoppedAndKeepsTheOldMode) {
  int stops = 0;
  // The trigger refuses updates but not inserts, so the row planted next gets in, and the save
  // that meets it fails.
  run("CREATE TRIGGER refuse BEFORE UPDATE ON route_prefs BEGIN SELECT RAISE(ABORT,'no'); END");
  run(R"(INSERT INTO route_prefs VALUES(1,'{"mode":"balanced"}'))");
  EXPECT_EQ(set_routing_policy(*vault_db_, Policy{RoutingMode::Quality}, [&] { ++stops; }).error(),
            "Cannot save routing settings");
  // Work is stopped before the save is tried, so a failed save does not undo the stop.
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(load_route_prefs(*vault_db_).value(), Policy{RoutingMode::Balanced});
}

TEST_F(RoutingPolicyTest, AnArgumentThatDoesNotDecodeIsRefusedNamingWhereAndStopsNothing) {
  // Names are case-sensitive, and null counts as a wrong type, not as a missing key.
  const struct {
    const char* argument;
    const char* refusal;
  } cases[] = {
      {R"({"mode":"Quality"})", "`policy.mode` has a value that is not accepted."},
      {R"({"mode":"cheap"})", "`policy.mode` has a value that is not accepted."},
      {R"({"mode":1})", "`policy.mode` has the wrong type."},
      {R"({"mode":null})", "`policy.mode` has the wrong type."},
      {R"({})", "`policy.mode` is missing."},
      {R"("quality")", "`policy` has the wrong type."},
      {R"([])", "`policy` has the wrong type."},
      {R"({"mode":"quality","mode":"balanced"})", "`policy.mode` is given more than once."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    int stops = 0;
    auto value = parse_json_strict(c.argument);
    // Every argument is valid JSON to the parser, even the one with a repeated key, so each
    // refusal comes from decoding the policy.
    ASSERT_TRUE(value.has_value());
    auto answer = set_routing_policy(*vault_db_, *value, [&] { ++stops; });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              std::string("Invalid value for the key `policy` of command `set_routing_policy`: ") + c.refusal);
    // Decoding comes before the callback, so a bad argument interrupts no running work.
    EXPECT_EQ(stops, 0);
  }
  EXPECT_TRUE(stored_rows().empty());
}

TEST_F(RoutingPolicyTest, StoredTextIsReadStrictly) {
  struct Case {
    const char* stored;
    std::optional<RoutingMode> mode;  // nothing: "Invalid routing settings"
  };
  // Unknown keys and surrounding whitespace are accepted. A repeated mode is refused even when
  // both values agree, and so is anything but whitespace after the object.
  const Case cases[] = {
      {R"({"mode":"quality","note":1})", RoutingMode::Quality},
      {" {\"mode\":\"balanced\"}\n", RoutingMode::Balanced},
      {R"({"mode":"free_only"})", RoutingMode::FreeOnly},
      {R"({})", std::nullopt},
      {R"({"mode":"turbo"})", std::nullopt},
      {R"({"mode":"Balanced"})", std::nullopt},
      {R"({"mode":"quality","mode":"quality"})", std::nullopt},
      {R"({"mode":"quality"} x)", std::nullopt},
      {R"({"mode":"quality"}{})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    run("DELETE FROM route_prefs");
    {
      auto db = vault_db_->lock();
      // Binding the text stores it exactly as given, with no SQL quoting to get in the way. The
      // guard must end with this block, because load_route_prefs takes the lock itself.
      ASSERT_TRUE((**db).execute("INSERT INTO route_prefs VALUES(1,?1)", {c.stored}).has_value());
    }
    auto policy = load_route_prefs(*vault_db_);
    if (c.mode) {
      EXPECT_EQ(policy.value(), Policy{*c.mode});
    } else {
      EXPECT_EQ(policy.error(), "Invalid routing settings");
    }
  }
}

TEST_F(RoutingPolicyTest, FailuresGiveTheirMessages) {
  run("DROP TABLE route_prefs");
  EXPECT_EQ(get_routing_policy(*vault_db_).error(), "Cannot read routing settings");
  EXPECT_EQ(set_routing_policy(*vault_db_, Policy{RoutingMode::Quality}, [] {}).error(),
            "Cannot save routing settings");
  try {
    auto held = vault_db_->lock();
    // Leaving the scope by an exception breaks the lock for the calls below.
    throw 1;
  } catch (int) {
  }
  int stops = 0;
  EXPECT_EQ(load_route_prefs(*vault_db_).error(), "Vault unavailable");
  EXPECT_EQ(set_routing_policy(*vault_db_, Policy{RoutingMode::Quality}, [&] { ++stops; }).error(),
            "Vault unavailable");
  // The callback runs before the lock is tried, so it has run once even though nothing could be
  // saved.
  EXPECT_EQ(stops, 1);
}

TEST(RoutingPolicyText, WritesTheCompactForm) {
  EXPECT_EQ(write_routing_mode_field(Policy{RoutingMode::FreeOnly}), R"({"mode":"free_only"})");
  EXPECT_EQ(write_routing_mode_field(Policy{RoutingMode::Balanced}), R"({"mode":"balanced"})");
  EXPECT_EQ(routing_mode_value(Policy{RoutingMode::Quality}).dump(), R"({"mode":"quality"})");
}

}  // namespace
}  // namespace dorv
