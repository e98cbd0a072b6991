// The commands of the command-line host: their table (name, help, how many PATH arguments) and
// the function of each, one file per command (cmd_*.cc).
#ifndef KVDBX_TOOLS_TOOL_COMMANDS_H
#define KVDBX_TOOLS_TOOL_COMMANDS_H

#include <cstddef>
#include <string_view>

namespace kvdbx_cli {

struct options;
class session;

// A command's run: gives the exit status, after reporting any failure.
using command_fn = int (*)(const options &, session &);

struct command_info {
  const char *name;
  const char *help;
  std::size_t min_args;
  std::size_t max_args;
  command_fn run;
  bool needs_credentials = true;  // false: the command makes its own (login)
  const char *first_arg = "PATH";  // what the usage error says is missing
};

// The command of that name, or null.
const command_info *find_command(std::string_view name);

// How a command reports a failed request (rc: a negated library code): with the library's
// record of it, or as an interruption after Ctrl-C, which records nothing. Gives the exit status.
int request_failure(const session &s, int rc);

int cmd_ls(const options &, session &);
int cmd_stat(const options &, session &);
int cmd_link(const options &, session &);
int cmd_get(const options &, session &);
int cmd_check(const options &, session &);
int cmd_login(const options &, session &);
int cmd_logout(const options &, session &);
int cmd_watch(const options &, session &);
int cmd_put(const options &, session &);
int cmd_put_tree(const options &, session &);  // put -R
int cmd_get_tree(const options &, session &);  // get -R (with libcurl)
int cmd_mkdir(const options &, session &);
int cmd_rm(const options &, session &);
int cmd_mv(const options &, session &);
int cmd_cp(const options &, session &);
int cmd_search(const options &, session &);
int cmd_thumb(const options &, session &);
int cmd_shared(const options &, session &);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_COMMANDS_H
