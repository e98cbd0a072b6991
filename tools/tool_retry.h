// The command-line host's retry policy: which failures are sent again, after how long, and how
// often. A rate limit (HTTP 429) waits as long as the service asks, and is reported at once when
// that is longer than the longest wait allowed; one whose reply named no usable wait is treated
// as a server error is. A server error or a transient failed exchange (a refused or dropped
// connection, a time-out, which is retried once only) waits about 1, 2, 4, 8 ... seconds, each between three quarters and five quarters of that (so that many
// clients do not come back at the same moment), cut to the longest wait; anything else is never
// sent again. The clock, the random source and where the announcements go come from the caller,
// so that the schedule can be checked exactly.
#ifndef KVDBX_TOOLS_TOOL_RETRY_H
#define KVDBX_TOOLS_TOOL_RETRY_H

#include <functional>
#include <string>
#include <utility>

namespace kvdbx_cli {

struct retry_rules {
  bool enabled = true;     // false: nothing is sent again (answers from fixtures never change)
  int retries = 5;         // retries of one request
  double max_wait_s = 60;  // the longest wait before one retry
};

// How a failure is retried.
enum class retry_kind {
  never,         // no retry mends it (authentication, not found, a bad request, ...)
  service_hint,  // after the wait the service asked for
  backoff,       // after an exponential back-off with jitter
};

// The kind of a library error code.
retry_kind retry_kind_for(int code);

// What a failed exchange (a transport failure) was, as far as the transport can tell.
enum class exchange_failure {
  transient,  // a refused or dropped connection, a server error: sending again may work
  timeout,    // no answer in time: sent again once, a second one is reported
  permanent,  // a failed certificate check, a configuration (an unreadable CA file), a reply
              // over the cap: no retry mends it
};

// One failed attempt, as the policy sees it.
struct attempt_failure {
  attempt_failure(int code_ = 0, double retry_after_s_ = 0, std::string message_ = "",
                  bool hint_given_ = true,
                  exchange_failure exchange_ = exchange_failure::transient,
                  int earlier_timeouts_ = 0)
      : code(code_),
        retry_after_s(retry_after_s_),
        message(std::move(message_)),
        hint_given(hint_given_),
        exchange(exchange_),
        earlier_timeouts(earlier_timeouts_) {}
  int code = 0;              // the library's error code
  double retry_after_s = 0;  // the service's hint, for a rate limit
  std::string message;       // what failed, for the announcement of a back-off
  bool hint_given = true;    // for a rate limit: the reply named the wait (retry_after_s is not
                             // the library's fallback)
  exchange_failure exchange = exchange_failure::transient;  // for a transport failure
  int earlier_timeouts = 0;  // time-outs among this request's earlier attempts
};

// What to do after a failure.
struct retry_step {
  bool again = false;
  double wait_s = 0;
  std::string why;  // the announcement's reason: "rate limited", or the failure's message
};

// The step after the `attempt`-th failure (1 for the first) of one request. unit_random is a
// number in [0, 1) that places the back-off within its jitter.
retry_step next_step(const retry_rules &rules, int attempt, const attempt_failure &failure,
                     double unit_random);

// What the retry loop needs from outside.
struct retry_world {
  std::function<double()> unit_random;                   // [0, 1)
  std::function<void(double seconds)> sleep;             // may end early on Ctrl-C
  std::function<bool()> interrupted;                     // Ctrl-C came: stop
  std::function<attempt_failure(int code)> describe;     // the failure just recorded
  std::function<void(const std::string &line)> announce; // one line, without its newline
};

// Runs request (0 or a negated code) until it succeeds, fails in a way that no retry mends, or
// the retries run out, announcing each wait as "WHY; waiting 2 s (attempt 1 of 5)". Gives 0 or
// the negated code of the last failure. Ctrl-C ends it; the caller then looks at the flag.
int with_retries(const retry_rules &rules, const retry_world &world,
                 const std::function<int()> &request);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_RETRY_H
