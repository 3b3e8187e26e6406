#pragma once
// Fake X, Google OAuth 2 and YouTube Data APIs for the tests: one HTTPS server on 127.0.0.1 that
// answers under the three production hosts (told apart by the Host header). Each endpoint answers
// with the answers queued for it, in order, then its standing one, else its default: fresh tokens
// from both token endpoints, "newsdesk" from the X identity, a channel "Dorv Channel" from YouTube,
// and post 42 from the post endpoint. Any other method, host or path is an empty 404.
//
//   TestTls tls{FakeSocialApis::tls_names()};
//   FakeSocialApis social{tls};
//   social.queue(SocialEndpoint::XToken, FakeAnswer::held(FakeAnswer::json(200, {...})));
//   ... harness with social.client_options() ...; social.requests(SocialEndpoint::XPost) ...
//
// Every wait in here is bounded, and everything held ends when the fixture stops or goes away.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "support/fake_https_server.h"
#include "support/fake_providers.h"
#include "support/fake_service.h"
#include "support/test_tls.h"

namespace dorv::test {

enum class SocialEndpoint { XToken, XIdentity, XPost, GoogleToken, YouTubeChannels };

// One request as the fake saw it.
struct SocialRequest {
  std::optional<SocialEndpoint> endpoint;  // nothing for a request no endpoint serves
  RecordedRequest raw;
  // The form fields of a urlencoded body, decoded, in the order sent.
  std::vector<std::pair<std::string, std::string>> form() const;
  std::optional<Json> json() const;
};

class FakeSocialApis : public FakeService {
 public:
  // `tls` must carry tls_names() and outlive the fixture.
  explicit FakeSocialApis(const TestTls& tls);
  ~FakeSocialApis();

  // Written out here rather than taken from the program, so that a wrong address in the program
  // does not quietly reach the fake.
  static constexpr std::string_view kXApiHost = "api.x.com";
  static constexpr std::string_view kGoogleOAuthHost = "oauth2.googleapis.com";
  static constexpr std::string_view kYouTubeHost = "www.googleapis.com";
  // The tokens the default token answers hand out.
  static constexpr std::string_view kXFreshAccess = "x-fresh-access-Yt6pQ2";
  static constexpr std::string_view kXRotatedRefresh = "x-rotated-refresh-Ln4wK8";
  static constexpr std::string_view kGoogleFreshAccess = "ya29.fresh-access-Hb3sD1";

  // The three hosts, then "localhost" and "127.0.0.1".
  static std::vector<std::string> tls_names() { return names_for({kXApiHost, kGoogleOAuthHost, kYouTubeHost}); }

  // FakeAnswer's status, headers, body and delay are honoured, and its hold (FakeAnswer::held):
  // the request then waits for release_held(), the fixture's stop or a minute, whichever is first.
  void set_answer(SocialEndpoint endpoint, FakeAnswer answer);
  void queue(SocialEndpoint endpoint, FakeAnswer answer);

  std::size_t held_count() const;
  bool wait_for_held(std::size_t count, std::chrono::milliseconds limit) const;
  void release_held();

  std::vector<SocialRequest> requests() const;
  std::vector<SocialRequest> requests(SocialEndpoint endpoint) const;

  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dorv::test
