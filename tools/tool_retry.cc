// The retry policy; see tool_retry.h.
#include "tool_retry.h"

#include <algorithm>
#include <cmath>

#include "kvdbx.h"
#include "tool_render.h"

namespace kvdbx_cli {

// Decides whether a failed request is sent again and after what wait, and runs the loop that does
// so. with_retries() numbers the attempts and counts time-outs, next_step() turns each failure
// into a step, and announcing and sleeping go through the caller's retry_world.
retry_kind retry_kind_for(int code) {
  switch (code) {
    case KVDBX_RATE_LIMITED: return retry_kind::service_hint;
    case KVDBX_TRANSPORT: return retry_kind::backoff;
    default: return retry_kind::never;
  }
}

retry_step next_step(const retry_rules &rules, int attempt, const attempt_failure &failure,
                     double unit_random) {
  retry_step step;
  // Attempts count from 1, so 5 retries allow six requests; the sixth failure returns the default
  // step, which stops.
  if (!rules.enabled || attempt > rules.retries) return step;
  retry_kind kind = retry_kind_for(failure.code);
  // A 429 that named no usable wait: the fallback is not the service's word.
  if (kind == retry_kind::service_hint && !failure.hint_given) kind = retry_kind::backoff;
  // A second time-out stops the request even when other failures came between.
  if (failure.code == KVDBX_TRANSPORT &&
      (failure.exchange == exchange_failure::permanent ||
       (failure.exchange == exchange_failure::timeout && failure.earlier_timeouts > 0)))
    return step;
  switch (kind) {
    case retry_kind::never: return step;
    case retry_kind::service_hint:
      // The service's word stands: a wait longer than allowed is no reason to ask sooner.
      if (failure.retry_after_s > rules.max_wait_s) return step;
      step.wait_s = failure.retry_after_s;
      step.why = "rate limited";
      break;
    case retry_kind::backoff: {
      // Attempt 3 has a base of 4, giving 3 to just under 5 seconds; the cap comes after the
      // jitter, so it holds.
      const double base = std::ldexp(1.0, attempt - 1);
      step.wait_s = std::min(base * (0.75 + 0.5 * unit_random), rules.max_wait_s);
      step.why = failure.code == KVDBX_RATE_LIMITED ? "rate limited" : failure.message;
      break;
    }
  }
  step.again = true;
  return step;
}

int with_retries(const retry_rules &rules, const retry_world &world,
                 const std::function<int()> &request) {
  int timeouts = 0;
  for (int attempt = 1;; ++attempt) {
    const int rc = request();
    if (rc >= 0 || world.interrupted()) return rc;
    attempt_failure failure = world.describe(-rc);
    // Set before the count goes up, or the first time-out would count as an earlier one and never
    // be retried.
    failure.earlier_timeouts = timeouts;
    if (failure.code == KVDBX_TRANSPORT && failure.exchange == exchange_failure::timeout)
      ++timeouts;
    const retry_step step = next_step(rules, attempt, failure, world.unit_random());
    if (!step.again) return rc;
    world.announce(step.why + "; waiting " + seconds_text(step.wait_s) + " (attempt " +
                   std::to_string(attempt) + " of " + std::to_string(rules.retries) + ")");
    world.sleep(step.wait_s);
    // The sleep may end early on Ctrl-C, so this keeps another request from going out.
    if (world.interrupted()) return rc;
  }
}

}  // namespace kvdbx_cli
