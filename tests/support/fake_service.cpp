/*
 * Turns a scripted answer into an HTTP response, with head and body apart so that a padded body
 * can replace the plain one, and builds the client options that lead a service's hosts to its
 * local server.
 */
#include "support/fake_service.h"

#include "support/fake_providers.h"

namespace dorv::test {

void write_head(const FakeAnswer& answer, httplib::Response& response) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
}

void write_body(const FakeAnswer& answer, httplib::Response& response) {
  // An empty body that has a type still sets content; only with both empty, as in a redirect, is
  // it left out.
  if (!answer.body.empty() || !answer.content_type.empty()) response.set_content(answer.body, answer.content_type);
}

FakeService::FakeService(const TestTls& tls, std::vector<std::string_view> hosts)
    : server_(tls), tls_(tls), hosts_(std::move(hosts)) {}

std::vector<std::string> FakeService::names_for(const std::vector<std::string_view>& hosts) {
  std::vector<std::string> names(hosts.begin(), hosts.end());
  names.emplace_back("localhost");
  names.emplace_back("127.0.0.1");
  return names;
}

HttpClientOptions FakeService::client_options() const {
  HttpClientOptions options;
  for (std::string_view host : hosts_) options.connect_to.push_back(server_.connect_to(host));
  options.ca_file = tls_.ca_file();
  return options;
}

}  // namespace dorv::test
