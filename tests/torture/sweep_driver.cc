/*
 * Repeats one operation with a growing k until a run meets no refusal, first with a single refusal
 * and then with refusals from k on. drive() sets the order of the Sweep calls, counts the points
 * and adds one row to figures(). A failure of the running test, even one from before the sweep,
 * ends the loops after the current attempt.
 */
#include "sweep_driver.h"

#include <gtest/gtest.h>

#include "figures.h"

namespace kvdbx_torture {

namespace {

const char *mode_name(FailMode mode) { return mode == FailMode::kOnce ? "once" : "from k on"; }

}  // namespace

std::string describe(const Attempt &a) {
  if (a.k == 0)
    return std::string("second run with failures off (after ") + mode_name(a.mode) + ")";
  return "k=" + std::to_string(a.k) + " " + mode_name(a.mode);
}

void drive(Sweep &s, uint64_t max_points) {
  Figure fig;
  fig.name = s.name();
  for (FailMode mode : {FailMode::kOnce, FailMode::kFromOn}) {
    uint64_t points = 0;
    for (uint64_t k = 1;; k++) {
      if (k > max_points) {
        ADD_FAILURE() << s.name() << ": no run without a refusal after " << max_points;
        break;
      }
      Attempt a;
      a.k = k;
      a.mode = mode;
      SCOPED_TRACE(std::string(s.name()) + ", " + describe(a));
      s.begin();
      a.seen = s.run_armed(k, mode);
      s.verify(a);
      s.after_first(a);
      if (a.met()) {
        points++;
        if (mode == FailMode::kFromOn) fig.refused_from_on += a.seen.refused;
        Attempt b;
        b.mode = mode;
        SCOPED_TRACE(describe(b));
        s.again();
        // b.k stays 0, which refuses nothing and makes describe() name this the second run.
        b.seen = s.run_armed(0, mode);
        s.verify(b);
      } else {
        // With 3 allocations, k = 1 to 3 meet the refusal and k = 4 does not: 3 points, 3 clean
        // allocations.
        fig.clean_allocations = a.seen.allocations;
      }
      // Comes before the break, so the last attempt is cleaned up as well.
      s.end();
      if (::testing::Test::HasFailure() || !a.met()) break;
    }
    (mode == FailMode::kOnce ? fig.points_once : fig.points_from_on) = points;
    if (::testing::Test::HasFailure()) break;
  }
  s.finish();
  if (!::testing::Test::HasFailure()) {
    EXPECT_GT(fig.clean_allocations, 0u) << s.name();
    if (s.deterministic()) {
      // Every allocation of the operation was met once in each mode.
      EXPECT_EQ(fig.clean_allocations, fig.points_once) << s.name();
      EXPECT_EQ(fig.clean_allocations, fig.points_from_on) << s.name();
    }
    uint64_t want = s.expected_points();
    if (want) {
      EXPECT_EQ(want, fig.clean_allocations)
          << s.name() << ": the armed window counts allocations that are not the operation's";
    }
  }
  figures().push_back(fig);
}

}  // namespace kvdbx_torture
