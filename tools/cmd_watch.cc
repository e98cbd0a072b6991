// kvdbx watch: one line per change below a folder as it happens ("added", "modified", "deleted"
// and the path), until Ctrl-C. The folder's cursor of the start (get_latest_cursor), the notify
// host's wait for a change (long-poll, with the backoff the service asks for), and the listing
// of the changes since the cursor, whose last cursor is the next one.
#include <cstdio>
#include <set>
#include <string>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

// How long the service may hold each long-poll, in seconds (it accepts 30 to 480).
constexpr int kLongpollSeconds = 60;

// Every page of the listing started, each entry's display path added to `known` as the service
// compares paths (path_key).
int take_all_pages(session &s, std::set<std::string> &known, bool print, int first_rc) {
  int rc = first_rc;
  int done = 0;
  while (rc == 0) {
    for (int i = done; i < s.count(); ++i) {
      const entry_info e = s.entry(i);
      const std::string key = path_key(e.path_display);
      if (print) {
        const char *what = e.deleted ? "deleted" : known.count(key) ? "modified" : "added";
        std::printf("%s %s\n", what, show(e.path_display).c_str());
      }
      if (e.deleted)
        known.erase(key);
      else
        known.insert(key);
    }
    if (print) std::fflush(stdout);
    done = s.count();
    if (!s.has_more()) break;
    if (interrupted()) return -KVDBX_CANCELLED;
    rc = s.list_next();
  }
  return rc;
}

}  // namespace

int cmd_watch(const options &opts, session &s) {
  const std::string path = request_path(opts.args.front());
  const uint32_t flags = KVDBX_LIST_DELETED | (opts.recursive ? KVDBX_LIST_RECURSIVE : 0u);
  std::string cursor;
  if (int rc = s.latest_cursor(path, flags, cursor)) return request_failure(s, rc);
  // What is there already, so that a change to it reads "modified" and not "added".
  std::set<std::string> known;
  if (int rc = take_all_pages(s, known, false, s.list_with(path, flags)))
    return request_failure(s, rc);
  std::fprintf(stderr, "watching %s%s; Ctrl-C stops\n", show(shown_path(path)).c_str(),
               opts.recursive ? " and the tree below it" : "");
  while (!interrupted()) {
    bool changes = false;
    int backoff_s = 0;
    if (int rc = s.longpoll(cursor, kLongpollSeconds, changes, backoff_s))
      return request_failure(s, rc);
    if (changes) {
      if (int rc = take_all_pages(s, known, true, s.list_changes(cursor)))
        return request_failure(s, rc);
      cursor = s.cursor();
    }
    // The service asks for a pause before the next long-poll.
    if (backoff_s > 0) sleep_unless_interrupted(backoff_s);
  }
  return kExitInterrupted;  // run() reports the interruption, with its signal
}

}  // namespace kvdbx_cli
