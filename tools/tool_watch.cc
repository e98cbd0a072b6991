// The pace and the clock of kvdbx watch; see tool_watch.h.
#include "tool_watch.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "tool_interrupt.h"

namespace kvdbx_cli {

watch_clock system_watch_clock() {
  watch_clock c;
  // A steady clock, so that setting the system's time cannot distort the elapsed time that after()
  // judges.
  c.now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  c.sleep = sleep_unless_interrupted;
  c.stop = interrupted;
  return c;
}

// Quick answers without news give pauses of 0.5, 1, 2, 4, 8 and again 8 seconds.
double watch_pacer::after(double elapsed_s, bool news, int backoff_s) {
  if (news || elapsed_s >= kQuickS)
    pause_s_ = 0;
  else
    pause_s_ = pause_s_ == 0 ? kFirstPauseS : std::min(2 * pause_s_, kLongestPauseS);
  // The longer wait, not the sum: a pause of 2 with a backoff of 5 gives 5.
  return std::max(pause_s_, static_cast<double>(backoff_s));
}

bool cursor_reset(const failure_info &last) {
  return last.code == KVDBX_BAD_REQUEST && last.http_status == 409 &&
         last.reason == KVDBX_REASON_RESET;
}

}  // namespace kvdbx_cli
