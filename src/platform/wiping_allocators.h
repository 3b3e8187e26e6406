#pragma once
// libcurl and OpenSSL keep copies of what they send (curl's header list and send buffer, OpenSSL's
// record buffers) in memory of their own, and free it without clearing it: an API key sent in a
// header would stay readable in freed heap blocks for as long as nothing reuses them. Both
// libraries take allocation functions; the ones installed here clear every block before it is
// given back.
//
// The program's own C++ memory is cleared the same way: an executable that links the object
// library dorv_wiping_delete gets an operator delete that clears every block before it goes back
// (wiping_delete.cpp).
#include <cstddef>

namespace dorv {

// Clears the whole malloc block (its usable size, not only what was asked for), then frees it.
void clear_and_free(void* block) noexcept;

// Installs the clearing allocators in OpenSSL and initialises libcurl with them. OpenSSL accepts
// them only before its first allocation, so call this first thing in main(); later calls (and the
// HTTP client's own call) do nothing more. Answers whether OpenSSL took them: false when OpenSSL
// had already allocated before the first call (libcurl takes them whenever it is initialised here).
bool install_wiping_allocators();

// Whether libcurl was initialised by install_wiping_allocators() and that initialisation succeeded.
bool curl_initialised_with_wiping_allocators();

}  // namespace dorv
