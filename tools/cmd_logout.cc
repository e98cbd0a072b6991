// kvdbx logout: revokes the login at the service and removes the settings file it lives in.
#include <cstdio>
#include <optional>
#include <string>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_settings_file.h"

namespace kvdbx_cli {

int cmd_logout(const options &, session &s) {
  const std::optional<std::string> path = s.settings_path();
  const uint32_t serial = s.credentials_serial();
  const int rc = s.revoke();
  if (rc != 0 && s.credentials_serial() != serial) {
    // The service renewed the login during the logout: it is alive, whatever refused the
    // revocation after that. The file stays (with the renewed credentials).
    std::fputs("the login is alive (the service renewed it during the logout) but was not "
               "revoked: the settings file is kept; run kvdbx logout again\n",
               stderr);
    return request_failure(s, rc);
  }
  // A login the service no longer takes is as good as revoked; any other failure leaves the
  // file, so that the logout can be run again.
  const bool dead = rc != 0 && login_refused(s.last_failure(), s.renewable());
  if (rc != 0 && !dead) return request_failure(s, rc);
  std::fputs(dead ? "the service no longer accepted the login (revoked or expired already)\n"
                  : "the login is revoked\n",
             stderr);
  if (!path) {
    std::fputs("the credentials came from the environment: unset them there\n", stderr);
    return kExitOk;
  }
  s.forget_settings_file();
  std::string error;
  bool left_alone = false;
  if (!s.remove_settings(*path, left_alone, error)) return fail_with(KVDBX_BAD_CONFIG, error);
  if (left_alone) {
    std::fprintf(stderr,
                 "the settings file %s no longer holds the login this run started from "
                 "(another kvdbx logged in meanwhile): it is left as it is\n",
                 printable(*path).c_str());
    return kExitOk;
  }
  std::fprintf(stderr, "removed %s\n", printable(*path).c_str());
  return kExitOk;
}

}  // namespace kvdbx_cli
