#pragma once
// A raw TCP client on 127.0.0.1 for the tests of hand-written responders: the exact bytes sent,
// the exact bytes that come back, and whether (and when) the other side closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace dorv::test {

struct RawReply {
  std::string bytes;
  bool closed = false;                 // the other side closed (or reset) the connection within the limit
  std::chrono::milliseconds after{0};  // from the start of the read until the close
};

class RawLoopbackClient {
 public:
  explicit RawLoopbackClient(int port) {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ =
        descriptor_ >= 0 && ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawLoopbackClient() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  RawLoopbackClient(const RawLoopbackClient&) = delete;
  RawLoopbackClient& operator=(const RawLoopbackClient&) = delete;

  // False when nothing accepts connections on that port.
  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Leaves as a client that gives up on its answer: it says it sends no more (a FIN), then drops the
  // connection with a reset (SO_LINGER 0). A send from the other side after that fails with EPIPE.
  void leave_with_reset() {
    ::shutdown(descriptor_, SHUT_WR);
    const linger at_once{1, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
    ::close(descriptor_);
    descriptor_ = -1;
  }

  // Everything that arrives until the other side closes, or `limit` passes.
  RawReply read_until_closed(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    RawReply reply;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + limit;
    char chunk[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return reply;
      pollfd ready{descriptor_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t got = ::recv(descriptor_, chunk, sizeof chunk, 0);
      if (got <= 0) {
        reply.closed = true;
        reply.after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return reply;
      }
      reply.bytes.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int descriptor_ = -1;
  bool connected_ = false;
};

// One request on a new connection, and all that comes back.
inline RawReply raw_exchange(int port, std::string_view request,
                             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  RawLoopbackClient client(port);
  if (!client.connected() || !client.send(request)) return {};
  return client.read_until_closed(limit);
}

}  // namespace dorv::test
