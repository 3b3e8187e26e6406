#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "vault/diagnostics.h"
#include "vault/routing_policy.h"
#include "vault/schema.h"
#include "vault_fixture.h"

namespace dorv {
namespace {

class DiagnosticsTest : public test::VaultDatabaseTest {
 protected:
  std::vector<std::string> column(const std::string& sql) {
    auto db = vault_db_->lock();
    auto rows = (**db).query(sql, {}, [](const Row& row) { return row.text(0); });
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }
  Result<std::string> report(std::vector<ConnectionSummary> connections) {
    return diagnostic_report(
        *vault_db_, [&]() -> Result<std::vector<ConnectionSummary>> { return connections; }, 1234);
  }
};

TEST(DiagnosticMasking, ModelIds) {
  const std::string allowed_160 = std::string(155, 'a') + "-./:_";
  struct Case {
    std::string model;
    std::string stored;
  };
  const Case cases[] = {
      {"llama-3.1-8b-instant", "llama-3.1-8b-instant"},
      {"models/gemini-2.0-flash:free_Tier", "models/gemini-2.0-flash:free_Tier"},
      {allowed_160, allowed_160},
      {allowed_160 + "a", "[redacted]"},
      {"", ""},
      {"gpt 4o", "[redacted]"},
      {"mod\xc3\xa9le", "[redacted]"},
      {"a\nb", "[redacted]"},
      {"sk-", "[redacted]"},
      {"sk-proj-abc", "[redacted]"},
      {"sk-ant-api03-xyz", "[redacted]"},
      {"AIzaSyD", "[redacted]"},
      {"gsk_abc", "[redacted]"},
      {"xai-abc", "[redacted]"},
      // The tests are exact and case-sensitive, and need the whole lead.
      {"SK-abc", "SK-abc"},
      {"sk", "sk"},
      {"aiza", "aiza"},
      {"gsk", "gsk"},
      {"xai", "xai"},
      {"grok-2", "grok-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(mask_diagnostic_model(c.model), c.stored);
  }
}

TEST(DiagnosticMasking, Categories) {
  for (const char* kept : {"model", "success", "network", "request", "cooldown", "response", "truncated", "exhausted",
                           "restricted", "model_quota", "invalid_auth", "request_budget"}) {
    EXPECT_EQ(mask_diagnostic_category(kept), kept);
  }
  for (const char* other : {"Model", "SUCCESS", "unknown", "", "timeout", "model ", "invalid-auth"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(mask_diagnostic_category(other), "unknown");
  }
}

TEST_F(DiagnosticsTest, StoresTheMaskedEvent) {
  ASSERT_TRUE(record_diagnostic_event(*vault_db_, Provider::OpenAi, 2, "sk-secret", 401, "Invalid_Auth").has_value());
  EXPECT_EQ(column("SELECT provider||'|'||ordinal||'|'||model||'|'||http||'|'||category||'|'||(at>0) "
                   "FROM diagnostic_events"),
            (std::vector<std::string>{"openai|2|[redacted]|401|unknown|1"}));
}

TEST_F(DiagnosticsTest, KeepsTheNewestHundredAndNeverReusesIds) {
  for (int i = 1; i <= 101; ++i) {
    ASSERT_TRUE(
        record_diagnostic_event(*vault_db_, Provider::Groq, 1, "m" + std::to_string(i), 200, "success").has_value());
  }
  EXPECT_EQ(column("SELECT count(*)||' '||min(id)||' '||max(id)||' '||min(model) FROM diagnostic_events "
                   "WHERE model<>'m1'"),
            (std::vector<std::string>{"100 2 101 m10"}));
  EXPECT_TRUE(column("SELECT id FROM diagnostic_events WHERE model='m1'").empty());
  // An emptied table still does not hand out an old id again.
  run("DELETE FROM diagnostic_events");
  ASSERT_TRUE(record_diagnostic_event(*vault_db_, Provider::Groq, 1, "again", 200, "success").has_value());
  EXPECT_EQ(column("SELECT id FROM diagnostic_events"), (std::vector<std::string>{"102"}));
}

TEST_F(DiagnosticsTest, FailuresGiveTheirMessages) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(record_diagnostic_event(*vault_db_, Provider::Groq, 1, "m", 200, "success").has_value());
  }
  run("CREATE TRIGGER refuse BEFORE DELETE ON diagnostic_events BEGIN SELECT RAISE(ABORT,'no'); END");
  EXPECT_EQ(record_diagnostic_event(*vault_db_, Provider::Groq, 1, "m", 200, "success").error(),
            "Cannot trim diagnostic metadata");
  // The new row stays beyond the hundred until a later trim succeeds.
  EXPECT_EQ(column("SELECT count(*) FROM diagnostic_events"), (std::vector<std::string>{"101"}));
  run("DROP TABLE diagnostic_events");
  EXPECT_EQ(record_diagnostic_event(*vault_db_, Provider::Groq, 1, "m", 200, "success").error(),
            "Cannot save diagnostic metadata");
  EXPECT_EQ(report({}).error(), "Cannot read diagnostics");
  EXPECT_EQ(diagnostic_report(
                *vault_db_, []() -> Result<std::vector<ConnectionSummary>> { return failure("Cannot read slots"); }, 1)
                .error(),
            "Cannot read slots");
}

TEST_F(DiagnosticsTest, RowsThatDoNotDecodeFailTheReport) {
  const char* cases[] = {
      "INSERT INTO diagnostic_events(at,provider,ordinal,model,http,category) VALUES(-1,'groq',1,'m',200,'success')",
      "INSERT INTO diagnostic_events(at,provider,ordinal,model,http,category) "
      "VALUES(1,'groq',4294967296,'m',200,'success')",
      "INSERT INTO diagnostic_events(at,provider,ordinal,model,http,category) VALUES(1,'groq',1,'m',65536,'success')",
      "INSERT INTO diagnostic_events(at,provider,ordinal,model,http,category) VALUES(1,'groq',1,'m','ok','success')",
  };
  for (const char* insert : cases) {
    SCOPED_TRACE(insert);
    run("DELETE FROM diagnostic_events");
    run(insert);
    EXPECT_EQ(report({}).error(), "Cannot decode diagnostics");
  }
  run("DELETE FROM diagnostic_events");
  run("INSERT INTO route_prefs VALUES(1,'{}')");
  EXPECT_EQ(report({}).error(), "Invalid routing settings");
}

TEST_F(DiagnosticsTest, AnEmptyReportHasAllSixKeys) {
  EXPECT_EQ(report({}).value(),
            "{\n"
            "  \"connections\": [],\n"
            "  \"events\": [],\n"
            "  \"generatedAt\": 1234,\n"
            "  \"policy\": {\n"
            "    \"mode\": \"free_only\"\n"
            "  },\n"
            "  \"privacy\": \"No keys, key fragments, prompts, screenshots, response bodies, nicknames or "
            "local paths included.\",\n"
            "  \"version\": \"0.9.1\"\n"
            "}");
}

TEST_F(DiagnosticsTest, GoldenReport) {
  ASSERT_TRUE(set_routing_policy(*vault_db_, Policy{RoutingMode::Balanced}, [] {}).has_value());
  ASSERT_TRUE(record_diagnostic_event(*vault_db_, Provider::Groq, 1, "llama-3.1-8b", 429, "cooldown").has_value());
  ASSERT_TRUE(record_diagnostic_event(*vault_db_, Provider::OpenAi, 2, "sk-proj-leaked", 200, "success").has_value());
  run("UPDATE diagnostic_events SET at=1000+id");
  std::vector<ConnectionSummary> connections = {
      {Provider::Groq, 1, "cooldown", 99000, "free_account", 3, 1, 1700000000000},
      {Provider::OpenAi, 2, "ready", std::nullopt, "unknown", 0, 0, 0},
  };
  EXPECT_EQ(report(connections).value(),
            R"({
  "connections": [
    {
      "catalogAt": 1700000000000,
      "costMode": "free_account",
      "provider": "groq",
      "retryAt": 99000,
      "slot": 1,
      "status": "cooldown",
      "textModels": 3,
      "visionModels": 1
    },
    {
      "catalogAt": 0,
      "costMode": "unknown",
      "provider": "openai",
      "retryAt": null,
      "slot": 2,
      "status": "ready",
      "textModels": 0,
      "visionModels": 0
    }
  ],
  "events": [
    {
      "at": 1002,
      "category": "success",
      "http": 200,
      "model": "[redacted]",
      "provider": "openai",
      "slot": 2
    },
    {
      "at": 1001,
      "category": "cooldown",
      "http": 429,
      "model": "llama-3.1-8b",
      "provider": "groq",
      "slot": 1
    }
  ],
  "generatedAt": 1234,
  "policy": {
    "mode": "balanced"
  },
  "privacy": "No keys, key fragments, prompts, screenshots, response bodies, nicknames or local paths included.",
  "version": "0.9.1"
})");
}

TEST_F(DiagnosticsTest, ABrokenLockIsVaultUnavailable) {
  try {
    auto held = vault_db_->lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(record_diagnostic_event(*vault_db_, Provider::Groq, 1, "m", 200, "success").error(), "Vault unavailable");
  EXPECT_EQ(report({}).error(), "Vault unavailable");
}

}  // namespace
}  // namespace dorv
