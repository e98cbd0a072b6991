// kvdbx stat: the metadata of one entry, one field a line.
#include <cstdio>

#include "text_table.h"
#include "tool_commands.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_render.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

int cmd_stat(const options &opts, session &s) {
  entry_info entry;
  if (int rc = s.stat(request_path(opts.args.front()), entry)) return request_failure(s, rc);
  std::printf("name:    %s\n", show(entry.name).c_str());
  std::printf("size:    %s\n", size_cell(entry.folder, entry.size, false).c_str());
  std::printf("type:    %s\n", entry.folder ? "folder" : "file");
  std::printf("id:      %s\n", entry.id.empty() ? "-" : show(entry.id).c_str());
  std::printf("locator: %s\n", show(entry.locator).c_str());
  return kExitOk;
}

}  // namespace kvdbx_cli
