// Ctrl-C for the command-line host: the first one raises a flag that the curl transport reads
// during an exchange, the download reads during its transfer and the commands read between
// requests; the second ends the program at once. Waits between retries end early on it.
#ifndef KVDBX_TOOLS_TOOL_INTERRUPT_H
#define KVDBX_TOOLS_TOOL_INTERRUPT_H

#include <csignal>

namespace kvdbx_cli {

// The flag, for the transports that read it; non-zero once Ctrl-C came.
const volatile std::sig_atomic_t *interrupt_flag();
// Installs the handler of SIGINT.
void catch_interrupts();
bool interrupted();
// Sleeps for `seconds`, or less when Ctrl-C comes first.
void sleep_unless_interrupted(double seconds);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_INTERRUPT_H
