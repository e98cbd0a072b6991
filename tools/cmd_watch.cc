// kvdbx watch: one line per change below a folder as it happens ("added", "modified", "deleted"
// and the path), until Ctrl-C; the loop is tool_watch.h's.
#include <string>

#include "kvdbx.h"
#include "tool_commands.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_watch.h"

namespace kvdbx_cli {

int cmd_watch(const options &opts, session &s) {
  const std::string path = request_path(opts.args.front());
  const uint32_t flags = KVDBX_LIST_DELETED | (opts.recursive ? KVDBX_LIST_RECURSIVE : 0u);
  const std::string watching = "watching " + show(shown_path(path)) +
                               (opts.recursive ? " and the tree below it" : "") +
                               "; Ctrl-C stops";
  // Ctrl-C ends the loop, which request_failure() tells by the flag: run() reports it.
  return request_failure(s, watch_folder(s, path, flags, system_watch_clock(), watching));
}

}  // namespace kvdbx_cli
