// How the command-line host reports: its exit statuses, the one-line error messages with the
// library's code and the service's reason, a second line that says in plain words what to do
// about the common failures, and the blanking of the credentials that the tool knows.
#ifndef KVDBX_TOOLS_TOOL_REPORT_H
#define KVDBX_TOOLS_TOOL_REPORT_H

#include <string>
#include <string_view>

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
};

// What to do about a failure, in plain words, or "" when the failure is not a common one.
// `code` is the code the failure is reported with; the record gives the service's reason and
// whether a reply arrived.
std::string_view advice_for(int code, const failure_info &last);

// Whether a failed request says the login is dead already: the service refused the access token
// (expired, invalid or malformed) with no refresh to try, or refused the refresh token
// (invalid_grant). Not so for a token that lacks a permission, or a refresh that failed for any
// other reason (a proxy's 403, say): the login may well be alive.
bool login_refused(const failure_info &last);

// A credential that must never reach the output; texts shorter than 4 bytes are not taken.
void add_secret(std::string_view secret);
// The text with every known credential replaced by "[redacted]", in any form the filter can
// tell: as it is, percent-encoded (hexadecimal digits of either case, all characters or some),
// JSON-escaped, in another letter case; and, for one of 16 bytes or more, every run of 16 bytes
// or more of it (the credential cut short, or a part of it).
std::string redact(std::string_view text);

// The one filter of everything the tool prints that came from the service or may hold a
// credential: redact(), then printable() (text_table.h) for a text, json_printable() for a JSON
// document.
std::string show(std::string_view text);
std::string show_json(std::string_view json);
// show(text) between single quotes, as messages name a path or a file. Written in place, not as
// a literal in front of a temporary (which GCC 12 misreads at -O3).
std::string quoted(std::string_view text);
// A value as the tables and stat print it: show(text), or "-" for one that is missing (empty).
std::string or_dash(std::string_view text);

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
