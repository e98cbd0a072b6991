// Signals and sleeping of the command-line host; see tool_interrupt.h.
#include "tool_interrupt.h"

#include <ctime>
#include <initializer_list>

namespace kvdbx_cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_signal = 0;  // the first signal caught

// The flag is read by the transfers' threads too (and by the curl transports in them): it is
// written and read atomically (lock-free, so also in the handler).
void on_interrupt(int signal) {
  if (g_signal == 0) g_signal = signal;
  __atomic_store_n(&g_interrupted, 1, __ATOMIC_RELAXED);
}

}  // namespace

const volatile std::sig_atomic_t *interrupt_flag() { return &g_interrupted; }

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_flags = SA_RESETHAND;  // not SA_RESTART: a wait returns early
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool interrupted() { return __atomic_load_n(&g_interrupted, __ATOMIC_RELAXED) != 0; }

int interrupting_signal() { return g_signal != 0 ? static_cast<int>(g_signal) : SIGINT; }

void sleep_unless_interrupted(double seconds) {
  const auto deadline_ns = static_cast<long long>(seconds * 1e9);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (interrupted()) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long done = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    long long left = deadline_ns - done;
    if (left <= 0) return;
    // Short slices, so that a Ctrl-C between the test and the sleep costs little.
    if (left > 50000000LL) left = 50000000LL;
    timespec slice{static_cast<time_t>(left / 1000000000LL),
                   static_cast<long>(left % 1000000000LL)};
    nanosleep(&slice, nullptr);
  }
}

}  // namespace kvdbx_cli
