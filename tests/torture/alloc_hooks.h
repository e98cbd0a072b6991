// Allocation-failure injection for the torture sweep. The executable defines malloc, calloc,
// realloc, free, strdup and strndup itself, so that every allocation of the process (the
// library's, yyjson's through its PLT, the C++ runtime's) passes through these hooks. They count
// only while armed, can refuse the k-th allocation once or every allocation from the k-th on,
// and keep a table of the blocks allocated while armed that are still live.
#ifndef KVDBX_TORTURE_ALLOC_HOOKS_H
#define KVDBX_TORTURE_ALLOC_HOOKS_H

#include <cstddef>
#include <cstdint>

namespace kvdbx_torture {

enum class FailMode {
  kOnce,    // refuse the k-th allocation only
  kFromOn,  // refuse the k-th allocation and every one after it
};

// What happened between arm() and disarm().
struct ArmedRun {
  uint64_t allocations = 0;  // allocation calls counted (refused ones included)
  uint64_t refused = 0;      // allocation calls refused
};

// Starts counting from zero. fail_at 0 refuses nothing; otherwise the fail_at-th counted
// allocation (1-based) is refused, and with kFromOn every later one too.
void arm(uint64_t fail_at, FailMode mode);
// Stops counting and refusing; returns what happened since arm().
ArmedRun disarm();
bool armed();
// Allocations counted since arm() so far.
uint64_t allocations();

// Blocks allocated while armed (and not suspended) that are still live, however long ago.
size_t live_blocks();
bool is_tracked(const void *p);
// Forgets every tracked block (after a leak has been reported, so later checks start clean).
void forget_tracked();

// Pauses counting and refusing for the scope (test-side scaffolding that runs inside an armed
// operation, such as a scripted transport's callbacks). Nests.
class Suspend {
 public:
  Suspend();
  ~Suspend();
  Suspend(const Suspend &) = delete;
  Suspend &operator=(const Suspend &) = delete;
};

// Undoes a Suspend for the scope: the library's own code called back from inside scaffolding
// (the writer of a streamed reply) is counted and refused again.
class Resume {
 public:
  Resume();
  ~Resume();
  Resume(const Resume &) = delete;
  Resume &operator=(const Resume &) = delete;
};

}  // namespace kvdbx_torture

#endif  // KVDBX_TORTURE_ALLOC_HOOKS_H
