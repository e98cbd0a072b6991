// kvdbx stat: the metadata of one entry, one field a line, or one JSON object with every field.
#include <cstdio>
#include <optional>
#include <string>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_entry.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_render.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

// A time as the service gave it (UTC), and in the local time zone.
std::string time_field(const std::string &utc) {
  if (utc.empty()) return "-";
  return show(utc) + " (" + local_time_text(utc) + " local)";
}

}  // namespace

int cmd_stat(const options &opts, session &s) {
  entry_info entry;
  if (int rc = s.stat(request_path(opts.args.front()), entry)) return request_failure(s, rc);
  if (opts.json) {
    std::optional<std::string> text = entry_json(entry);
    if (!text) return fail_with(KVDBX_OOM, "out of memory");
    std::printf("%s\n", show_json(*text).c_str());
    return kExitOk;
  }
  std::printf("name:    %s\n", show(entry.name).c_str());
  std::printf("size:    %s\n", size_cell(entry.folder, entry.size, false).c_str());
  std::printf("type:    %s\n", entry.folder ? "folder" : "file");
  std::printf("id:      %s\n", or_dash(entry.id).c_str());
  std::printf("locator: %s\n", show(entry.locator).c_str());
  if (entry.folder) return kExitOk;
  std::printf("rev:             %s\n", or_dash(entry.rev).c_str());
  std::printf("content hash:    %s\n", or_dash(entry.content_hash).c_str());
  std::printf("client modified: %s\n", time_field(entry.client_modified).c_str());
  std::printf("server modified: %s\n", time_field(entry.server_modified).c_str());
  std::printf("downloadable:    %s\n", entry.downloadable ? "yes" : "no");
  return kExitOk;
}

}  // namespace kvdbx_cli
