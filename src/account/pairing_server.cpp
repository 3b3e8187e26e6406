/*
 * Serves short HTTP exchanges on a loopback TCP socket, one connection after another.
 * start_pairing_thread moves the inputs into a detached thread, where PairingServer loops over
 * serve_one: it accepts, reads a head with receive_head, asks pairing_answer for the bytes and
 * writes them with send_all. The inputs own the listener, so the port stays open exactly as long
 * as the loop runs. The state shared with other threads is the generation counter, which must
 * already hold the inputs' generation when the thread starts, or the loop ends without accepting.
 */
#include "account/pairing_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "account/pairing_request.h"

namespace dorv {

std::atomic<std::uint64_t> PAIRING_GENERATION{0};

namespace {

constexpr std::size_t kReceiveSize = 512;
constexpr std::size_t kHeadLimit = 4096;
// How long one wait for data lasts at most, so that a clock given by a test is read often enough.
constexpr std::chrono::milliseconds kReadSlice{40};

// Owns an accepted descriptor, so that each return in serve_one closes it. A copy would close the
// same number twice, and the second close could hit a descriptor opened since.
class Connection {
 public:
  explicit Connection(int descriptor) : descriptor_(descriptor) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(descriptor_); }
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

bool is_loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return std::memcmp(&v6.sin6_addr, &in6addr_loopback, sizeof(in6_addr)) == 0;
  }
  return false;
}

// Read means that reading is over, not that the head is complete: a cut-short head is still handed
// to pairing_answer.
enum class HeadEnd { Read, LifetimeOver };

// Receives up to the end of the head, the size limit, a closed or failed connection or the
// connection's deadline; the lifetime's end stops the reading without an answer.
HeadEnd receive_head(int descriptor, std::string& buffer, MonotonicTime connection_deadline,
                     MonotonicTime lifetime_deadline, const MonotonicClock& clock) {
  char chunk[kReceiveSize];
  // The whole buffer is searched each time, so an end mark split over two receives is still found.
  while (buffer.size() < 4 || buffer.find("\r\n\r\n") == std::string::npos) {
    const MonotonicTime now = read_monotonic(clock);
    // Tested before the connection's deadline, so that the thread stops when both have passed.
    if (now >= lifetime_deadline) return HeadEnd::LifetimeOver;
    if (now >= connection_deadline) return HeadEnd::Read;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::min(connection_deadline, lifetime_deadline) - now);
    pollfd waiting{descriptor, POLLIN, 0};
    // With 2,500 ms left the wait is 40 ms; with 0.4 ms left the cast gives 0 and the clamp raises
    // it to 1, so the loop does not spin.
    const int ready =
        ::poll(&waiting, 1, static_cast<int>(std::clamp(left, std::chrono::milliseconds(1), kReadSlice).count()));
    if (ready < 0 && errno != EINTR) return HeadEnd::Read;
    if (ready <= 0) continue;
    // The accepted socket is a blocking one on Linux, and readiness can be stale; without the flag
    // this call could outlast both deadlines.
    const ssize_t received = ::recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (received <= 0) return HeadEnd::Read;
    buffer.append(chunk, static_cast<std::size_t>(received));
    // Checked after the append, so the buffer can reach 4,095 + 512 = 4,607 bytes.
    if (buffer.size() >= kHeadLimit) return HeadEnd::Read;
  }
  return HeadEnd::Read;
}

// MSG_NOSIGNAL: a client that has gone away must not raise SIGPIPE in the program.
void send_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    // A send may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

enum class Turn { Continue, Stop };

// Handles at most one connection. Stop comes only from a failing accept or the lifetime's end; a
// refused peer or an unanswered request lets the loop go on.
Turn serve_one(const PairingServerInputs& inputs, MonotonicTime lifetime_deadline) {
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof peer;
  const int accepted =
      ::accept4(inputs.listener.descriptor(), reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
  if (accepted < 0) {
    // A connection the client dropped before it was taken is not the listener's failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      // The listener does not block, so without this pause an idle loop would use a whole core.
      std::this_thread::sleep_for(kPairingIdlePause);
      return Turn::Continue;
    }
    return Turn::Stop;
  }
  const Connection connection(accepted);
  if (!is_loopback_peer(peer)) return Turn::Continue;

  // A stuck client must not hold the send either; the answers fit any socket buffer.
  const timeval send_limit{3, 0};
  (void)::setsockopt(accepted, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  const MonotonicClock& clock = inputs.limits.clock;
  std::string head;
  const MonotonicTime connection_deadline = read_monotonic(clock) + inputs.limits.connection_deadline;
  if (receive_head(accepted, head, connection_deadline, lifetime_deadline, clock) == HeadEnd::LifetimeOver) {
    return Turn::Stop;
  }
  if (auto answer = pairing_answer(head, inputs.user_code, inputs.allowed_origin)) send_all(accepted, *answer);
  return Turn::Continue;
}

}  // namespace

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), port_(std::exchange(other.port_, 0)) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  // Without this test a self-assignment would close the socket and keep its number.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<LoopbackListener> LoopbackListener::bind() {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return failure("Cannot open the pairing listener");
  // Wrapped at once, so that the failure returns below close the descriptor.
  LoopbackListener listener(descriptor, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname below tells which port it took.
  address.sin_port = 0;
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(descriptor, SOMAXCONN) != 0) {
    return failure("Cannot bind the pairing listener");
  }
  sockaddr_in bound{};
  socklen_t bound_size = sizeof bound;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0 || bound.sin_port == 0) {
    return failure("Cannot read the pairing listener's port");
  }
  listener.port_ = ntohs(bound.sin_port);
  return listener;
}

void PairingServer(PairingServerInputs inputs) {
  const MonotonicTime deadline = read_monotonic(inputs.limits.clock) + inputs.limits.lifetime;
  const int flags = ::fcntl(inputs.listener.descriptor(), F_GETFL, 0);
  // A blocking accept would keep the loop from seeing the deadline or the counter while no client
  // connects.
  if (flags >= 0) (void)::fcntl(inputs.listener.descriptor(), F_SETFL, flags | O_NONBLOCK);
  while (read_monotonic(inputs.limits.clock) < deadline && inputs.counter->load() == inputs.generation) {
    if (serve_one(inputs, deadline) == Turn::Stop) break;
  }
  // The listener closes as `inputs` goes away.
}

// The inputs are consumed either way: when the thread cannot be created, the closure is destroyed
// and the listener closes with it.
ThreadStart start_pairing_thread(PairingServerInputs inputs) {
  try {
    std::thread thread([inputs = std::move(inputs)]() mutable {
      pthread_setname_np(pthread_self(), "dorv-pair");
      PairingServer(std::move(inputs));
    });
    thread.detach();
    return ThreadStart::Started;
  } catch (const std::system_error&) {
    return ThreadStart::Failed;
  }
}

}  // namespace dorv
