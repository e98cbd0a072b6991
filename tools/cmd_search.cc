// kvdbx search: every match of a query, page by page, one line each named by its full display
// path, in the columns of ls (-l as ls -l), or one JSON object a line with --json.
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
#include "tool_paths.h"
#include "tool_render.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

// The service's largest page of matches.
constexpr int kMostMatchesAPage = 1000;

// The row of one match: its display path names it (its name when the service gave none).
std::string match_row(const options &opts, const entry_info &e) {
  const std::string &shown = e.path_display.empty() ? e.name : e.path_display;
  if (opts.json) {
    std::optional<std::string> text = entry_json(e);
    return text ? show_json(*text) + "\n" : std::string();
  }
  return opts.long_format ? long_entry_line(e, shown, false) : entry_line(e, shown, false);
}

// Searches and prints the matches of each page as it arrives, at most opts.max_matches when
// given. 0 or a negated code; -KVDBX_CANCELLED with nothing recorded after a Ctrl-C.
int search_and_print(const options &opts, session &s) {
  const std::string query = opts.args.front();
  const std::string path = opts.args.size() > 1 ? request_path(opts.args[1]) : "";
  const int page = opts.max_matches > 0 && opts.max_matches < kMostMatchesAPage
                       ? opts.max_matches
                       : 0;
  if (int rc = s.search(query, path, opts.search_categories, page)) return rc;
  int shown = 0;
  auto show_page = [&] {
    if (shown == 0 && !opts.json)
      std::fputs((opts.long_format ? long_table_header() : table_header()).c_str(), stdout);
    std::string rows;
    const int count = s.count();
    for (; shown < count; ++shown) {
      if (opts.max_matches > 0 && shown >= opts.max_matches) break;
      rows += match_row(opts, s.entry(shown));
    }
    std::fputs(rows.c_str(), stdout);
    std::fflush(stdout);
  };
  show_page();
  while (s.has_more() && (opts.max_matches == 0 || shown < opts.max_matches)) {
    if (interrupted()) return -KVDBX_CANCELLED;
    if (int rc = s.list_next()) return rc;
    show_page();
  }
  return 0;
}

}  // namespace

int cmd_search(const options &opts, session &s) {
  const int rc = search_and_print(opts, s);
  if (interrupted()) return kExitInterrupted;
  return rc == 0 ? kExitOk : request_failure(s, rc);
}

}  // namespace kvdbx_cli
