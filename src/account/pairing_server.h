#pragma once
// The loopback pairing listener: while a pairing runs, the account website's page fetches the
// pairing's user code from http://127.0.0.1:PORT/dorv-pair, so the website knows which desktop
// opened it. One connection at a time, one request per connection, on a thread of its own named
// "dorv-pair" that ends at its lifetime's end or as soon as a newer pairing starts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/monotonic_clock.h"
#include "common/result.h"

namespace dorv {

// Raised by one for every listener started; a listener serves only while it holds its own value,
// so the newest pairing is the only one answered. Process-wide, never persisted.
extern std::atomic<std::uint64_t> PAIRING_GENERATION;

// A TCP socket bound to 127.0.0.1 on a port the system chose, listening. Closed with the object.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  static Result<LoopbackListener> bind();

  int descriptor() const { return descriptor_; }
  std::uint16_t port() const { return port_; }

 private:
  LoopbackListener(int descriptor, std::uint16_t port) : descriptor_(descriptor), port_(port) {}
  int descriptor_ = -1;
  std::uint16_t port_ = 0;
};

struct PairingServerLimits {
  // From the thread's start; no connection is accepted after it, and one still being read ends.
  std::chrono::milliseconds lifetime = std::chrono::seconds(600);
  // The most time one connection may take to send its request head, over all its receives: a
  // client that trickles bytes cannot hold the one-at-a-time listener.
  std::chrono::milliseconds connection_deadline = std::chrono::seconds(3);
  MonotonicClock clock = {};
};

// The pause when no connection is waiting.
inline constexpr std::chrono::milliseconds kPairingIdlePause{40};

struct PairingServerInputs {
  std::string user_code;       // 8 hexadecimal digits, already checked
  std::string allowed_origin;  // the account website's origin, the only one answered
  LoopbackListener listener;
  std::uint64_t generation = 0;  // the counter's value when this listener was started
  const std::atomic<std::uint64_t>* counter = &PAIRING_GENERATION;
  PairingServerLimits limits = {};
};

// Serves until the lifetime ends, the counter moves on or accepting fails; then closes the listener.
// Every failure inside is silent.
void PairingServer(PairingServerInputs inputs);

enum class ThreadStart { Started, Failed };

// Runs PairingServer on a new detached thread named "dorv-pair".
ThreadStart start_pairing_thread(PairingServerInputs inputs);

}  // namespace dorv
