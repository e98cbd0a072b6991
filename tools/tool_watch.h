// The loop of kvdbx watch: the folder's cursor of now, the notify host's wait for a change
// (long-poll), the listing of the changes since the cursor, whose last cursor is the next one;
// paced, so that a notify host that answers at once with nothing new is not asked again and
// again, and started afresh from the cursor of now when the service resets the cursor. Written
// over any source of those requests (the session, or a test's), with the clock given.
#ifndef KVDBX_TOOLS_TOOL_WATCH_H
#define KVDBX_TOOLS_TOOL_WATCH_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "kvdbx.h"
#include "tool_entry.h"
#include "tool_paths.h"
#include "tool_report.h"

namespace kvdbx_cli {

// How long the service may hold each long-poll, in seconds (it accepts 30 to 480).
inline constexpr int kLongpollSeconds = 60;

// Time as the loop sees it: a monotonic clock in seconds, a sleep that ends early on Ctrl-C,
// and whether to stop (Ctrl-C).
struct watch_clock {
  std::function<double()> now;
  std::function<void(double)> sleep;
  std::function<bool()> stop;
};

// The system's clock, sleep and Ctrl-C.
watch_clock system_watch_clock();

// The pause before the next long-poll. A long-poll that came back far sooner than it asked to
// be held (under kQuickS of its kLongpollSeconds) with nothing new to print (no change, or a
// change whose listing was empty, or a reset cursor) is followed by a pause that doubles from
// kFirstPauseS up to kLongestPauseS while such answers go on: at most two requests a second,
// then fewer. One that was held, or that brought something to print, ends the back-off. The
// service's own backoff is waited for in any case.
class watch_pacer {
 public:
  static constexpr double kQuickS = 1.0;
  static constexpr double kFirstPauseS = 0.5;
  static constexpr double kLongestPauseS = 8.0;

  // The seconds to wait after a long-poll that took `elapsed_s`.
  double after(double elapsed_s, bool news, int backoff_s);

 private:
  double pause_s_ = 0;
};

// Whether a failed request met a cursor that the service no longer continues (a 409 of the
// reason KVDBX_REASON_RESET).
bool cursor_reset(const failure_info &last);

// Every page of the listing started (first_rc: its first request's result), each entry's
// display path added to `known` as the service compares paths (path_key), or removed for a
// deleted one; with `print`, one line each on standard output. `printed` counts the lines.
template <class Source>
int take_all_pages(Source &s, std::set<std::string> &known, bool print, int first_rc,
                   const watch_clock &clock, int &printed) {
  int rc = first_rc;
  int done = 0;
  while (rc == 0) {
    for (int i = done; i < s.count(); ++i) {
      const entry_info e = s.entry(i);
      const std::string key = path_key(e.path_display);
      if (print) {
        const char *what = e.deleted ? "deleted" : known.count(key) ? "modified" : "added";
        std::printf("%s %s\n", what, show(e.path_display).c_str());
        ++printed;
      }
      if (e.deleted)
        known.erase(key);
      else
        known.insert(key);
    }
    if (print) std::fflush(stdout);
    done = s.count();
    if (!s.has_more()) break;
    if (clock.stop()) return -KVDBX_CANCELLED;
    rc = s.list_next();
  }
  return rc;
}

// Watches the folder until clock.stop(): gives -KVDBX_CANCELLED then, or the negated code of a
// request that failed otherwise (s.last_failure() tells). `watching` is said on standard error
// once the folder's state is known.
template <class Source>
int watch_folder(Source &s, const std::string &path, uint32_t flags, const watch_clock &clock,
                 const std::string &watching) {
  std::string cursor;
  std::set<std::string> known;  // what is there, so that a change to it reads "modified"
  bool started = false;
  watch_pacer pacer;
  while (!clock.stop()) {
    int printed = 0;
    if (cursor.empty()) {
      // The start, or a reset cursor: the folder's cursor of now and what is there now.
      if (int rc = s.latest_cursor(path, flags, cursor)) return rc;
      known.clear();
      if (int rc = take_all_pages(s, known, false, s.list_with(path, flags), clock, printed))
        return rc;
      std::fprintf(stderr, "%s\n",
                   started ? "the service reset the cursor: watching again from now (changes "
                             "made meanwhile are not shown)"
                           : watching.c_str());
      std::fflush(stderr);
      started = true;
    }
    const double began = clock.now();
    bool changes = false;
    int backoff_s = 0;
    int rc = s.longpoll(cursor, kLongpollSeconds, changes, backoff_s);
    if (rc == 0 && changes) {
      rc = take_all_pages(s, known, true, s.list_changes(cursor), clock, printed);
      if (rc == 0) cursor = s.cursor();
    }
    if (rc != 0) {
      if (clock.stop() || !cursor_reset(s.last_failure())) return rc;
      cursor.clear();
    }
    const double pause = pacer.after(clock.now() - began, printed > 0, backoff_s);
    if (pause > 0) clock.sleep(pause);
  }
  return -KVDBX_CANCELLED;
}

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_WATCH_H
