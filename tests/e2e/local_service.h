// Where the local HTTPS service of e2e_service.py runs, for the tests that use it: its directory
// (KVDBX_E2E_DIR, else the build's default) and the ports it wrote there when it started; and
// what it logs about the requests it holds, so that a test waits for the event it needs (the
// service holds the request, the client left it) instead of a guessed delay; and the bytes it
// serves and their content hash.
#ifndef KVDBX_TESTS_LOCAL_SERVICE_H
#define KVDBX_TESTS_LOCAL_SERVICE_H

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvdbx.h"

namespace kvdbx_e2e {

struct LocalService {
  std::string dir;
  int port = 0;             // the service
  int wrong_name_port = 0;  // the same service, with a certificate for another host name
  int notify_port = 0;      // the stand-in of the notify host: the long-poll and nothing else
  std::string why;          // why it cannot be used, or ""
};

inline LocalService find_local_service() {
  LocalService s;
  const char *env = std::getenv("KVDBX_E2E_DIR");
  s.dir = env && *env ? env : KVDBX_E2E_DEFAULT_DIR;
  std::ifstream ports(s.dir + "/ports");
  std::string line;
  while (std::getline(ports, line)) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    int value = std::atoi(line.c_str() + eq + 1);
    if (line.compare(0, eq, "port") == 0) s.port = value;
    if (line.compare(0, eq, "wrong_name_port") == 0) s.wrong_name_port = value;
    if (line.compare(0, eq, "notify_port") == 0) s.notify_port = value;
  }
  if (s.port <= 0 || s.wrong_name_port <= 0 || s.notify_port <= 0) {
    s.why = "no usable " + s.dir + "/ports: the local service is not running (ctest starts it; " +
            "by hand: python3 tests/e2e/e2e_service.py start --dir " + s.dir + ")";
  }
  return s;
}

// The bytes the service serves for a /live file of n bytes, and for its /downloads files
// (content_bytes in e2e_service.py): byte i is (i*167 + (i>>8)*13 + (i>>16)) & 0xFF. Uploads of
// these bytes come down as they went up.
inline std::string content_bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 167 + (i >> 8) * 13 + (i >> 16)) & 0xFF);
  return out;
}

// The content hash of these bytes, as kvdbx stat shows it.
inline std::string hash_of(const std::string &bytes) {
  kvdbx_content_hasher *h = kvdbx_content_hasher_new();
  kvdbx_content_hasher_update(h, bytes.data(), bytes.size());
  char hex[65] = "";
  kvdbx_content_hasher_final(h, hex);
  kvdbx_content_hasher_free(h);
  return hex;
}

// How long a test waits for an event of the service or of the program under test before it
// gives up. It bounds a run gone wrong, not the speed of a loaded machine: the events come within
// milliseconds, and the service holds a request for at most 20 s (HOLD_SECONDS).
inline constexpr std::chrono::seconds kEventLimit{25};

// Polls `ready` until it holds (true) or kEventLimit passes (false).
inline bool wait_until(const std::function<bool()> &ready) {
  auto deadline = std::chrono::steady_clock::now() + kEventLimit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The events ("held", "client-left", "released") that the service logged in holds.log for the
// held requests whose target or Authorization header contains `marker`, in order.
inline std::vector<std::string> hold_events(const std::string &dir, const std::string &marker) {
  std::vector<std::string> events;
  std::ifstream log(dir + "/holds.log");
  for (std::string line; std::getline(log, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() < 5) continue;  // seq, event, request seq, target, Authorization
    if (f[3].find(marker) != std::string::npos || f[4].find(marker) != std::string::npos) {
      events.push_back(f[1]);
    }
  }
  return events;
}

// How many times the service logged `event` for held requests of `marker`.
inline int hold_count(const std::string &dir, const std::string &marker,
                      const std::string &event) {
  int n = 0;
  for (const std::string &e : hold_events(dir, marker)) n += e == event ? 1 : 0;
  return n;
}

// Sends `sig` to the thread that creates it as soon as `ready` holds, from a thread of its own
// that polls it, as a host's Ctrl-C arrives while its thread is inside a transfer. join() (also
// run by the destructor) waits for that thread and says whether the signal was sent; call it
// before the signal's handler is taken away.
class SignalWhen {
 public:
  SignalWhen(std::function<bool()> ready, int sig)
      : target_(pthread_self()), thread_([this, ready = std::move(ready), sig] {
          if (wait_until(ready)) sent_ = pthread_kill(target_, sig) == 0;
        }) {}
  SignalWhen(const SignalWhen &) = delete;
  SignalWhen &operator=(const SignalWhen &) = delete;
  ~SignalWhen() { join(); }
  bool join() {
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  pthread_t target_;
  bool sent_ = false;
  std::thread thread_;
};

}  // namespace kvdbx_e2e

#endif
