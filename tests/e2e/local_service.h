// Where the local HTTPS service of e2e_service.py runs, for the tests that use it: its directory
// (KVDBX_E2E_DIR, else the build's default) and the ports it wrote there when it started.
#ifndef KVDBX_TESTS_LOCAL_SERVICE_H
#define KVDBX_TESTS_LOCAL_SERVICE_H

#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace kvdbx_e2e

#endif
