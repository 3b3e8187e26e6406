#include "common/https_url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/web_url.h"

namespace dorv {
namespace {

constexpr std::string_view kInvalid = "Invalid URL";
constexpr std::string_view kIncomplete = "Enter a complete HTTPS URL";
constexpr std::string_view kNotHttps = "Only HTTPS browser URLs without embedded credentials are supported.";
constexpr std::string_view kOk = "ok";

std::string rule_outcome(std::string_view text) {
  const auto status = validate_https_url(text);
  return status ? std::string(kOk) : status.error();
}

std::string padded_to(std::size_t bytes, std::string head = "https://example.com/") {
  head.resize(bytes, 'a');
  return head;
}

// ---------------------------------------------------------------------------------------------
// The rule's own cases, in the rule's order: limits and controls, then parsing, then scheme,
// host and credentials.
// ---------------------------------------------------------------------------------------------

struct RuleCase {
  const char* name;
  std::string text;
  std::string_view expected;
};

TEST(HttpsLinkRule, AcceptsOrRefusesWithTheMessageOfTheFirstFailingStep) {
  std::string multibyte_4096 = "https://example.com/";
  while (multibyte_4096.size() < 4096) multibyte_4096 += "\xC3\xA9";  // é, two bytes each
  const std::vector<RuleCase> cases = {
      {"path, query and fragment", "https://example.com/a/b?c=d&e=f#g", kOk},
      {"scheme and host in capitals", "HTTPS://EXAMPLE.COM/Path", kOk},
      {"exactly 4,096 bytes", padded_to(4096), kOk},
      {"4,096 bytes of two-byte characters", multibyte_4096, kOk},
      {"international host",
       "https://b\xC3\xBC"
       "cher.de/",
       kOk},
      {"IP address host", "https://127.0.0.1:8443/", kOk},
      {"IPv6 host", "https://[::1]/", kOk},
      {"local name", "https://intranet/", kOk},
      {"spaces around the address", "  https://example.com/  ", kOk},
      {"backslashes after the scheme", "https:\\\\example.com\\x", kOk},
      {"an empty user info", "https://@example.com/", kOk},
      {"an empty user info with its colon", "https://:@example.com/", kOk},

      {"4,097 bytes", padded_to(4097), kInvalid},
      {"4,097 bytes that are no address at all", std::string(4097, 'x'), kInvalid},
      {"4,098 bytes in far fewer characters", multibyte_4096 + "\xC3\xA9", kInvalid},
      {"a tab", "https://exa\tmple.com/", kInvalid},
      {"a line feed", "https://example.com/\n", kInvalid},
      {"a carriage return", "https://example.com/\r", kInvalid},
      {"NUL", std::string("https://example.com/\0", 21), kInvalid},
      {"DEL", "https://example.com/\x7F", kInvalid},
      {"next line U+0085", "https://example.com/\xC2\x85", kInvalid},
      {"U+009F", "https://example.com/\xC2\x9F", kInvalid},
      {"a control character before a parse failure", "nonsense\x01", kInvalid},
      {"a control character before a credentials failure", "http://u:p@x/\x1B", kInvalid},
      {"not UTF-8", "https://example.com/\xFF", kInvalid},
      {"a lone surrogate in UTF-8", "https://example.com/\xED\xA0\x80", kInvalid},

      {"empty text", "", kIncomplete},
      {"only spaces", "   ", kIncomplete},
      {"a bare host", "example.com", kIncomplete},
      {"a bare host with a path", "www.example.com/path", kIncomplete},
      {"scheme and slashes only", "https://", kIncomplete},
      {"scheme only", "https:", kIncomplete},
      {"a relative path", "/path", kIncomplete},
      {"scheme-relative", "//example.com/", kIncomplete},
      {"user name without a host", "https://user@", kIncomplete},
      {"space inside the host", "https://exa mple.com/", kIncomplete},
      {"port past 65535", "https://example.com:65536/", kIncomplete},
      {"bad IPv4 number", "https://1.2.3.256/", kIncomplete},
      {"bad IPv6", "https://[1::2::3]/", kIncomplete},
      {"forbidden host code point", "https://ex^ample/", kIncomplete},

      {"http", "http://example.com/", kNotHttps},
      {"ftp", "ftp://example.com/", kNotHttps},
      {"file", "file:///etc/passwd", kNotHttps},
      {"javascript", "javascript:alert(1)", kNotHttps},
      {"javascript in capitals", "JAVASCRIPT:alert(1)", kNotHttps},
      {"wss", "wss://example.com/", kNotHttps},
      {"a scheme that only starts with https", "httpsx://example.com/", kNotHttps},
      {"user name", "https://user@example.com/", kNotHttps},
      {"user name and password", "https://user:pass@example.com/", kNotHttps},
      {"password alone", "https://:pass@example.com/", kNotHttps},
      {"credentials through backslashes", "https:\\\\user:pw@example.com", kNotHttps},
      {"percent-encoded user name", "https://%41@example.com/", kNotHttps},
      {"http with credentials", "http://user:pass@example.com/", kNotHttps},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule_outcome(c.text), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The parser against recorded outcomes
// ---------------------------------------------------------------------------------------------

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// JavaScript strings may hold lone surrogates, which have no UTF-8 form; a browser's URL parser
// sees U+FFFD in their place, so the test data does too.
std::string replace_lone_surrogates(const std::string& json) {
  auto escape_at = [&](std::size_t i) -> std::optional<unsigned> {
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return std::nullopt;
    return static_cast<unsigned>(std::stoul(json.substr(i + 2, 4), nullptr, 16));
  };
  std::string out;
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      out += json[i++];
      continue;
    }
    const auto unit = escape_at(i);
    if (!unit) {
      out.append(json, i, 2);  // any other escape, "\\" included, stays whole
      i += 2;
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const auto next = escape_at(i + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        out.append(json, i, 12);
        i += 12;
        continue;
      }
    }
    if (*unit >= 0xD800 && *unit <= 0xDFFF) {
      out += "\\ufffd";
    } else {
      out.append(json, i, 6);
    }
    i += 6;
  }
  return out;
}

std::string quoted(const std::string& text) { return Json(text).dump(); }

// The parts of one parse as the URL API shows them; the corpus leaves out "host" (it is hostname
// and port together), the web-platform-tests data has it.
std::string describe(const std::optional<WebUrl>& url, bool with_host) {
  if (!url) return "failure";
  Json parts{{"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username},
             {"password", url->password},   {"hostname", url->hostname()}, {"port", url->port_text()},
             {"pathname", url->pathname()}, {"search", url->search()},     {"hash", url->hash()}};
  if (with_host) parts["host"] = url->host_and_port();
  return parts.dump();
}

std::string describe_expected(const Json& entry, bool with_host) {
  if (entry.contains("failure") || (entry.contains("parsed") && !entry["parsed"].get<bool>())) return "failure";
  Json parts{{"href", entry["href"]},         {"protocol", entry["protocol"]}, {"username", entry["username"]},
             {"password", entry["password"]}, {"hostname", entry["hostname"]}, {"port", entry["port"]},
             {"pathname", entry["pathname"]}, {"search", entry["search"]},     {"hash", entry["hash"]}};
  if (with_host) parts["host"] = entry["host"];
  return parts.dump();
}

#ifdef DORV_URL_CORPUS_DIR
const std::filesystem::path kCorpus = std::filesystem::path(DORV_URL_CORPUS_DIR) / "corpus.json";
#else
const std::filesystem::path kCorpus = std::filesystem::path(__FILE__).parent_path() / "url" / "corpus.json";
#endif

Json load_corpus() {
  const auto text = read_file(kCorpus);
  if (!text) {
    ADD_FAILURE() << "cannot read " << kCorpus;
    return Json::array();
  }
  return Json::parse(*text)["entries"];
}

// Addresses that Node's URL parser accepts although the URL Standard refuses them (as do the
// browsers that run UTS #46 through ICU), with the reason.
struct Divergence {
  const char* input;
  const char* why;
};

const std::vector<Divergence> kDivergences = {
    {"https://\u0661.com/",
     "CheckBidi: a label in a domain with right-to-left labels may not start with an Arabic-Indic digit"},
    {"https://a\u0661.com/",
     "CheckBidi: a left-to-right label may not hold an Arabic-Indic digit in a domain with right-to-left labels"},
    {"https://a\u05d0.com/", "CheckBidi: a label that starts left-to-right may not hold a right-to-left letter"},
    {"https://1a.\u05d0/",
     "CheckBidi: in a domain with right-to-left labels every label starts with a letter, not a digit"},
    {"https://xn--abc-/", "a Punycode label must decode to something beyond plain ASCII"},
    {"https://xn--abc-.com/", "a Punycode label must decode to something beyond plain ASCII"},
};

const Divergence* divergence_for(const std::string& input) {
  for (const auto& d : kDivergences) {
    if (input == d.input) return &d;
  }
  return nullptr;
}

TEST(WebUrlAgainstNode, EveryCorpusAddressParsesAndPassesTheRuleAsNodeRecordedIt) {
  const Json entries = load_corpus();
  ASSERT_FALSE(entries.empty());
  std::vector<std::string> mismatches;
  for (const auto& entry : entries) {
    const auto input = entry["input"].get<std::string>();
    if (divergence_for(input)) continue;
    const auto url = parse_web_url(input);
    const auto expected = describe_expected(entry, false);
    const auto actual = describe(url, false);
    if (actual != expected) {
      mismatches.push_back(quoted(input) + "\n    node: " + expected + "\n    ours: " + actual);
    }
    const auto rule = rule_outcome(input);
    if (rule != entry["rule"].get<std::string>()) {
      mismatches.push_back(quoted(input) + "\n    node's rule: " + entry["rule"].get<std::string>() +
                           "\n    our rule:    " + rule);
    }
  }
  std::string report;
  for (const auto& m : mismatches) report += m + "\n";
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " differences from Node:\n" << report;
}

TEST(WebUrlAgainstNode, KnownDivergencesFollowTheStandardAndAreStillDivergences) {
  const Json entries = load_corpus();
  for (const auto& d : kDivergences) {
    const Json* recorded = nullptr;
    for (const auto& entry : entries) {
      if (entry["input"].get<std::string>() == d.input) recorded = &entry;
    }
    ASSERT_NE(recorded, nullptr) << quoted(d.input) << " is missing from the corpus";
    EXPECT_FALSE(parse_web_url(d.input).has_value()) << quoted(d.input) << ": " << d.why;
    EXPECT_EQ(rule_outcome(d.input), kIncomplete) << quoted(d.input);
    // Once Node agrees with the standard, the entry belongs in the plain comparison again.
    EXPECT_TRUE((*recorded)["parsed"].get<bool>()) << quoted(d.input) << ": Node now refuses it too";
  }
}

// ---------------------------------------------------------------------------------------------
// The web-platform-tests URL data, read from outside the project when it is there
// ---------------------------------------------------------------------------------------------

TEST(WebUrlPlatformTests, ParsesEveryEntryAsTheDataExpects) {
#ifndef DORV_URL_TESTDATA
  GTEST_SKIP() << "built without DORV_URL_TESTDATA: no web-platform-tests URL data to compare with";
#else
  const std::filesystem::path path = DORV_URL_TESTDATA;
  const auto text = read_file(path);
  if (!text) GTEST_SKIP() << "web-platform-tests URL data not found at " << path;
  const Json data = Json::parse(replace_lone_surrogates(*text));

  std::size_t compared = 0;
  std::vector<std::string> mismatches;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;  // comments
    const auto input = entry["input"].get<std::string>();
    std::optional<WebUrl> base;
    if (!entry["base"].is_null()) {
      base = parse_web_url(entry["base"].get<std::string>());
      if (!base) {
        mismatches.push_back(quoted(input) + ": its base " + entry["base"].dump() + " does not parse");
        continue;
      }
    }
    const auto url = parse_web_url(input, base ? &*base : nullptr);
    const auto expected = describe_expected(entry, true);
    const auto actual = describe(url, true);
    ++compared;
    if (actual != expected) {
      mismatches.push_back(quoted(input) + " against " + entry["base"].dump() + "\n    expected: " + expected +
                           "\n    ours:     " + actual);
    }
  }
  std::string report;
  for (const auto& m : mismatches) report += m + "\n";
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << compared << " entries differ:\n" << report;
#endif
}

}  // namespace
}  // namespace dorv
