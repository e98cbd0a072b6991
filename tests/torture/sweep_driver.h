// The driver of an allocation-failure sweep, shared by the core library's sweep (sweep.h) and the
// libcurl transport's (tests/torture_curl): it runs one operation for k = 1, 2, ... with the k-th
// allocation refused, once and from k on, until a run meets no refusal; after a run that met one
// it runs the operation once more with failures off; and it records the operation's figures
// (figures.h). What a run is and what is checked around it, each sweep says through a Sweep.
#ifndef KVDBX_TORTURE_SWEEP_DRIVER_H
#define KVDBX_TORTURE_SWEEP_DRIVER_H

#include <cstdint>
#include <string>

#include "alloc_hooks.h"

namespace kvdbx_torture {

// One run of an operation under the hooks.
struct Attempt {
  uint64_t k = 0;  // the refused allocation's index, 0 for the run with failures off
  FailMode mode = FailMode::kOnce;
  ArmedRun seen;
  bool met() const { return seen.refused > 0; }
  // With a single refusal at most one thing may have gone missing.
  bool single() const { return mode == FailMode::kOnce; }
};

std::string describe(const Attempt &a);

// One operation as a sweep drives it. For each k the driver calls, with the hooks disarmed
// unless said otherwise:
//   begin()            before the run;
//   run_armed(k, m)    the operation, with the k-th counted allocation refused in mode m (k 0:
//                      none); returns what the hooks counted;
//   verify(a)          the outcome is admissible for the attempt (with no refusal met: the full
//                      success);
//   after_first(a)     after the first run's verify;
//   again()            after a run that met a refusal: prepares the second run, with failures
//                      off, on the state the first one left (run_armed(0, m) and verify follow);
//   end()              after the attempt's runs;
// and once both modes are done, finish().
class Sweep {
 public:
  virtual ~Sweep() = default;
  virtual const char *name() const = 0;
  virtual void begin() = 0;
  virtual ArmedRun run_armed(uint64_t k, FailMode mode) = 0;
  virtual void verify(const Attempt &a) = 0;
  virtual void after_first(const Attempt &) {}
  virtual void again() {}
  virtual void end() {}
  virtual void finish() {}
  // Whether the clean run's allocations are the same from run to run; then every one of them
  // must have been met once in each mode.
  virtual bool deterministic() const { return true; }
  // The number of allocations that the clean run must count, when the sweep can say (0: no
  // claim).
  virtual uint64_t expected_points() { return 0; }
};

// Runs the sweep in both modes and records its figures. An operation that still meets a refusal
// at k = max_points is a fault of its own.
void drive(Sweep &s, uint64_t max_points);

}  // namespace kvdbx_torture

#endif  // KVDBX_TORTURE_SWEEP_DRIVER_H
