// kvdbx check: whether the credentials work (the current-account request,
// kvdbx_client_check()).
#include <cstdio>

#include "tool_commands.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

int cmd_check(const options &, session &s) {
  if (int rc = s.check()) return request_failure(s, rc);
  std::puts("ok");
  return kExitOk;
}

}  // namespace kvdbx_cli
