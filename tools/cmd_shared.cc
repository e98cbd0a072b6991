// kvdbx shared: the files and folders that others shared with the user, both kinds unless one
// is asked for: a table of TYPE, NAME, where it is mounted ("-" when it is not) and its owner,
// or with --json one object a line.
#include <cstdio>
#include <optional>
#include <string>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_entry.h"
#include "tool_interrupt.h"
#include "tool_json.h"
#include "tool_options.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

constexpr std::size_t kTypeWidth = 6;
constexpr std::size_t kNameWidth = 32;
constexpr std::size_t kMountedWidth = 32;

std::string shared_line(std::string_view type, std::string_view name, std::string_view mounted,
                        std::string_view owner) {
  return pad(type, kTypeWidth, align::left) + "  " + pad(name, kNameWidth, align::left) + "  " +
         pad(mounted, kMountedWidth, align::left) + "  " + std::string(owner) + "\n";
}

}  // namespace

int cmd_shared(const options &opts, session &s) {
  uint32_t what = 0;
  if (opts.shared_files) what |= KVDBX_SHARED_FILES;
  if (opts.shared_folders) what |= KVDBX_SHARED_FOLDERS;
  if (what == 0) what = KVDBX_SHARED_FILES | KVDBX_SHARED_FOLDERS;
  if (int rc = s.list_shared(what)) return request_failure(s, rc);
  int shown = 0;
  auto show_rows = [&]() -> int {
    if (shown == 0 && !opts.json)
      std::fputs(shared_line("TYPE", "NAME", "MOUNTED", "OWNER").c_str(), stdout);
    for (const int count = s.count(); shown < count; ++shown) {
      const entry_info e = s.entry(shown);
      if (opts.json) {
        std::optional<std::string> text = entry_json(e);
        if (!text) return fail_with(KVDBX_OOM, "out of memory");
        std::printf("%s\n", show_json(*text).c_str());
      } else {
        std::fputs(shared_line(e.folder ? "folder" : "file", show(e.name), or_dash(e.path_display),
                               or_dash(e.owner))
                       .c_str(),
                   stdout);
      }
    }
    std::fflush(stdout);
    return kExitOk;
  };
  if (int status = show_rows(); status != kExitOk) return status;
  while (s.has_more()) {
    if (interrupted()) return kExitInterrupted;
    if (int rc = s.list_next()) return request_failure(s, rc);
    if (int status = show_rows(); status != kExitOk) return status;
  }
  return kExitOk;
}

}  // namespace kvdbx_cli
