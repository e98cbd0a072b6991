// Overwriting what held a credential (a token, a login's code or verifier, a temporary link)
// before it is released, so that the bytes do not linger in freed memory.
#ifndef KVDBX_TOOLS_TOOL_WIPE_H
#define KVDBX_TOOLS_TOOL_WIPE_H

#include <cstddef>
#include <string>

namespace kvdbx_cli {

// Overwrites the size bytes at data with zeros.
void wipe(void *data, std::size_t size);

// Overwrites the text with zeros and leaves it empty.
void wipe(std::string &text);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_WIPE_H
