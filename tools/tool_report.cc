// Messages and exit statuses of the command-line host; see tool_report.h.
#include "tool_report.h"

#include <cstdio>
#include <optional>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_help.h"
#include "tool_interrupt.h"

namespace kvdbx_cli {

// Turns a failure code and the recorded failure_info into lines on stderr and an exit status.
// fail() and fail_with() print the message, let print_advice() look for a hint in kAdvice through
// advice_for(), and return what exit_for_code() gives; usage errors and interrupts have reporters
// of their own. Nothing here ends the process: the caller has to pass the returned status on. The
// statuses in this text are written by hand, so a change to exit_for_code() or the enum has to be
// made here as well.
const char *const kExitTable =
    "Exit status:\n"
    "  0    success\n"
    "  1    unexpected failure\n"
    "  2    usage error (unknown command or option, missing or extra argument)\n"
    "  3    authentication failed (auth, auth_expired)\n"
    "  4    the path does not exist (not_found)\n"
    "  5    rate limited by the service (rate_limited), after the retries\n"
    "  6    no exchange with the service, or a server error (transport), after the retries\n"
    "  7    any other error of the service or the reply (bad_request, unsupported, protocol,\n"
    "       cancelled)\n"
    "  8    bad configuration or argument (bad_config, invalid_arg): no credentials, settings,\n"
    "       fixtures, no HTTPS transport\n"
    "  9    out of memory (oom)\n"
    "  10   something is in the way of a write (conflict): put, mkdir, mv, cp\n"
    "  130  interrupted (Ctrl-C)\n"
    "  143  terminated (SIGTERM); 129 hung up (SIGHUP)\n";

// Several codes may share a status: bad_request, unsupported, cancelled and protocol all give 7. A
// code without a case ends as 1, so a new library code needs a case here to be told apart from an
// unexpected failure.
int exit_for_code(int code) {
  switch (code) {
    case KVDBX_OK: return kExitOk;
    case KVDBX_AUTH:
    case KVDBX_AUTH_EXPIRED: return kExitAuth;
    case KVDBX_NOT_FOUND: return kExitNotFound;
    case KVDBX_RATE_LIMITED: return kExitRateLimited;
    case KVDBX_TRANSPORT: return kExitTransport;
    case KVDBX_BAD_REQUEST:
    case KVDBX_UNSUPPORTED:
    case KVDBX_CANCELLED:
    case KVDBX_PROTOCOL: return kExitService;
    case KVDBX_OOM: return kExitOom;
    case KVDBX_CONFLICT: return kExitConflict;
    case KVDBX_INVALID_ARG:
    case KVDBX_BAD_CONFIG: return kExitConfig;
    default: return kExitUnexpected;
  }
}

namespace {

// Whether a reply arrived matters for a transport failure: none means no connection, one means
// a server error.
enum class reply { any, none, some };

// What the failure's class and request must be: any; one that trying again cannot mend
// (KVDBX_FAILURE_PERMANENT); that, of a request whose access token no header carries.
enum class cause { any, permanent, unsendable_token };

// The conditions of a rule are joined by "and": code, reason, reply and cause must all hold for
// its text to be used. `why` comes last with a default, so that the rules that do not depend on
// the cause can leave it out.
struct advice_rule {
  int code;
  std::optional<int> reason;  // the failure's reason (KVDBX_REASON_*); nullopt for any
  // Judged by http_status, where 0 means that no reply arrived.
  reply replied;
  std::string_view text;
  cause why = cause::any;
};

// The first rule that matches gives the advice.
constexpr advice_rule kAdvice[] = {
    {KVDBX_AUTH, KVDBX_REASON_MISSING_SCOPE, reply::any,
     "the app lacks the permission named above: tick it on the app's Permissions tab "
     "(dropbox.com/developers/apps), then run kvdbx login again"},
    {KVDBX_AUTH, std::nullopt, reply::any,
     "the service did not accept the access token: run kvdbx login (or check "
     "KVDBX_ACCESS_TOKEN or the settings file's \"access_token\"; kvdbx check tries it)"},
    {KVDBX_AUTH_EXPIRED, std::nullopt, reply::any,
     "the access token has expired: run kvdbx login (or give a new token, or the refresh token "
     "and the app key, KVDBX_REFRESH_TOKEN and KVDBX_APP_KEY or \"refresh_token\" and "
     "\"app_key\" in the settings file, so that kvdbx renews it)"},
    {KVDBX_NOT_FOUND, std::nullopt, reply::any,
     "nothing is at that path: check its spelling, or list the folder above it with kvdbx ls"},
    {KVDBX_BAD_REQUEST, KVDBX_REASON_NOT_FOLDER, reply::any,
     "a part of that path is a file, not a folder: list the folder that holds the file"},
    {KVDBX_RATE_LIMITED, std::nullopt, reply::any,
     "the service asks for fewer requests: wait a while and run the command again "
     "(--retries and --max-wait set how long kvdbx itself waits)"},
    {KVDBX_TRANSPORT, std::nullopt, reply::none,
     "the access token holds a line break (or another control character), which no request "
     "can carry: the login is unusable; run kvdbx login again",
     cause::unsendable_token},
    // The library itself refuses to put such a token into a header (after the renewal's
    // exchange, whose status stays recorded).
    {KVDBX_INVALID_ARG, std::nullopt, reply::any,
     "the access token holds a line break (or another control character), which no request "
     "can carry: the login is unusable; run kvdbx login again",
     cause::unsendable_token},
    {KVDBX_TRANSPORT, std::nullopt, reply::none,
     "the request could not be sent as it is, and running the command again will not change "
     "that: see the reason above",
     cause::permanent},
    {KVDBX_TRANSPORT, std::nullopt, reply::none,
     "no connection to the service: check the network (and the proxy, if one is set) and run "
     "the command again; --timeout sets how long one request may take"},
    {KVDBX_TRANSPORT, std::nullopt, reply::some,
     "the service failed to answer (a server error): run the command again later"},
};

void print_advice(int code, const failure_info &last) {
  std::string_view advice = advice_for(code, last);
  if (!advice.empty()) {
    // A string_view carries a length rather than a promised terminator, hence the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "hint: %.*s\n", static_cast<int>(advice.size()), advice.data());
  }
}

}  // namespace

// Which status counts depends on `renewable`. With refresh credentials, auth_expired with a 400
// gives true, but with a 401 it gives false, since only the access token was refused and a renewal
// may still mend that. Without them, auth_expired is enough whatever the status.
bool login_refused(const failure_info &last, bool renewable) {
  if (renewable) return last.code == KVDBX_AUTH_EXPIRED && last.http_status != 401;
  if (last.code == KVDBX_AUTH_EXPIRED) return true;
  // Plain auth needs a 401 or a 400: a 403 gives false, and so does a missing permission even with
  // a 401, because a new login alone would not add it.
  return last.code == KVDBX_AUTH && (last.http_status == 401 || last.http_status == 400) &&
         last.reason != KVDBX_REASON_MISSING_SCOPE;
}

// Walks kAdvice from the top and stops at the first full match, so a narrow rule has to stand
// before the broad one for the same code. A transport failure with status 0 and a permanent class
// gets the "could not be sent as it is" text; were the "no connection" rule placed first, it would
// match instead. With status 503 the rules for no reply are passed over and the server error text
// is reached. The view returned points at a string literal, so it stays valid.
std::string_view advice_for(int code, const failure_info &last) {
  for (const advice_rule &rule : kAdvice) {
    if (rule.code != code) continue;
    if (rule.reason && *rule.reason != last.reason) continue;
    if (rule.replied == reply::none && last.http_status != 0) continue;
    if (rule.replied == reply::some && last.http_status == 0) continue;
    const bool permanent = last.failure_class == KVDBX_FAILURE_PERMANENT;
    if (rule.why == cause::permanent && !permanent) continue;
    // The flag alone is not enough: a request that failed for a passing reason, such as a lost
    // connection, keeps the network advice even if its token is marked.
    if (rule.why == cause::unsendable_token && !(permanent && last.token_unsendable)) continue;
    return rule.text;
  }
  // No rule matched; print_advice() then prints no hint line.
  return {};
}

// Uses the record's summary only when the record belongs to `code`; otherwise the line has no
// reason part. A recorded "not found" with the summary "path/not_found/.." ends in ":
// path/not_found", after the message and the code's text.
int fail(int code, const failure_info &last) {
  std::string message = last.message;
  std::string reason;
  // A record of another code loses its summary here, but its message is replaced only if it is
  // empty or the recorded code is KVDBX_OK.
  if (message.empty() || last.code != code) {
    // The call failed without recording this code (kvdbx_list reports a failed request whose
    // recorded code is 0 as a transport failure); the recorded message would mislead.
    if (last.code == KVDBX_OK || message.empty()) message = "request failed";
  } else {
    // Without the dots that make the service's summaries unique.
    reason = last.summary;
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
  }
  std::string line = message + " (" + kvdbx_strerror(code) + ")";
  if (!reason.empty()) line += ": " + reason;
  // show() gets the finished line, so the service's words pass through it along with the tool's
  // own.
  std::fprintf(stderr, "kvdbx: %s\n", show(line).c_str());
  print_advice(code, last);
  return exit_for_code(code);
}

// Takes the message from the caller and no summary from the record: `context` serves the hint
// alone, and without it no hint is printed.
int fail_with(int code, const std::string &message, const failure_info *context) {
  std::fprintf(stderr, "kvdbx: %s (%s)\n", show(message).c_str(), kvdbx_strerror(code));
  if (context) print_advice(code, *context);
  return exit_for_code(code);
}

// The format puts nothing between kUsage and "Run", so kUsage has to bring its own final newline.
int usage_error(const std::string &message) {
  std::fprintf(stderr, "kvdbx: %s\n%sRun 'kvdbx --help' for the options and exit statuses.\n",
               show(message).c_str(), kUsage);
  return kExitUsage;
}

int report_interrupt() {
  std::fputs("interrupted\n", stderr);
  // The shell's convention for a process ended by a signal: SIGINT is 2 and gives 130, SIGTERM is
  // 15 and gives 143.
  return 128 + interrupting_signal();
}

}  // namespace kvdbx_cli
