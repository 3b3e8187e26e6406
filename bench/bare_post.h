#pragma once
// The floor of a model call: a bare libcurl POST of a call the fake providers recorded, the same
// body with the same headers to the same loopback fake, on a connection of its own every time.
#include <curl/curl.h>

#include <string>
#include <vector>

#include "support/fake_providers.h"

namespace dorv::bench {

// Whether libcurl also reads the CA folder beside the bundle (curl's defaults on Debian), which
// builds the trust store again for every handle.
enum class CaFolder { Cleared, CurlDefault };

// A POST of the recorded model call on one easy handle.
class BarePost {
 public:
  BarePost(const test::FakeProviderRequest& call, const std::vector<std::string>& connect_to, const std::string& bundle,
           CaFolder folder)
      : body_(call.body) {
    for (const std::string& mapping : connect_to) connect_to_ = curl_slist_append(connect_to_, mapping.c_str());
    for (const char* name : {"Authorization", "Content-Type"}) {
      const std::string line = std::string(name) + ": " + call.header(name).value_or("");
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    headers_ = curl_slist_append(headers_, "Expect:");
    const std::string url = "https://" + call.header("Host").value_or("") + call.path;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_);
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy_, CURLOPT_CAINFO, bundle.c_str());
    if (folder == CaFolder::Cleared) curl_easy_setopt(easy_, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &discard);
  }
  ~BarePost() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(connect_to_);
  }
  BarePost(const BarePost&) = delete;
  BarePost& operator=(const BarePost&) = delete;

  bool send() {
    if (curl_easy_perform(easy_) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
  }

 private:
  static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

  std::string body_;
  CURL* easy_ = curl_easy_init();
  curl_slist* connect_to_ = nullptr;
  curl_slist* headers_ = nullptr;
};

}  // namespace dorv::bench
