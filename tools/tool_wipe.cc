// Wiping; see tool_wipe.h.
#include "tool_wipe.h"

#include <algorithm>

namespace kvdbx_cli {

void wipe(void *data, std::size_t size) {
  if (size == 0) return;
  char *bytes = static_cast<char *>(data);
  std::fill(bytes, bytes + size, '\0');
  // The zeros are written although nothing reads them before the memory is freed: the compiler
  // must take the empty assembly as reading the bytes, and so keep the stores before it, even
  // where this function is inlined into one that frees the memory at once.
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

void wipe(std::string &text) {
  wipe(text.data(), text.size());
  text.clear();
}

}  // namespace kvdbx_cli
