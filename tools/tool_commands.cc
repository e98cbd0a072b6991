// The table of commands; see tool_commands.h.
#include "tool_commands.h"

#include "kvdbx.h"
#include "tool_help.h"
#include "tool_interrupt.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

constexpr command_info kCommands[] = {
    {"ls", kHelpLs, 0, 1, cmd_ls},
    {"stat", kHelpStat, 1, 1, cmd_stat},
    {"link", kHelpLink, 1, 1, cmd_link},
    {"get", kHelpGet, 1, 1, cmd_get},
    {"check", kHelpCheck, 0, 0, cmd_check},
    {"login", kHelpLogin, 0, 0, cmd_login, false},
    {"logout", kHelpLogout, 0, 0, cmd_logout},
    {"watch", kHelpWatch, 1, 1, cmd_watch},
    {"put", kHelpPut, 1, 2, cmd_put},
    {"mkdir", kHelpMkdir, 1, 1, cmd_mkdir},
    {"rm", kHelpRm, 1, 1, cmd_rm},
    {"mv", kHelpMv, 2, 2, cmd_mv},
    {"cp", kHelpCp, 2, 2, cmd_cp},
    {"search", kHelpSearch, 1, 2, cmd_search, true, "QUERY"},
    {"thumb", kHelpThumb, 1, static_cast<std::size_t>(-1), cmd_thumb},
    {"shared", kHelpShared, 0, 0, cmd_shared},
};

}  // namespace

const command_info *find_command(std::string_view name) {
  for (const auto &c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

int request_failure(const session &s, int rc) {
  // Prints nothing after Ctrl-C, since run() in kvdbx_main.cc then returns report_interrupt()
  // instead of this status.
  if (interrupted()) return kExitInterrupted;
  // An rc of -5 is reported as 5; zero or a positive rc as KVDBX_PROTOCOL.
  return fail(rc < 0 ? -rc : KVDBX_PROTOCOL, s.last_failure());
}

}  // namespace kvdbx_cli
