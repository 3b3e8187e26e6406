#pragma once
// The process-wide flags and counters through which the agent loop, the input step and the
// cursor-note thread cooperate. Each is read and written on its own, without a lock.
#include <atomic>
#include <cstdint>

namespace dorv {

enum class AgentInterrupt : std::uint8_t { None = 0, MouseMoved = 1, EscapePressed = 2 };

struct AgentFlags {
  std::atomic<bool> active{false};  // the agent has control of mouse and keyboard
  std::atomic<AgentInterrupt> interrupt{AgentInterrupt::None};
  std::atomic<bool> cursor_set{false};  // the agent's pointer replaces the usual shapes
  // The last pointer point the agent knows of; a negative value: no reference on that axis.
  std::atomic<std::int32_t> last_cursor_x{-1};
  std::atomic<std::int32_t> last_cursor_y{-1};
  std::atomic<std::uint32_t> input_seq{0};  // counts the points the agent recorded; wraps
  std::atomic<bool> input_busy{false};      // input is being sent right now
  std::atomic<bool> note_on_left{false};    // the note sits left of the pointer
  // Up by one as the agent's own Escape goes down and again once it is up again: odd while the
  // agent holds Escape. A reading of the keyboard taken meanwhile shows the agent's press, not the
  // user's.
  std::atomic<std::uint32_t> own_escape_seq{0};

  // Records a point the agent is about to put the pointer at (or found it at).
  void record_cursor(std::int32_t x, std::int32_t y) {
    last_cursor_x = x;
    last_cursor_y = y;
    input_seq.fetch_add(1);
  }
};

// The process's one set.
AgentFlags& agent_flags();

}  // namespace dorv
