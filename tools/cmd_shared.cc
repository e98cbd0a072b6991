// kvdbx shared: the files and folders that others shared with the user, both kinds unless one
// is asked for: a table of TYPE, NAME, where it is mounted ("-" when it is not) and its owner,
// or with --json one object a line.
#include <cstdio>
#include <optional>
#include <string>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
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

// One entry as a JSON object: a text the service gave none of is null.
std::optional<std::string> shared_json(const entry_info &e, const session::shared_texts &t) {
  json_out out;
  yyjson_mut_doc *d = out.doc();
  yyjson_mut_val *obj = out.root();
  auto text_or_null = [&](const char *key, const std::string &value) {
    if (!value.empty()) return out.add_text(obj, key, value);
    return yyjson_mut_obj_add_null(d, obj, key);
  };
  bool ok = out.add_text(obj, "type", e.folder ? "folder" : "file") &&
            out.add_text(obj, "name", e.name) && text_or_null("id", e.id) &&
            text_or_null("mounted", e.path_display) && text_or_null("owner", t.owner) &&
            text_or_null("access", t.access) && text_or_null("preview_url", t.preview_url);
  if (!ok) return std::nullopt;
  return out.text();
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
      const session::shared_texts t = s.shared(shown);
      if (opts.json) {
        std::optional<std::string> text = shared_json(e, t);
        if (!text) return fail_with(KVDBX_OOM, "out of memory");
        std::printf("%s\n", show_json(*text).c_str());
      } else {
        std::fputs(shared_line(e.folder ? "folder" : "file", show(e.name), or_dash(e.path_display),
                               or_dash(t.owner))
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
