// The retry policy: the schedule of waits, its jitter bounds, the cap, the number of attempts,
// and the loop that sends a request again, with a clock and a random source of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvdbx.h"
#include "tool_retry.h"

namespace {

using kvdbx_cli::attempt_failure;
using kvdbx_cli::next_step;
using kvdbx_cli::retry_rules;

struct step_case {
  const char *what;
  retry_rules rules;
  int attempt;
  attempt_failure failure;
  double unit_random;
  bool again;
  double wait_s;
  std::string why;
};

TEST(RetryPolicy, ScheduleJitterCapAndAttempts) {
  const retry_rules standard{true, 5, 60};
  const attempt_failure server{KVDBX_TRANSPORT, 0, "HTTP 503"};
  const step_case cases[] = {
      // Doubling from 1 s, placed by the random number between 3/4 and 5/4 of it.
      {"first back-off, low end", standard, 1, server, 0.0, true, 0.75, "HTTP 503"},
      {"first back-off, middle", standard, 1, server, 0.5, true, 1.0, "HTTP 503"},
      {"first back-off, high end", standard, 1, server, 0.75, true, 1.125, "HTTP 503"},
      {"second", standard, 2, server, 0.5, true, 2.0, "HTTP 503"},
      {"third, low end", standard, 3, server, 0.0, true, 3.0, "HTTP 503"},
      {"fourth", standard, 4, server, 0.5, true, 8.0, "HTTP 503"},
      {"fifth, the last one allowed", standard, 5, server, 0.5, true, 16.0, "HTTP 503"},
      {"sixth: the retries ran out", standard, 6, server, 0.5, false, 0, ""},
      // The longest wait cuts a back-off.
      {"cut to the longest wait", {true, 10, 60}, 8, server, 0.5, true, 60.0, "HTTP 503"},
      {"cut to 0.1 s", {true, 5, 0.1}, 1, server, 0.0, true, 0.1, "HTTP 503"},
      {"no wait at all", {true, 5, 0}, 3, server, 0.9, true, 0.0, "HTTP 503"},
      // A rate limit waits as the service asks, and is reported when that is too long.
      {"rate limit hint", standard, 1, {KVDBX_RATE_LIMITED, 2, "x"}, 0.9, true, 2.0,
       "rate limited"},
      {"rate limit hint at the longest wait", standard, 2, {KVDBX_RATE_LIMITED, 60, "x"}, 0.0,
       true, 60.0, "rate limited"},
      {"rate limit hint beyond the longest wait", standard, 1, {KVDBX_RATE_LIMITED, 61, "x"},
       0.0, false, 0, ""},
      {"rate limit of no wait", standard, 1, {KVDBX_RATE_LIMITED, 0, "x"}, 0.0, true, 0.0,
       "rate limited"},
      // A 429 without a usable hint of the service's (the library's fallback) backs off as a
      // server error does, and is announced as a rate limit.
      {"rate limit without a hint", standard, 1,
       {KVDBX_RATE_LIMITED, 60, "x", false}, 0.5, true, 1.0, "rate limited"},
      {"rate limit without a hint, third", standard, 3,
       {KVDBX_RATE_LIMITED, 60, "x", false}, 0.5, true, 4.0, "rate limited"},
      {"rate limit without a hint, cut", {true, 5, 0.1}, 1,
       {KVDBX_RATE_LIMITED, 86400, "x", false}, 0.5, true, 0.1, "rate limited"},
      {"rate limit hint of a day", standard, 1, {KVDBX_RATE_LIMITED, 86400, "x"}, 0.5, false, 0,
       ""},
      // Exchanges: transient ones back off; a time-out once; permanent ones never.
      {"refused connection", standard, 1,
       {KVDBX_TRANSPORT, 0, "refused", true, kvdbx_cli::exchange_failure::transient}, 0.5, true,
       1.0, "refused"},
      {"first time-out", standard, 1,
       {KVDBX_TRANSPORT, 0, "timed out", true, kvdbx_cli::exchange_failure::timeout, 0}, 0.5,
       true, 1.0, "timed out"},
      {"second time-out", standard, 2,
       {KVDBX_TRANSPORT, 0, "timed out", true, kvdbx_cli::exchange_failure::timeout, 1}, 0.5,
       false, 0, ""},
      {"drop after a time-out", standard, 2,
       {KVDBX_TRANSPORT, 0, "dropped", true, kvdbx_cli::exchange_failure::transient, 1}, 0.5,
       true, 2.0, "dropped"},
      {"failed certificate check", standard, 1,
       {KVDBX_TRANSPORT, 0, "certificate", true, kvdbx_cli::exchange_failure::permanent}, 0.5,
       false, 0, ""},
      // Failures that no retry mends.
      {"auth", standard, 1, {KVDBX_AUTH, 0, "x"}, 0.5, false, 0, ""},
      {"expired", standard, 1, {KVDBX_AUTH_EXPIRED, 0, "x"}, 0.5, false, 0, ""},
      {"not found", standard, 1, {KVDBX_NOT_FOUND, 0, "x"}, 0.5, false, 0, ""},
      {"bad request", standard, 1, {KVDBX_BAD_REQUEST, 0, "x"}, 0.5, false, 0, ""},
      {"protocol", standard, 1, {KVDBX_PROTOCOL, 0, "x"}, 0.5, false, 0, ""},
      {"out of memory", standard, 1, {KVDBX_OOM, 0, "x"}, 0.5, false, 0, ""},
      // Retrying off.
      {"--retries 0", {true, 0, 60}, 1, server, 0.5, false, 0, ""},
      {"answers from fixtures", {false, 5, 60}, 1, server, 0.5, false, 0, ""},
  };
  for (const auto &c : cases) {
    const auto step = next_step(c.rules, c.attempt, c.failure, c.unit_random);
    EXPECT_EQ(step.again, c.again) << c.what;
    EXPECT_DOUBLE_EQ(step.wait_s, c.wait_s) << c.what;
    EXPECT_EQ(step.why, c.why) << c.what;
  }
}

TEST(RetryPolicy, JitterStaysWithinThreeAndFiveQuartersOfEachStep) {
  const retry_rules rules{true, 100, 1e9};
  const attempt_failure server{KVDBX_TRANSPORT, 0, "x"};
  for (int attempt = 1; attempt <= 12; ++attempt) {
    const double base = static_cast<double>(1 << (attempt - 1));
    for (double r : {0.0, 0.25, 0.5, 0.999999}) {
      const double wait = next_step(rules, attempt, server, r).wait_s;
      EXPECT_GE(wait, 0.75 * base) << attempt << " " << r;
      EXPECT_LT(wait, 1.25 * base) << attempt << " " << r;
    }
  }
}

// A world whose clock only records, whose random source is fixed, and whose request fails as
// the test says.
struct fake_world {
  std::vector<int> codes;  // what each attempt gives; 0 for success
  std::size_t sent = 0;
  std::vector<double> slept;
  std::vector<std::string> lines;
  bool interrupt_after_first_sleep = false;
  kvdbx_cli::exchange_failure exchange = kvdbx_cli::exchange_failure::transient;

  kvdbx_cli::retry_world world() {
    kvdbx_cli::retry_world w;
    w.unit_random = [] { return 0.5; };
    w.sleep = [this](double s) { slept.push_back(s); };
    w.interrupted = [this] { return interrupt_after_first_sleep && !slept.empty(); };
    w.describe = [this](int code) {
      return attempt_failure{code, 3, code == KVDBX_TRANSPORT ? "HTTP 500" : "other", true,
                             exchange};
    };
    w.announce = [this](const std::string &line) { lines.push_back(line); };
    return w;
  }
  std::function<int()> request() {
    return [this] {
      const int code = codes.at(sent++);
      return code == 0 ? 0 : -code;
    };
  }
};

TEST(RetryLoop, SendsAgainUntilSuccessAnnouncingEachWait) {
  fake_world f;
  f.codes = {KVDBX_TRANSPORT, KVDBX_RATE_LIMITED, KVDBX_TRANSPORT, 0};
  EXPECT_EQ(kvdbx_cli::with_retries({true, 5, 60}, f.world(), f.request()), 0);
  EXPECT_EQ(f.sent, 4u);
  EXPECT_EQ(f.slept, (std::vector<double>{1.0, 3.0, 4.0}));
  EXPECT_EQ(f.lines, (std::vector<std::string>{"HTTP 500; waiting 1 s (attempt 1 of 5)",
                                               "rate limited; waiting 3 s (attempt 2 of 5)",
                                               "HTTP 500; waiting 4 s (attempt 3 of 5)"}));
}

TEST(RetryLoop, GivesTheLastFailureWhenTheRetriesRunOut) {
  fake_world f;
  f.codes = {KVDBX_TRANSPORT, KVDBX_TRANSPORT, KVDBX_TRANSPORT};
  EXPECT_EQ(kvdbx_cli::with_retries({true, 2, 1.5}, f.world(), f.request()), -KVDBX_TRANSPORT);
  EXPECT_EQ(f.sent, 3u);  // the request and two retries
  EXPECT_EQ(f.slept, (std::vector<double>{1.0, 1.5}));
  EXPECT_EQ(f.lines.back(), "HTTP 500; waiting 1.5 s (attempt 2 of 2)");
}

TEST(RetryLoop, StopsAtAFailureNoRetryMendsAndAtCtrlC) {
  fake_world permanent;
  permanent.codes = {KVDBX_TRANSPORT, KVDBX_NOT_FOUND, 0};
  EXPECT_EQ(kvdbx_cli::with_retries({true, 5, 0}, permanent.world(), permanent.request()),
            -KVDBX_NOT_FOUND);
  EXPECT_EQ(permanent.sent, 2u);

  fake_world interrupted;
  interrupted.codes = {KVDBX_TRANSPORT, 0};
  interrupted.interrupt_after_first_sleep = true;
  EXPECT_EQ(kvdbx_cli::with_retries({true, 5, 60}, interrupted.world(), interrupted.request()),
            -KVDBX_TRANSPORT);
  EXPECT_EQ(interrupted.sent, 1u);  // the wait ended and nothing more was sent
}

// A time-out is sent again once: a second one of the same request is reported; a failure that
// no retry mends is reported at once.
TEST(RetryLoop, ATimeOutOnceAPermanentFailureNever) {
  fake_world timeouts;
  timeouts.codes = {KVDBX_TRANSPORT, KVDBX_TRANSPORT, 0};
  timeouts.exchange = kvdbx_cli::exchange_failure::timeout;
  EXPECT_EQ(kvdbx_cli::with_retries({true, 5, 60}, timeouts.world(), timeouts.request()),
            -KVDBX_TRANSPORT);
  EXPECT_EQ(timeouts.sent, 2u);
  EXPECT_EQ(timeouts.slept, (std::vector<double>{1.0}));

  fake_world permanent;
  permanent.codes = {KVDBX_TRANSPORT, 0};
  permanent.exchange = kvdbx_cli::exchange_failure::permanent;
  EXPECT_EQ(kvdbx_cli::with_retries({true, 5, 60}, permanent.world(), permanent.request()),
            -KVDBX_TRANSPORT);
  EXPECT_EQ(permanent.sent, 1u);
  EXPECT_TRUE(permanent.lines.empty());
}

}  // namespace
