// The loop of kvdbx watch on a scripted source and clock: how many long-polls a notify host that
// answers at once gets (counted, on a clock that only the loop's pauses move), and a reset
// cursor followed by the folder's cursor of now.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "tool_watch.h"

namespace {

using kvdbx_cli::entry_info;
using kvdbx_cli::failure_info;
using kvdbx_cli::watch_clock;
using kvdbx_cli::watch_pacer;

// One long-poll's answer: its result, whether it saw a change, the backoff, and how long the
// notify host held it.
struct poll_answer {
  int rc = 0;
  bool changes = false;
  int backoff_s = 0;
  double held_s = 0;
};

// The requests watch makes, answered by a script and counted; listings are empty.
class scripted_source {
 public:
  std::function<poll_answer(int)> answer;  // of the n-th long-poll, from 1
  double *now = nullptr;

  int latest_cursor(const std::string &, uint32_t, std::string &out) {
    out = "cursor-" + std::to_string(++latest_cursors);
    return 0;
  }
  int list_with(const std::string &, uint32_t) { return 0; }
  int list_changes(const std::string &) {
    ++changes_listed;
    return 0;
  }
  int list_next() { return 0; }
  int longpoll(const std::string &cursor, int, bool &changes, int &backoff_s) {
    polled_cursors.push_back(cursor);
    const poll_answer a = answer(static_cast<int>(polled_cursors.size()));
    *now += a.held_s;
    changes = a.changes;
    backoff_s = a.backoff_s;
    failure_ = a.rc == -KVDBX_BAD_REQUEST
                   ? failure_info{KVDBX_BAD_REQUEST, "cursor reset: list the folder afresh",
                                  "reset/..", 409, 0, KVDBX_FAILURE_PERMANENT,
                                  KVDBX_REASON_RESET}
                   : failure_info{-a.rc, "HTTP 503", "", 503, 0};
    return a.rc;
  }
  std::string cursor() const { return "cursor-after-changes"; }
  bool has_more() const { return false; }
  int count() const { return 0; }
  entry_info entry(int) const { return {}; }
  failure_info last_failure() const { return failure_; }

  int latest_cursors = 0;
  int changes_listed = 0;
  std::vector<std::string> polled_cursors;

 private:
  failure_info failure_;
};

// Runs the loop until `seconds` have passed on its clock, or `most` long-polls were made.
struct run_result {
  int rc = 0;
  int polls = 0;
  std::vector<double> pauses;
};

run_result watch_for(scripted_source &s, double seconds, int most = 10000) {
  double now = 0;
  run_result r;
  s.now = &now;
  watch_clock clock;
  clock.now = [&] { return now; };
  clock.sleep = [&](double d) {
    r.pauses.push_back(d);
    now += d;
  };
  clock.stop = [&] {
    return now >= seconds || static_cast<int>(s.polled_cursors.size()) >= most;
  };
  r.rc = kvdbx_cli::watch_folder(s, "/d", 0, clock, "watching /d");
  r.polls = static_cast<int>(s.polled_cursors.size());
  return r;
}

// A notify host that answers at once with nothing new, in either way, gets a few requests in
// the first seconds and then one every kLongestPauseS: about ten a minute, not thousands.
TEST(Watch, ANotifyHostThatAnswersAtOnceIsAskedAtAPace) {
  const struct {
    const char *what;
    poll_answer answer;
  } cases[] = {
      {"no change", {0, false, 0, 0}},
      {"a change whose listing is empty", {0, true, 0, 0}},
      {"no change after a tenth of a second", {0, false, 0, 0.1}},
  };
  for (const auto &c : cases) {
    scripted_source s;
    s.answer = [&](int) { return c.answer; };
    const run_result r = watch_for(s, 60);
    EXPECT_EQ(r.rc, -KVDBX_CANCELLED) << c.what;
    EXPECT_GE(r.polls, 5) << c.what;
    EXPECT_LE(r.polls, 12) << c.what;
    EXPECT_EQ(s.changes_listed, c.answer.changes ? r.polls : 0) << c.what;
    ASSERT_FALSE(r.pauses.empty()) << c.what;
    EXPECT_EQ(r.pauses.front(), watch_pacer::kFirstPauseS) << c.what;
    EXPECT_EQ(*std::max_element(r.pauses.begin(), r.pauses.end()), watch_pacer::kLongestPauseS)
        << c.what;
    EXPECT_EQ(s.latest_cursors, 1) << c.what;
  }
}

// A long-poll the host held as asked needs no pause; the service's backoff is waited for
// always; a quick answer after a held one starts the back-off again from its first pause.
TEST(Watch, HeldLongPollsNeedNoPauseAndTheServicesBackoffIsKept) {
  scripted_source held;
  held.answer = [](int) { return poll_answer{0, false, 0, 60}; };
  run_result r = watch_for(held, 3600);
  EXPECT_EQ(r.polls, 60);
  EXPECT_TRUE(r.pauses.empty());

  scripted_source backoff;
  backoff.answer = [](int n) { return poll_answer{0, false, n == 2 ? 5 : 0, n == 3 ? 60.0 : 0.0}; };
  r = watch_for(backoff, 3600, 5);
  EXPECT_EQ(r.pauses, (std::vector<double>{0.5, 5, 0.5, 1}));
}

// A reset cursor: the folder's cursor of now, and the watch goes on from it; any other failure
// ends it with its code.
TEST(Watch, AResetCursorStartsAgainFromTheCursorOfNow) {
  scripted_source s;
  s.answer = [](int n) { return poll_answer{n == 2 ? -KVDBX_BAD_REQUEST : 0, false, 0, 60}; };
  run_result r = watch_for(s, 3600, 4);
  EXPECT_EQ(r.rc, -KVDBX_CANCELLED);
  EXPECT_EQ(s.latest_cursors, 2);
  EXPECT_EQ(s.polled_cursors,
            (std::vector<std::string>{"cursor-1", "cursor-1", "cursor-2", "cursor-2"}));

  scripted_source failing;
  failing.answer = [](int n) { return poll_answer{n == 2 ? -KVDBX_TRANSPORT : 0, false, 0, 60}; };
  r = watch_for(failing, 3600);
  EXPECT_EQ(r.rc, -KVDBX_TRANSPORT);
  EXPECT_EQ(r.polls, 2);
  EXPECT_EQ(failing.latest_cursors, 1);
}

// A reset cursor is the library's reason on a refused request, whatever the summary says.
TEST(Watch, AResetCursorIsTheReasonOfARefusal) {
  const struct {
    const char *what;
    failure_info last;
    bool reset;
  } cases[] = {
      {"reset", {KVDBX_BAD_REQUEST, "", "reset/..", 409, 0, 1, KVDBX_REASON_RESET}, true},
      {"reset, under another summary", {KVDBX_BAD_REQUEST, "", "", 409, 0, 1, KVDBX_REASON_RESET},
       true},
      {"a summary that reads as reset", {KVDBX_BAD_REQUEST, "", "reset/..", 409, 0, 1}, false},
      {"another reason", {KVDBX_BAD_REQUEST, "", "", 409, 0, 1, KVDBX_REASON_NOT_FOLDER}, false},
      {"another code", {KVDBX_NOT_FOUND, "", "", 409, 0, 1, KVDBX_REASON_RESET}, false},
  };
  for (const auto &c : cases) EXPECT_EQ(c.reset, kvdbx_cli::cursor_reset(c.last)) << c.what;
}

}  // namespace
