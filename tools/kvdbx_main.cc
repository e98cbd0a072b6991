// kvdbx: the command-line host of the library.
//
//   kvdbx [OPTIONS] ls [PATH] [-R] [-h] [--json]
//   kvdbx [OPTIONS] stat PATH
//   kvdbx [OPTIONS] link PATH
//   kvdbx [OPTIONS] get PATH [-o FILE] [-c]
//   kvdbx [OPTIONS] check
//   kvdbx [OPTIONS] login [--app-key KEY]
//   kvdbx [OPTIONS] logout
//
// It uses nothing but the public interface. The parts, one file each: the options
// (tool_options), the help (tool_help), messages and exit statuses (tool_report), Ctrl-C and
// sleeping (tool_interrupt), the session with its credentials and transport (tool_session), the
// loopback rerouting (tool_reroute), the retry policy (tool_retry), rendering (tool_render), the
// commands (tool_commands and cmd_*) and the download (dl_*).
#include <cstdio>

#include "tool_commands.h"
#include "tool_help.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_report.h"
#include "tool_session.h"

namespace {

int run(const kvdbx_cli::options &opts) {
  using namespace kvdbx_cli;
  session s;
  catch_interrupts();
  const command_info *command = find_command(opts.command);
  if (int status = s.open(opts, command->needs_credentials); status >= 0) return status;
  // Credentials that the library renewed during the command are kept, whatever its outcome.
  const int status = s.keep_renewed(command->run(opts, s));
  return interrupted() ? report_interrupt() : status;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace kvdbx_cli;
  options opts;
  if (int status = parse_command_line(argc, argv, opts); status >= 0) return status;
  if (int status = answer_help(opts); status >= 0) return status;
  int status = run(opts);
  if (std::fflush(stdout) != 0 && status == kExitOk) status = kExitUnexpected;
  return status;
}
