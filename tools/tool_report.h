// How the command-line host reports: its exit statuses, the one-line error messages with the
// library's code and the service's reason, a second line that says in plain words what to do
// about the common failures; the output filter that blanks the credentials the tool knows is
// tool_filter.h.
#ifndef KVDBX_TOOLS_TOOL_REPORT_H
#define KVDBX_TOOLS_TOOL_REPORT_H

#include <string>
#include <string_view>

#include "kvdbx.h"
#include "tool_filter.h"

namespace kvdbx_cli {

enum exit_status : int {
  kExitOk = 0,
  kExitUnexpected = 1,
  kExitUsage = 2,
  kExitAuth = 3,
  kExitNotFound = 4,
  kExitRateLimited = 5,
  kExitTransport = 6,
  kExitService = 7,
  kExitConfig = 8,
  kExitOom = 9,
  kExitConflict = 10,
  kExitInterrupted = 130,  // Ctrl-C; SIGTERM gives 143, SIGHUP 129
};

// The table of exit statuses, as the help prints it.
extern const char *const kExitTable;

// The exit status of a library error code.
int exit_for_code(int code);

// What the library recorded about the last failure (its kvdbx_failure_record).
struct failure_info {
  int code = 0;             // the recorded code
  std::string message;      // the library's message
  // The service's "error_summary", or "": words for people, shown after the message and never
  // decided on.
  std::string summary;
  int http_status = 0;      // 0 when no reply arrived
  double retry_after_s = 0; // the wait the service asked for
  int failure_class = KVDBX_FAILURE_NONE;  // KVDBX_FAILURE_*
  // What the service's reply named (KVDBX_REASON_*: a missing permission, a file where a folder
  // was asked for, a reset cursor, ...), the failure record's reason: what the tool decides on
  // where neither the code nor the class tells a failure apart from its neighbours.
  int reason = KVDBX_REASON_NONE;
  // The failed request's access token holds a byte that no HTTP header carries (CR, LF, another
  // control character): no transport that sends it in a header can send the request.
  bool token_unsendable = false;
};

// What to do about a failure, in plain words, or "" when the failure is not a common one.
// `code` is the code the failure is reported with; the record gives the failure's reason,
// whether a reply arrived and, for a failed exchange, its class (one that trying again cannot
// mend is no missing connection).
std::string_view advice_for(int code, const failure_info &last);

// Whether a failed request says the login is dead already, on the failure's code and HTTP status
// (and its reason) alone. Without refresh credentials (`renewable` false): the service
// refused the access token, expired, invalid or malformed (auth_expired, or auth with a 401 or a
// 400), not for a missing permission (KVDBX_REASON_MISSING_SCOPE). With them: the token
// endpoint refused the refresh token (auth_expired of a status other than the access token's
// 401: invalid_grant). Not so for any other failure, a refresh that failed for another reason
// (a proxy's 403, say) or a request refused after a renewal among them: the login may well be
// alive. A request during which a renewal succeeded shows the login alive; the caller tells.
bool login_refused(const failure_info &last, bool renewable);

// Reports a failed call with code: "kvdbx: MESSAGE (CODE): REASON", MESSAGE and REASON from what
// the library recorded when it recorded this code, then the advice line. Gives the exit status.
int fail(int code, const failure_info &last);
// Reports a failure of the tool's own in the same shape, with the advice line when `context`
// (whether a reply arrived) is given. Gives the exit status.
int fail_with(int code, const std::string &message, const failure_info *context = nullptr);
// Reports a usage error with the usage text. Gives kExitUsage.
int usage_error(const std::string &message);
// Reports Ctrl-C (or SIGTERM, SIGHUP). Gives 128 + the signal: kExitInterrupted for Ctrl-C.
int report_interrupt();

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_REPORT_H
