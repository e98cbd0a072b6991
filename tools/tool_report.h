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

// What the library recorded about the last failure.
struct failure_info {
  int code = 0;             // the recorded code (kvdbx_last_code())
  std::string message;      // kvdbx_last_error()
  std::string summary;      // kvdbx_last_error_summary(): the service's reason, or ""
  int http_status = 0;      // kvdbx_last_http_code(): 0 when no reply arrived
  double retry_after_s = 0; // kvdbx_retry_after_s()
  int failure_class = KVDBX_FAILURE_NONE;  // kvdbx_failure_class()
  // The failed request's access token holds a byte that no HTTP header carries (CR, LF, another
  // control character): no transport that sends it in a header can send the request.
  bool token_unsendable = false;
};

// The service's reasons that the tool acts on. The library has no code, failure class or flag
// that tells them apart from their neighbours (a missing permission from a refused token, a
// file where a folder was asked for or a reset cursor from another conflict, a folder or a file
// without content from another bad request); the service names them in the leading tags of its
// error summary (kvdbx_last_error_summary(), as the library documents for a reset cursor),
// which this reads in one place, tag by tag.
enum class service_reason {
  other,
  missing_scope,     // "missing_scope/": the app lacks a permission (a 401)
  not_folder,        // "path/not_folder/": a part of the path is a file
  not_file,          // "path/not_file/": a folder where a file was asked for
  unsupported_file,  // "unsupported_file/": a file the service offers no content for
  cursor_reset,      // "reset/": a cursor the service no longer continues
};

// The reason the failure's summary names; service_reason::other for none of the above.
service_reason reason_of(const failure_info &last);

// What to do about a failure, in plain words, or "" when the failure is not a common one.
// `code` is the code the failure is reported with; the record gives the service's reason,
// whether a reply arrived and, for a failed exchange, its class (one that trying again cannot
// mend is no missing connection).
std::string_view advice_for(int code, const failure_info &last);

// Whether a failed request says the login is dead already, on the failure's code and HTTP status
// (and the service's reason) alone. Without refresh credentials (`renewable` false): the service
// refused the access token, expired, invalid or malformed (auth_expired, or auth with a 401 or a
// 400), not for a missing permission (service_reason::missing_scope). With them: the token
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
