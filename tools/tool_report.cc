// Messages and exit statuses of the command-line host; see tool_report.h.
#include "tool_report.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_help.h"
#include "tool_interrupt.h"

namespace kvdbx_cli {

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

struct advice_rule {
  int code;
  std::string_view reason_prefix;  // the service's reason begins so; "" for any
  reply replied;
  std::string_view text;
};

// The first rule that matches gives the advice.
constexpr advice_rule kAdvice[] = {
    {KVDBX_AUTH, "missing_scope/", reply::any,
     "the app lacks the permission named above: tick it on the app's Permissions tab "
     "(dropbox.com/developers/apps), then run kvdbx login again"},
    {KVDBX_AUTH, "", reply::any,
     "the service did not accept the access token: run kvdbx login (or check "
     "KVDBX_ACCESS_TOKEN or the settings file's \"access_token\"; kvdbx check tries it)"},
    {KVDBX_AUTH_EXPIRED, "", reply::any,
     "the access token has expired: run kvdbx login (or give a new token, or the refresh token "
     "and the app key, KVDBX_REFRESH_TOKEN and KVDBX_APP_KEY or \"refresh_token\" and "
     "\"app_key\" in the settings file, so that kvdbx renews it)"},
    {KVDBX_NOT_FOUND, "", reply::any,
     "nothing is at that path: check its spelling, or list the folder above it with kvdbx ls"},
    {KVDBX_BAD_REQUEST, "path/not_folder/", reply::any,
     "a part of that path is a file, not a folder: list the folder that holds the file"},
    {KVDBX_RATE_LIMITED, "", reply::any,
     "the service asks for fewer requests: wait a while and run the command again "
     "(--retries and --max-wait set how long kvdbx itself waits)"},
    {KVDBX_TRANSPORT, "", reply::none,
     "no connection to the service: check the network (and the proxy, if one is set) and run "
     "the command again; --timeout sets how long one request may take"},
    {KVDBX_TRANSPORT, "", reply::some,
     "the service failed to answer (a server error): run the command again later"},
};

// A credential as the filter looks for it: folded to lower case, and for a long one every piece
// of kPieceBytes, so that a part of it (the token less its last characters, say) is caught too.
struct secret {
  std::string folded;
  std::unordered_set<std::string_view> pieces;  // views of `folded`
};

constexpr std::size_t kPieceBytes = 16;

// A deque, so that the pieces' views stay valid as secrets are added.
std::deque<secret> &secrets() {
  static std::deque<secret> known;
  return known;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text as the credentials are looked for in it: percent escapes (of either case) and the
// JSON escapes of ASCII characters decoded, letters folded to lower case; each byte remembers
// where in the text it came from.
struct folded_text {
  std::string bytes;
  std::vector<std::size_t> from, to;  // bytes[k] stands for text[from[k], to[k])

  explicit folded_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      std::size_t len = 1;
      char c = text[i];
      if (c == '%' && i + 2 < text.size() &&
          hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
        c = static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
        len = 3;
      } else if (c == '\\' && i + 5 < text.size() && text[i + 1] == 'u' &&
                 text.substr(i + 2, 2) == "00" && hex_digit(text[i + 4]) >= 0 &&
                 hex_digit(text[i + 5]) >= 0 && hex_digit(text[i + 4]) < 8) {
        c = static_cast<char>(hex_digit(text[i + 4]) * 16 + hex_digit(text[i + 5]));
        len = 6;
      } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
        c = '/';
        len = 2;
      }
      bytes += fold(c);
      from.push_back(i);
      to.push_back(i + len);
      i += len;
    }
  }
};

void print_advice(int code, const failure_info &last) {
  std::string_view advice = advice_for(code, last);
  if (!advice.empty()) {
    std::fprintf(stderr, "hint: %.*s\n", static_cast<int>(advice.size()), advice.data());
  }
}

}  // namespace

bool login_refused(const failure_info &last) {
  if (last.code == KVDBX_AUTH_EXPIRED) return true;
  if (last.code != KVDBX_AUTH) return false;
  // The library's own words for the two cases that leave the login standing.
  const std::string_view message = last.message;
  return !message.starts_with("refresh ") && !message.starts_with("missing scope");
}

std::string_view advice_for(int code, const failure_info &last) {
  for (const advice_rule &rule : kAdvice) {
    if (rule.code != code) continue;
    if (std::string_view(last.summary).substr(0, rule.reason_prefix.size()) !=
        rule.reason_prefix)
      continue;
    if (rule.replied == reply::none && last.http_status != 0) continue;
    if (rule.replied == reply::some && last.http_status == 0) continue;
    return rule.text;
  }
  return {};
}

void add_secret(std::string_view text) {
  if (text.size() < 4) return;
  std::string folded;
  for (char c : text) folded += fold(c);
  for (const secret &known : secrets()) {
    if (known.folded == folded) return;
  }
  secret &s = secrets().emplace_back();
  s.folded = std::move(folded);
  const std::string_view all(s.folded);
  if (all.size() >= kPieceBytes) {
    for (std::size_t at = 0; at + kPieceBytes <= all.size(); ++at)
      s.pieces.insert(all.substr(at, kPieceBytes));
  }
}

std::string redact(std::string_view text) {
  static constexpr std::string_view kBlank = "[redacted]";
  if (secrets().empty()) return std::string(text);
  const folded_text folded(text);
  const std::string_view f(folded.bytes);
  // The spans of the folded text that are a credential or a piece of one; overlapping spans
  // join, spans that only touch stay apart.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const secret &s : secrets()) {
    if (s.pieces.empty()) {
      for (std::size_t at = f.find(s.folded); at != std::string::npos;
           at = f.find(s.folded, at + s.folded.size()))
        spans.emplace_back(at, at + s.folded.size());
      continue;
    }
    for (std::size_t at = 0; at + kPieceBytes <= f.size(); ++at) {
      if (s.pieces.count(f.substr(at, kPieceBytes))) spans.emplace_back(at, at + kPieceBytes);
    }
  }
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t done = 0;  // text before this is written
  for (std::size_t i = 0; i < spans.size();) {
    std::size_t begin = spans[i].first, end = spans[i].second;
    for (++i; i < spans.size() && spans[i].first < end; ++i) end = std::max(end, spans[i].second);
    out.append(text.substr(done, folded.from[begin] - done));
    out.append(kBlank);
    done = folded.to[end - 1];
  }
  out.append(text.substr(done));
  return out;
}

std::string show(std::string_view text) { return printable(redact(text)); }

std::string show_json(std::string_view json) { return json_printable(redact(json)); }

std::string quoted(std::string_view text) {
  std::string out = "'";
  out += show(text);
  out += '\'';
  return out;
}

std::string or_dash(std::string_view text) { return text.empty() ? "-" : show(text); }

int fail(int code, const failure_info &last) {
  std::string message = last.message;
  std::string reason;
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
  std::fprintf(stderr, "kvdbx: %s\n", show(line).c_str());
  print_advice(code, last);
  return exit_for_code(code);
}

int fail_with(int code, const std::string &message, const failure_info *context) {
  std::fprintf(stderr, "kvdbx: %s (%s)\n", show(message).c_str(), kvdbx_strerror(code));
  if (context) print_advice(code, *context);
  return exit_for_code(code);
}

int usage_error(const std::string &message) {
  std::fprintf(stderr, "kvdbx: %s\n%sRun 'kvdbx --help' for the options and exit statuses.\n",
               show(message).c_str(), kUsage);
  return kExitUsage;
}

int report_interrupt() {
  std::fputs("interrupted\n", stderr);
  return 128 + interrupting_signal();
}

}  // namespace kvdbx_cli
