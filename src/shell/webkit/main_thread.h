#pragma once
// GTK, GDK, WebKit and JavaScriptCore may be entered only from the thread that runs the main loop.
// None of them is thread-safe, and a call from another thread does not fail where it is made: it
// corrupts memory that something else trips over much later (WebKit's strings, for one, count
// their references without atomics). Every entry of this back-end that our own code calls checks
// the thread first, so that such a call is caught where it is made.
#include <source_location>

namespace dorv::shell {

// Marks the calling thread as the main thread; done once, by the thread that opens the display.
void adopt_main_thread();

// Whether the calling thread is the one adopted (false before any thread was adopted).
bool on_main_thread();

// What a call from another thread does. Report writes one line with a backtrace to standard error,
// once per place in the code; Stop writes the same and then aborts the program, for the tests and
// the test launcher, where a wrong thread must fail the run.
enum class ThreadCheck { Report, Stop };
void set_thread_check(ThreadCheck check);

// The check itself: nothing on the main thread, the chosen reaction anywhere else.
void require_main_thread(std::source_location where = std::source_location::current());

}  // namespace dorv::shell
