// Ctrl-C for the command-line host, and SIGTERM and SIGHUP alike: the first one raises a flag
// that the curl transport reads during an exchange, the download reads during its transfer
// (removing its temporary file) and the commands read between requests; a second one of the
// same signal ends the program at once. Waits between retries end early on it.
#ifndef KVDBX_TOOLS_TOOL_INTERRUPT_H
#define KVDBX_TOOLS_TOOL_INTERRUPT_H

#include <csignal>

namespace kvdbx_cli {

// The flag, for the transports that read it; non-zero once Ctrl-C came.
const volatile std::sig_atomic_t *interrupt_flag();
// Installs the handler of SIGINT, SIGTERM and SIGHUP.
void catch_interrupts();
bool interrupted();
// The first of those signals that came (SIGINT when none did).
int interrupting_signal();
// Sleeps for `seconds`, or less when Ctrl-C comes first.
void sleep_unless_interrupted(double seconds);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_INTERRUPT_H
