#include "common/secret_string.h"

namespace dorv {

// The one instantiation the program uses is compiled here once.
template class BasicSecretString<std::allocator<char>>;

}  // namespace dorv
