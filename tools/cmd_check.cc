// kvdbx check: whether the credentials work, and whose they are (the current-account request).
#include <cstdio>
#include <string>

#include "tool_commands.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

int cmd_check(const options &, session &s) {
  std::string name;
  std::string email;
  if (int rc = s.account(name, email)) return request_failure(s, rc);
  std::puts("ok");
  if (!name.empty()) std::printf("name: %s\n", show(name).c_str());
  if (!email.empty()) std::printf("email: %s\n", show(email).c_str());
  return kExitOk;
}

}  // namespace kvdbx_cli
