// kvdbx: the command-line host of the library.
//
//   kvdbx [OPTIONS] ls [PATH] [-R] [-h] [--json]
//   kvdbx [OPTIONS] stat PATH
//   kvdbx [OPTIONS] link PATH
//   kvdbx [OPTIONS] get PATH [-o FILE]
//   kvdbx [OPTIONS] check
//
// It uses nothing but the public interface. Credentials come from a settings document
// (--settings) or the environment; with them the requests go to the service through the libcurl
// transport. --fixtures answers them from a fixture document instead, --demo from the demo
// fixture document built into it; with neither credentials nor one of those the tool refuses to
// run. Rate limits, server errors and failed exchanges are retried; the exit status tells the
// error class (see kExitTable); the access token is never printed.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>
#include <yyjson.h>

#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_fake.h"
#include "kvrch.h"
#ifdef KVDBX_HAVE_CURL
#include "kvdbx_download.h"
#include "kvdbx_io_curl.h"
#endif

#include "text_table.h"

// The demo fixture document (tools/demo/demo_fixtures.json), embedded at build time.
extern const unsigned char kvdbx_demo_fixtures[];
extern const std::size_t kvdbx_demo_fixtures_size;

namespace {

// ---- Exit statuses -------------------------------------------------------------------------------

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
  kExitInterrupted = 130,
};

constexpr const char *kExitTable =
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
    "  130  interrupted (Ctrl-C)\n";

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
    case KVDBX_INVALID_ARG:
    case KVDBX_BAD_CONFIG: return kExitConfig;
    default: return kExitUnexpected;
  }
}

// ---- Help texts ----------------------------------------------------------------------------------

constexpr const char *kUsage =
    "Usage: kvdbx [OPTIONS] ls [PATH] [-R] [-h] [--json]\n"
    "  or:  kvdbx [OPTIONS] stat PATH\n"
    "  or:  kvdbx [OPTIONS] link PATH\n"
    "  or:  kvdbx [OPTIONS] get PATH [-o FILE]\n"
    "  or:  kvdbx [OPTIONS] check\n"
    "  or:  kvdbx [COMMAND] --help\n";

constexpr const char *kHelpIntro =
    "kvdbx: lists, inspects and links files in a Dropbox (HTTP API version 2).\n"
    "\n"
    "Commands:\n"
    "  ls [PATH]           list a whole folder (the root when PATH is left out), or one file\n"
    "  stat PATH           show the name, size, type, id and locator of one entry\n"
    "  link PATH           print a temporary link to a file's content\n"
    "  get PATH            download a file's content\n"
    "  check               check that the credentials work; prints ok\n"
    "  help [COMMAND]      show this text, or the help of a command\n"
    "PATH is a path such as /Photos/2024 (a missing leading '/' is added) or an id:... reference.\n"
    "\n";

constexpr const char *kHelpOutro =
    "\n"
    "Credentials and where the requests go:\n"
    "  Without --settings the environment gives the credentials: KVDBX_ACCESS_TOKEN, and to\n"
    "  renew an expired access token KVDBX_REFRESH_TOKEN together with KVDBX_APP_KEY. With\n"
    "  credentials the requests go to the service over HTTPS (--ca-file and --timeout apply).\n"
    "  With --fixtures or --demo they are answered from the fixture document, with the\n"
    "  credentials when given and a placeholder token otherwise. With neither credentials nor\n"
    "  --fixtures nor --demo every command fails (exit status 8). The token is never printed.\n"
    "\n"
    "Retries:\n"
    "  A request that the service rate-limits (HTTP 429) is sent again after the wait the\n"
    "  service asks for; one that meets a server error (HTTP 500 and above) or no exchange at\n"
    "  all is sent again after about 1, 2, 4, 8 ... seconds. Each wait is announced on standard\n"
    "  error, for example \"rate limited; waiting 2 s (attempt 1 of 5)\". A listing resumes\n"
    "  with the page that failed, so that no entry is lost or listed twice. Authentication,\n"
    "  not-found and bad-request failures are never retried, nor are answers from fixtures.\n"
    "  Ctrl-C stops at once, also in the middle of a request or a wait (exit status 130).\n"
    "\n"
    "Errors go to standard error as \"kvdbx: MESSAGE (CODE)\", CODE being the library's name of\n"
    "the error, followed by \": REASON\" when the service gave its own reason, for example\n"
    "\"kvdbx: conflict (bad_request): path/not_file/\".\n"
    "\n";

constexpr const char *kHelpLs =
    "Usage: kvdbx [OPTIONS] ls [PATH] [-R] [-h] [--json]\n"
    "\n"
    "Lists a whole folder, page after page, and prints a table with one line per entry: type\n"
    "(file or folder), size in bytes (- for a folder), id and name. Each page is printed as it\n"
    "arrives; the columns have fixed widths and the name comes last, so later pages never move\n"
    "them. PATH is the root when left out; when PATH names a file, the one entry is shown.\n"
    "Deleted entries are left out. On a terminal, a progress line such as\n"
    "\"listed 4000 entries (2 pages)...\" shows on standard error while more pages follow.\n"
    "Ctrl-C stops the listing, also in the middle of a page.\n"
    "\n"
    "  -R       list the whole tree below the folder, folder by folder: each folder's table\n"
    "           under a line with its path and a colon\n"
    "  -h       show sizes as people read them (512 B, 1.2 KiB, 3.0 GiB)\n"
    "  --json   print the items document instead of the table, exactly as the library gives it,\n"
    "           followed by a newline:\n"
    "           {\"items\":[{\"name\":...,\"path\":...,\"folder\":...,\"size\":...,\"id\":...,\n"
    "           \"path_display\":...},...]}\n"
    "           with -R one document a line for each folder, with the folder's path:\n"
    "           {\"path\":\"/Photos\",\"items\":[...]}\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

constexpr const char *kHelpStat =
    "Usage: kvdbx [OPTIONS] stat PATH\n"
    "\n"
    "Reads the metadata of one file or folder and prints its name, size in bytes (- for a\n"
    "folder), type (file or folder), id and locator (the id:... reference, or the path, that\n"
    "the other commands accept), one per line. The root folder has no metadata (exit status 7).\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

constexpr const char *kHelpLink =
    "Usage: kvdbx [OPTIONS] link PATH\n"
    "\n"
    "Obtains a temporary link to the content of a file and prints it. The service lets such a\n"
    "link expire after a few hours.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

constexpr const char *kHelpGet =
    "Usage: kvdbx [OPTIONS] get PATH [-o FILE]\n"
    "\n"
    "Downloads the content of a file through its temporary link, over HTTPS with the same\n"
    "certificate checks as the requests (--ca-file applies), into a file named as the entry in\n"
    "the current directory, or into FILE. The bytes go to a hidden temporary file beside it,\n"
    "which takes the final name only once all of them arrived and their number is the size the\n"
    "service gave: a partial file never appears under the final name, and an existing file is\n"
    "replaced only by a complete one. On a terminal a progress bar shows on standard error.\n"
    "Ctrl-C stops the download at once and leaves nothing behind (exit status 130).\n"
    "\n"
    "  -o FILE  write to FILE; - writes to standard output\n"
    "\n"
    "A failed download exits with 6 (no complete exchange), 7 (fewer or more bytes than the\n"
    "service said) or 8 (the file cannot be written).\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

constexpr const char *kHelpCheck =
    "Usage: kvdbx [OPTIONS] check\n"
    "\n"
    "Checks that the credentials work by asking the service for the current account, and prints\n"
    "ok. An expired access token is renewed when a refresh token and the app key are given.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// ---- Commands and options ------------------------------------------------------------------------

struct options {
  std::string command;
  std::vector<std::string> args;
  bool help = false;
  bool version = false;
  bool json = false;
  bool recursive = false;
  bool human = false;
  bool demo = false;
  std::optional<std::string> settings_file;
  std::optional<std::string> fixtures_file;
  std::optional<std::string> ca_file;
  std::optional<std::string> output;
  long timeout_ms = 0;
  int retries = 5;
  double max_wait_s = 60.0;
};

struct context;
using command_fn = int (*)(const options &, context &);
int cmd_ls(const options &, context &);
int cmd_stat(const options &, context &);
int cmd_link(const options &, context &);
int cmd_get(const options &, context &);
int cmd_check(const options &, context &);

struct command_info {
  const char *name;
  const char *help;
  std::size_t min_args;
  std::size_t max_args;
  command_fn run;
};

constexpr command_info kCommands[] = {
    {"ls", kHelpLs, 0, 1, cmd_ls},
    {"stat", kHelpStat, 1, 1, cmd_stat},
    {"link", kHelpLink, 1, 1, cmd_link},
    {"get", kHelpGet, 1, 1, cmd_get},
    {"check", kHelpCheck, 0, 0, cmd_check},
};

const command_info *find_command(std::string_view name) {
  for (const auto &c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// A number of seconds in [low, high]; false when the text is none.
bool parse_seconds(const std::string &text, double low, double high, double &out) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  if (!(seconds >= low && seconds <= high)) return false;
  out = seconds;
  return true;
}

// Each option's value goes through its setter, which gives an error message or "".
using option_setter = std::string (*)(options &, const std::string &value);

struct option_info {
  const char *name;       // "--json"
  const char *alias;      // a one-letter form, or null
  const char *value;      // the value's name in the help, or null for a flag
  const char *command;    // the one command the option belongs to, or null for every command
  const char *help;       // its line in the help (further lines indented by the help writer)
  option_setter set;
};

std::string need_file(const std::string &name, const std::string &value) {
  return value.empty() ? "option '" + name + "' needs a file name" : "";
}

constexpr option_info kOptions[] = {
    {"--settings", nullptr, "FILE", nullptr,
     "take the credentials from a settings document, a JSON object with \"access_token\" "
     "(required), \"refresh_token\" and \"app_key\" (\"Path\" and \"ID\" are accepted, "
     "and not used); - reads standard input",
     [](options &o, const std::string &v) {
       o.settings_file = v;
       return need_file("--settings", v);
     }},
    {"--fixtures", nullptr, "FILE", nullptr,
     "answer the requests from a fixture document instead of the service: a JSON array of "
     "objects with \"match\", \"status\", \"body\" and an optional \"body_match\"",
     [](options &o, const std::string &v) {
       o.fixtures_file = v;
       return need_file("--fixtures", v);
     }},
    {"--demo", nullptr, nullptr, nullptr,
     "answer from the built-in demo data, even when credentials are set",
     [](options &o, const std::string &) {
       o.demo = true;
       return std::string();
     }},
    {"--ca-file", nullptr, "FILE", nullptr,
     "trust the CA certificates of this PEM file instead of the system's",
     [](options &o, const std::string &v) {
       o.ca_file = v;
       return need_file("--ca-file", v);
     }},
    {"--timeout", nullptr, "SECONDS", nullptr,
     "give up on one request after this long (default 60)",
     [](options &o, const std::string &v) {
       double s = 0;
       if (!parse_seconds(v, 0.001, 86400.0, s))
         return "option '--timeout' needs a number of seconds, not '" + v + "'";
       o.timeout_ms = static_cast<long>(s * 1000.0 + 0.5);
       return std::string();
     }},
    {"--retries", nullptr, "N", nullptr,
     "send a request that failed for a rate limit, a server error or a failed exchange again, "
     "up to N times (default 5; 0 turns retrying off)",
     [](options &o, const std::string &v) {
       double n = 0;
       if (!parse_seconds(v, 0, 100, n) || n != std::floor(n))
         return "option '--retries' needs a whole number of 0 to 100, not '" + v + "'";
       o.retries = static_cast<int>(n);
       return std::string();
     }},
    {"--max-wait", nullptr, "SECONDS", nullptr,
     "wait at most this long before one retry (default 60): longer back-off waits are cut "
     "to it, and a rate limit that asks for longer is not retried",
     [](options &o, const std::string &v) {
       if (!parse_seconds(v, 0, 86400.0, o.max_wait_s))
         return "option '--max-wait' needs a number of seconds, not '" + v + "'";
       return std::string();
     }},
    {"--json", nullptr, nullptr, "ls", "print the items document instead of the table",
     [](options &o, const std::string &) {
       o.json = true;
       return std::string();
     }},
    {"--recursive", "-R", nullptr, "ls", "list the whole tree below the folder",
     [](options &o, const std::string &) {
       o.recursive = true;
       return std::string();
     }},
    {"--human-readable", "-h", nullptr, "ls",
     "show sizes as 1.2 KiB, 3.0 GiB; with any other command, or none, -h shows the help",
     [](options &o, const std::string &) {
       o.human = true;
       return std::string();
     }},
    {"--output", "-o", "FILE", "get",
     "write the downloaded content to FILE (- for standard output) instead of a file named as "
     "the entry",
     [](options &o, const std::string &v) {
       o.output = v;
       return need_file("--output", v);
     }},
    {"--help", nullptr, nullptr, nullptr, "show help and exit",
     [](options &o, const std::string &) {
       o.help = true;
       return std::string();
     }},
    {"--version", nullptr, nullptr, nullptr, "show the library's version and exit",
     [](options &o, const std::string &) {
       o.version = true;
       return std::string();
     }},
};

const option_info *find_option(std::string_view name) {
  for (const auto &o : kOptions) {
    if (name == o.name || (o.alias && name == o.alias)) return &o;
  }
  return nullptr;
}

// The options part of the help, written from the table: each option's text wrapped into a
// column of its own.
std::string options_help() {
  constexpr std::size_t kTextColumn = 28;
  constexpr std::size_t kLineWidth = 92;
  std::string out = "Options (before or after the command):\n";
  for (const auto &o : kOptions) {
    std::string line = "  ";
    if (o.alias) line += std::string(o.alias) + ", ";
    line += o.name;
    if (o.value) line += std::string(" ") + o.value;
    if (o.command) line += std::string(" (") + o.command + ")";
    if (line.size() + 1 > kTextColumn) {
      out += line + "\n";
      line.clear();
    }
    line.resize(kTextColumn, ' ');
    bool line_empty = true;
    std::string_view text = o.help;
    while (!text.empty()) {
      std::size_t space = text.find(' ');
      std::string_view word = text.substr(0, space);
      text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
      if (!line_empty && line.size() + 1 + word.size() > kLineWidth) {
        out += line + "\n";
        line.assign(kTextColumn, ' ');
        line_empty = true;
      }
      if (!line_empty) line += ' ';
      line.append(word);
      line_empty = false;
    }
    out += line + "\n";
  }
  return out;
}

int usage_error(const std::string &message) {
  std::fprintf(stderr, "kvdbx: %s\n%sRun 'kvdbx --help' for the options and exit statuses.\n",
               message.c_str(), kUsage);
  return kExitUsage;
}

// Parses argv into opts. Returns -1 when the command line is good, else the exit status.
int parse_command_line(int argc, char **argv, options &opts) {
  std::vector<std::string> positional;
  std::vector<const option_info *> given;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (std::size_t eq = arg.find('='); eq != std::string::npos && arg.compare(0, 2, "--") == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const option_info *opt = find_option(name);
    if (opt == nullptr) return usage_error("unknown option '" + name + "'");
    if (!opt->value && value) return usage_error("option '" + name + "' takes no value");
    if (opt->value && !value) {
      if (i + 1 >= argc) return usage_error("option '" + name + "' needs a value");
      value = argv[++i];
    }
    if (std::string why = opt->set(opts, value.value_or("")); !why.empty()) return usage_error(why);
    given.push_back(opt);
  }

  if (!positional.empty()) {
    opts.command = positional.front();
    opts.args.assign(positional.begin() + 1, positional.end());
  }
  // -h is help everywhere but in ls, as it is for most tools.
  if (opts.human && opts.command != "ls" && !opts.version) {
    opts.help = true;
    opts.human = false;
    std::erase(given, find_option("-h"));
  }
  if (opts.help || opts.version) return -1;
  if (opts.command == "help") return -1;
  if (opts.command.empty()) return usage_error("no command given");
  const command_info *cmd = find_command(opts.command);
  if (cmd == nullptr) return usage_error("unknown command '" + opts.command + "'");
  if (opts.args.size() < cmd->min_args) {
    return usage_error(std::string(cmd->name) + " needs a PATH");
  }
  if (opts.args.size() > cmd->max_args) {
    return usage_error("too many arguments for " + std::string(cmd->name) + ": '" +
                       opts.args[cmd->max_args] + "'");
  }
  for (const auto &arg : opts.args) {
    // The service takes paths as UTF-8 only; say so here rather than fail in the request.
    if (!kvdbx_cli::valid_utf8(arg)) return usage_error("PATH is not valid UTF-8");
  }
  for (const option_info *opt : given) {
    if (opt->command && opts.command != opt->command) {
      return usage_error("option '" + std::string(opt->alias ? opt->alias : opt->name) +
                         "' belongs to " + opt->command + ", not to " + opts.command);
    }
  }
  if (opts.demo && opts.fixtures_file) {
    return usage_error("options '--demo' and '--fixtures' exclude each other");
  }
  return -1;
}

// Answers --help, help [COMMAND] and --version. Returns -1 when the command line asks for none.
int answer_help(const options &opts) {
  if (opts.version) {
    std::printf("kvdbx %s\n", kvdbx_version());
    return kExitOk;
  }
  std::string topic;
  if (opts.command == "help") {
    if (opts.args.size() > 1) return usage_error("help takes one COMMAND at most");
    if (!opts.args.empty()) topic = opts.args.front();
  } else if (opts.help) {
    topic = opts.command;
  } else {
    return -1;
  }
  if (topic.empty()) {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelpIntro, stdout);
    std::fputs(options_help().c_str(), stdout);
    std::fputs(kHelpOutro, stdout);
    std::fputs(kExitTable, stdout);
    return kExitOk;
  }
  const command_info *cmd = find_command(topic);
  if (cmd == nullptr) return usage_error("unknown command '" + topic + "'");
  std::fputs(cmd->help, stdout);
  return kExitOk;
}

// ---- Secrets and errors --------------------------------------------------------------------------

// Texts that must never reach the output. The library keeps tokens out of its messages; this
// is the second line of defence for the credentials that the tool itself knows.
std::vector<std::string> g_secrets;

std::string redact(std::string text) {
  for (const auto &secret : g_secrets) {
    if (secret.size() < 4) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at)) {
      text.replace(at, secret.size(), "[redacted]");
      at += 10;
    }
  }
  return text;
}

// The service's reason for the last failure, without the dots that make its summaries unique.
std::string service_reason() {
  std::string reason = kvdbx_last_error_summary();
  while (!reason.empty() && reason.back() == '.') reason.pop_back();
  return kvdbx_cli::printable(reason);
}

// Reports a failure with the message the library recorded, the name of code and the service's
// reason.
int fail(int code) {
  std::string message = kvdbx_last_error();
  std::string reason;
  if (message.empty() || kvdbx_last_code() != code) {
    // The call failed without recording this code (kvdbx_list reports a failed request whose
    // recorded code is 0 as a transport failure); the recorded message would mislead.
    if (kvdbx_last_code() == KVDBX_OK || message.empty()) message = "request failed";
  } else {
    reason = service_reason();
  }
  std::string line = message + " (" + kvdbx_strerror(code) + ")";
  if (!reason.empty()) line += ": " + reason;
  std::fprintf(stderr, "kvdbx: %s\n", redact(line).c_str());
  return exit_for_code(code);
}

// Reports a failure of the tool's own, in the same shape.
int fail_with(int code, const std::string &message) {
  std::fprintf(stderr, "kvdbx: %s (%s)\n", redact(message).c_str(), kvdbx_strerror(code));
  return exit_for_code(code);
}

// ---- Interruption --------------------------------------------------------------------------------

volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

// The first Ctrl-C raises the flag, which the curl transport reads during an exchange and the
// commands between requests; the second ends the program at once.
void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_flags = SA_RESETHAND;  // not SA_RESTART: a wait returns early
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

int report_interrupt() {
  std::fputs("interrupted\n", stderr);
  return kExitInterrupted;
}

// Sleeps for `seconds`, or less when Ctrl-C comes first.
void wait_for(double seconds) {
  const auto deadline_ns = static_cast<long long>(seconds * 1e9);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (interrupted()) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long done = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    long long left = deadline_ns - done;
    if (left <= 0) return;
    // Short slices, so that a Ctrl-C between the test and the sleep costs little.
    if (left > 50000000LL) left = 50000000LL;
    timespec slice{static_cast<time_t>(left / 1000000000LL),
                   static_cast<long>(left % 1000000000LL)};
    nanosleep(&slice, nullptr);
  }
}

// ---- Files and the environment -------------------------------------------------------------------

bool read_file(const std::string &path, std::string &out, std::string &error) {
  std::FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  out.clear();
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = std::ferror(f) == 0;
  if (!ok) error = std::strerror(errno);
  if (f != stdin) std::fclose(f);
  return ok;
}

std::optional<std::string> env(const char *name) {
  const char *v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// ---- JSON output ---------------------------------------------------------------------------------

// Owns a yyjson document that the tool writes.
class json_out {
 public:
  json_out() : doc_(yyjson_mut_doc_new(nullptr)) {
    root_ = doc_ ? yyjson_mut_obj(doc_) : nullptr;
    if (root_) yyjson_mut_doc_set_root(doc_, root_);
  }
  json_out(const json_out &) = delete;
  json_out &operator=(const json_out &) = delete;
  ~json_out() { yyjson_mut_doc_free(doc_); }
  yyjson_mut_doc *doc() const { return doc_; }
  yyjson_mut_val *root() const { return root_; }
  bool add_text(yyjson_mut_val *obj, const char *key, const std::string &value) {
    return obj && yyjson_mut_obj_add_strncpy(doc_, obj, key, value.data(), value.size());
  }
  // The compact text, or nullopt when it cannot be written.
  std::optional<std::string> text() const {
    if (!root_) return std::nullopt;
    std::size_t len = 0;
    char *t = yyjson_mut_write(doc_, 0, &len);
    if (t == nullptr) return std::nullopt;
    std::string out(t, len);
    std::free(t);
    return out;
  }

 private:
  yyjson_mut_doc *doc_;
  yyjson_mut_val *root_ = nullptr;
};

// ---- Where the requests go -----------------------------------------------------------------------

constexpr char kServiceOrigin[] = "https://api.dropboxapi.com";

// KVDBX_API_ORIGIN sends the requests to a stand-in of the service on this machine instead (the
// tests and the benchmark run one); only an HTTPS origin on the loopback interface is accepted,
// so that the variable cannot send a token anywhere else.
bool loopback_origin(const std::string &origin) {
  for (const char *host : {"https://127.0.0.1", "https://localhost", "https://[::1]"}) {
    std::string_view rest(origin);
    if (rest.substr(0, std::strlen(host)) != host) continue;
    rest.remove_prefix(std::strlen(host));
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  return false;
}

// Hands every request to the curl transport with the stand-in's origin in place of the
// service's.
struct origin_route {
  kelvaron_io inner{};
  std::string origin;

  static std::string reroute(const origin_route *r, const char *url) {
    std::string u(url);
    if (u.compare(0, sizeof kServiceOrigin - 1, kServiceOrigin) == 0)
      u.replace(0, sizeof kServiceOrigin - 1, r->origin);
    return u;
  }
  static int get(void *ctx, const char *url, char **response, int64_t *status, char **error) {
    auto *r = static_cast<origin_route *>(ctx);
    return r->inner.get(r->inner.ctx, reroute(r, url).c_str(), response, status, error);
  }
  static int post(void *ctx, const char *url, const char *body, const char *content_type,
                  char **response, int64_t *status, char **error) {
    auto *r = static_cast<origin_route *>(ctx);
    return r->inner.post(r->inner.ctx, reroute(r, url).c_str(), body, content_type, response,
                         status, error);
  }
  static void release(void *ctx, void *ptr) {
    auto *r = static_cast<origin_route *>(ctx);
    r->inner.free(r->inner.ctx, ptr);
  }
  kelvaron_io record() { return kelvaron_io{this, get, post, release}; }
};

// What a run has set up; the destructor leaves no credentials, listing or fixtures behind in
// the library's state.
struct context {
#ifdef KVDBX_HAVE_CURL
  kvdbx_curl *curl = nullptr;
#endif
  origin_route route;
  // Answers from fixtures are the same every time: they are not retried.
  bool retry = true;
  // The settings document that the check command hands to the handler table.
  std::string settings;
  // From the environment when no settings document is given.
  std::optional<std::string> access, refresh, app_key;

  context() = default;
  context(const context &) = delete;
  context &operator=(const context &) = delete;
  ~context() {
    kvdbx_set_io(nullptr);
#ifdef KVDBX_HAVE_CURL
    kvdbx_io_curl_destroy(curl);
#endif
    kvdbx_backend()->close(nullptr);
    kvdbx_set_token(nullptr);
    kvdbx_set_refresh(nullptr, nullptr);
    kvdbx_fake_reset();
    std::fill(settings.begin(), settings.end(), '\0');
  }
};

// ---- Set-up, step by step ------------------------------------------------------------------------

constexpr const char *kNoCredentials =
    "no credentials: set KVDBX_ACCESS_TOKEN (with KVDBX_REFRESH_TOKEN and KVDBX_APP_KEY to renew "
    "it) or give --settings FILE; --demo answers from the built-in demo data instead";

// Reads the credentials: a settings document, else the environment. Returns -1 when done, else
// the exit status.
int read_credentials(const options &opts, context &c, bool &have) {
  have = false;
  if (opts.settings_file) {
    std::string error;
    if (!read_file(*opts.settings_file, c.settings, error)) {
      return fail_with(KVDBX_BAD_CONFIG,
                       "cannot read settings file '" + *opts.settings_file + "': " + error);
    }
    have = true;
    return -1;
  }
  c.access = env("KVDBX_ACCESS_TOKEN");
  c.refresh = env("KVDBX_REFRESH_TOKEN");
  c.app_key = env("KVDBX_APP_KEY");
  if (c.access) g_secrets.push_back(*c.access);
  if (c.refresh) g_secrets.push_back(*c.refresh);
  have = c.access || c.refresh || c.app_key;
  if (have && !c.access) {
    return fail_with(KVDBX_BAD_CONFIG,
                     "KVDBX_ACCESS_TOKEN is not set (KVDBX_REFRESH_TOKEN and KVDBX_APP_KEY "
                     "renew a token, they do not replace it)");
  }
  return -1;
}

// Installs the fixture transport on the demo document or the given one.
int install_fixtures(const options &opts, context &c) {
  std::string fixtures;
  if (opts.demo) {
    fixtures.assign(reinterpret_cast<const char *>(kvdbx_demo_fixtures), kvdbx_demo_fixtures_size);
  } else {
    std::string error;
    if (!read_file(*opts.fixtures_file, fixtures, error)) {
      return fail_with(KVDBX_BAD_CONFIG,
                       "cannot read fixtures file '" + *opts.fixtures_file + "': " + error);
    }
  }
  if (kvdbx_fake_load(fixtures.c_str()) != 0) {
    return fail_with(KVDBX_BAD_CONFIG,
                     opts.demo ? std::string("the built-in demo data does not load")
                               : "fixtures file '" + *opts.fixtures_file +
                                     "' is not a fixture document (a strict JSON array)");
  }
  kelvaron_io fake{};
  kvdbx_io_fake(&fake);
  kvdbx_set_io(&fake);
  c.retry = false;
  if (opts.demo) {
    std::fputs("(demo data) answering from the demo folder tree built into kvdbx\n", stderr);
  }
  return -1;
}

// Installs the HTTPS transport, interruptible by Ctrl-C.
int install_https(const options &opts, context &c) {
#ifdef KVDBX_HAVE_CURL
  std::optional<std::string> origin = env("KVDBX_API_ORIGIN");
  if (origin && !loopback_origin(*origin)) {
    return fail_with(KVDBX_BAD_CONFIG,
                     "KVDBX_API_ORIGIN must be an https:// origin on this machine (127.0.0.1, "
                     "localhost or [::1], with an optional port)");
  }
  kvdbx_curl_options curl_opts{};
  if (opts.ca_file) curl_opts.ca_file = opts.ca_file->c_str();
  if (opts.timeout_ms > 0) {
    curl_opts.total_timeout_ms = opts.timeout_ms;
    // The connection must not outlast the whole request.
    if (opts.timeout_ms < 10000) curl_opts.connect_timeout_ms = opts.timeout_ms;
  }
  kelvaron_io https{};
  c.curl = kvdbx_io_curl_create(&curl_opts, &https);
  if (c.curl == nullptr || kvdbx_io_curl_set_abort_flag(c.curl, &g_interrupted) != 0) {
    return fail_with(KVDBX_TRANSPORT, "cannot start the HTTPS transport (libcurl)");
  }
  if (origin) {
    c.route.inner = https;
    c.route.origin = *origin;
    https = c.route.record();
  }
  kvdbx_set_io(&https);
  return -1;
#else
  (void)opts;
  (void)c;
  return fail_with(KVDBX_BAD_CONFIG,
                   "this kvdbx was built without the HTTPS transport (libcurl was not found); "
                   "use --fixtures FILE, or --demo for the built-in demo data");
#endif
}

// Loads the credentials into the library: through its own settings loader where there is a
// document, so that its rules decide what is accepted; else through the setters, and as a
// settings document for the handler table's validate operation.
int load_credentials(const options &opts, context &c) {
  if (opts.settings_file) {
    if (kvdbx_backend()->open(nullptr, c.settings.c_str()) != KVDBX_BE_OK) {
      return fail(kvdbx_last_code() == KVDBX_OK ? KVDBX_BAD_CONFIG : kvdbx_last_code());
    }
    return -1;
  }
  std::string access = c.access.value_or("kvdbx-placeholder-token");
  kvdbx_set_token(access.c_str());
  kvdbx_set_refresh(c.refresh ? c.refresh->c_str() : nullptr,
                    c.app_key ? c.app_key->c_str() : nullptr);
  json_out doc;
  bool ok = doc.add_text(doc.root(), "access_token", access);
  if (ok && c.refresh) ok = doc.add_text(doc.root(), "refresh_token", *c.refresh);
  if (ok && c.app_key) ok = doc.add_text(doc.root(), "app_key", *c.app_key);
  std::optional<std::string> text = ok ? doc.text() : std::nullopt;
  if (!text) return fail_with(KVDBX_OOM, "out of memory");
  c.settings = std::move(*text);
  return -1;
}

int run(const options &opts) {
  context c;
  bool have_credentials = false;
  if (int status = read_credentials(opts, c, have_credentials); status >= 0) return status;
  if (!have_credentials && !opts.demo && !opts.fixtures_file) {
    return fail_with(KVDBX_BAD_CONFIG, kNoCredentials);
  }
  catch_interrupts();
  int status = opts.demo || opts.fixtures_file ? install_fixtures(opts, c) : install_https(opts, c);
  if (status >= 0) return status;
  if (status = load_credentials(opts, c); status >= 0) return status;
  status = find_command(opts.command)->run(opts, c);
  return interrupted() ? report_interrupt() : status;
}

// ---- Retries -------------------------------------------------------------------------------------

// Whether a failure may pass when the same request is sent again.
bool worth_retrying(int code) { return code == KVDBX_RATE_LIMITED || code == KVDBX_TRANSPORT; }

std::string seconds_text(double s) {
  char text[32];
  if (s == std::floor(s))
    std::snprintf(text, sizeof text, "%.0f s", s);
  else
    std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

// Runs one request (a function giving 0 or a negated code) until it succeeds, fails in a way
// that no retry mends, or the retries run out; announces each wait on standard error. Gives 0
// or the negated code of the last failure. A Ctrl-C ends it; the caller then looks at the flag.
template <typename Request>
int with_retries(const options &opts, const context &c, Request request) {
  static std::mt19937 jitter(std::random_device{}());
  for (int attempt = 1;; ++attempt) {
    int rc = request();
    if (rc >= 0 || interrupted()) return rc;
    const int code = -rc;
    if (!c.retry || !worth_retrying(code) || attempt > opts.retries) return rc;
    double wait = 0;
    std::string why;
    if (code == KVDBX_RATE_LIMITED) {
      wait = kvdbx_retry_after_s();
      // The service's word stands: a wait longer than allowed is no reason to ask sooner.
      if (wait > opts.max_wait_s) return rc;
      why = "rate limited";
    } else {
      // About 1, 2, 4, 8 ... seconds, each somewhere between three quarters and five quarters
      // of that, so that many clients do not come back at the same moment.
      double base = std::ldexp(1.0, attempt - 1);
      wait = base * std::uniform_real_distribution<double>(0.75, 1.25)(jitter);
      wait = std::min(wait, opts.max_wait_s);
      why = kvdbx_last_error();
    }
    std::fprintf(stderr, "%s; waiting %s (attempt %d of %d)\n", redact(why).c_str(),
                 seconds_text(wait).c_str(), attempt, opts.retries);
    std::fflush(stderr);
    wait_for(wait);
    if (interrupted()) return rc;
  }
}

// ---- Listing -------------------------------------------------------------------------------------

// The size column: bytes, or with -h the size in the largest binary unit that keeps it at 1 or
// more, with one decimal.
std::string size_text(bool folder, int64_t size, bool human) {
  if (folder || size < 0) return "-";
  if (!human || size < 1024) return human ? std::to_string(size) + " B" : std::to_string(size);
  static constexpr const char *kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(size) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1023.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// Column widths: wide enough for sizes in bytes below 10 TB and the service's ids (a longer cell
// pushes the rest of its own line only); the name is last and unpadded.
constexpr std::size_t kTypeWidth = 6;
constexpr std::size_t kSizeWidth = 13;
constexpr std::size_t kIdWidth = 25;

std::string table_line(std::string_view type, std::string_view size, std::string_view id,
                       std::string_view name) {
  using kvdbx_cli::align;
  using kvdbx_cli::pad;
  std::string line = pad(type, kTypeWidth, align::left) + "  " +
                     pad(size, kSizeWidth, align::right) + "  " + pad(id, kIdWidth, align::left) +
                     "  ";
  line.append(name);
  line += '\n';
  return line;
}

std::string entry_line(bool folder, int64_t size, const std::string &id, const std::string &name,
                       bool human) {
  return table_line(folder ? "folder" : "file", size_text(folder, size, human),
                    id.empty() ? "-" : kvdbx_cli::printable(id), kvdbx_cli::printable(name));
}

// The progress line on a terminal: drawn after a page while more follow, erased before
// anything else is printed.
class progress_line {
 public:
  progress_line() : shown_on_terminal_(isatty(STDERR_FILENO) != 0) {}
  void page_done(int pages) {
    if (!shown_on_terminal_ || kvdbx_has_more() == 0) return;
    std::fprintf(stderr, "\rlisted %d entries (%d page%s)...\033[K", kvdbx_count(), pages,
                 pages == 1 ? "" : "s");
    std::fflush(stderr);
    visible_ = true;
  }
  void erase() {
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    visible_ = false;
  }
  ~progress_line() { erase(); }

 private:
  bool shown_on_terminal_;
  bool visible_ = false;
};

// The path of a folder as the user gave it, as the -R output names it.
std::string shown_path(const std::string &path) {
  if (path.empty() || path == "/") return "/";
  if (path.compare(0, 3, "id:") == 0 || path.front() == '/') return path;
  return "/" + path;
}

struct folder_listing {
  std::string path;                  // as shown
  std::vector<std::string> folders;  // the subfolders, as paths to list next
};

// Lists one folder page by page, printing the table rows of each page as it arrives (or, with
// --json, the items document at the end). Gives 0 or a negated code; -KVDBX_CANCELLED with
// nothing recorded after a Ctrl-C.
int list_one(const options &opts, const context &c, const std::string &request_path,
             folder_listing &out, bool &printed_any) {
  progress_line progress;
  int rc = with_retries(opts, c, [&] { return kvdbx_list(request_path.c_str()); });
  if (rc != 0) return rc;
  int shown = 0;
  int pages = 1;
  auto show_page = [&] {
    progress.erase();
    const int count = kvdbx_count();
    if (!opts.json) {
      if (shown == 0) {
        if (opts.recursive) std::printf("%s%s:\n", printed_any ? "\n" : "",
                                        kvdbx_cli::printable(out.path).c_str());
        std::fputs(table_line("TYPE", "SIZE", "ID", "NAME").c_str(), stdout);
        printed_any = true;
      }
      std::string rows;
      for (int i = shown; i < count; ++i) {
        rows += entry_line(kvdbx_is_folder(i) != 0, kvdbx_size(i), kvdbx_id(i), kvdbx_name(i),
                           opts.human);
      }
      std::fputs(rows.c_str(), stdout);
      std::fflush(stdout);
    }
    if (opts.recursive) {
      for (int i = shown; i < count; ++i) {
        if (kvdbx_is_folder(i) == 0) continue;
        std::string p = kvdbx_path_display(i);
        out.folders.push_back(p.empty() ? std::string(kvdbx_id(i)) : p);
      }
    }
    shown = count;
    progress.page_done(pages);
  };
  show_page();
  while (kvdbx_has_more() != 0) {
    if (interrupted()) return -KVDBX_CANCELLED;
    rc = with_retries(opts, c, [] {
      int r = kvdbx_list_next();
      return r < 0 ? r : 0;
    });
    if (rc != 0) return rc;
    ++pages;
    show_page();
  }
  progress.erase();
  if (opts.json) {
    if (!opts.recursive) {
      std::fputs(kvdbx_result_json(), stdout);
      std::fputc('\n', stdout);
      return 0;
    }
    // One document a line: the folder's path and the library's items.
    const char *items_doc = kvdbx_result_json();
    yyjson_doc *items = yyjson_read(items_doc, std::strlen(items_doc), 0);
    json_out doc;
    yyjson_mut_val *array =
        items ? yyjson_val_mut_copy(doc.doc(), yyjson_obj_get(yyjson_doc_get_root(items), "items"))
              : nullptr;
    yyjson_doc_free(items);
    std::optional<std::string> text;
    if (array && doc.add_text(doc.root(), "path", out.path) &&
        yyjson_mut_obj_add_val(doc.doc(), doc.root(), "items", array))
      text = doc.text();
    if (!text) return -KVDBX_OOM;
    std::fputs(text->c_str(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}

// ls of a file: the one entry, from the backend table's record of it.
int show_one_file(const options &opts, const context &c, const std::string &path) {
  kvdbx_backend_entry entry{};
  int rc = with_retries(opts, c, [&] {
    return kvdbx_backend()->stat(nullptr, path.c_str(), &entry) == KVDBX_BE_OK
               ? 0
               : -(kvdbx_last_code() == KVDBX_OK ? KVDBX_PROTOCOL : kvdbx_last_code());
  });
  if (rc != 0) return rc;
  const bool folder = entry.is_folder != 0;
  const std::string id = entry.id ? entry.id : "";
  if (!opts.json) {
    std::fputs(table_line("TYPE", "SIZE", "ID", "NAME").c_str(), stdout);
    std::fputs(entry_line(folder, entry.size, id, entry.name, opts.human).c_str(), stdout);
    return 0;
  }
  // The items document's shape, for the one entry.
  json_out doc;
  yyjson_mut_val *items = doc.root() ? yyjson_mut_obj_add_arr(doc.doc(), doc.root(), "items")
                                     : nullptr;
  yyjson_mut_val *item = items ? yyjson_mut_arr_add_obj(doc.doc(), items) : nullptr;
  bool ok = doc.add_text(item, "name", entry.name) && doc.add_text(item, "path", entry.locator) &&
            yyjson_mut_obj_add_bool(doc.doc(), item, "folder", folder) &&
            yyjson_mut_obj_add_int(doc.doc(), item, "size", entry.size) &&
            (id.empty() || doc.add_text(item, "id", id));
  std::optional<std::string> text = ok ? doc.text() : std::nullopt;
  if (!text) return -KVDBX_OOM;
  std::printf("%s\n", text->c_str());
  return 0;
}

// Failures of ls; a Ctrl-C has recorded nothing and is reported by run.
int ls_failure(int rc) {
  if (interrupted()) return kExitInterrupted;
  return fail(rc < 0 ? -rc : KVDBX_PROTOCOL);
}

int cmd_ls(const options &opts, context &c) {
  const std::string first = opts.args.empty() ? "" : opts.args.front();
  // Depth first, in the order the service lists the folders.
  std::vector<std::string> pending{first};
  bool printed_any = false;
  bool top = true;
  while (!pending.empty()) {
    if (interrupted()) return kExitInterrupted;
    const std::string path = pending.back();
    pending.pop_back();
    folder_listing listing;
    listing.path = top ? shown_path(path) : path;
    int rc = list_one(opts, c, path, listing, printed_any);
    if (rc != 0 && top && rc == -KVDBX_BAD_REQUEST &&
        std::string_view(kvdbx_last_error_summary()).substr(0, 16) == "path/not_folder/") {
      rc = show_one_file(opts, c, path);
      return rc == 0 ? kExitOk : ls_failure(rc);
    }
    if (rc != 0) return ls_failure(rc);
    top = false;
    for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it) {
      pending.push_back(std::move(*it));
    }
  }
  return kExitOk;
}

// ---- The other commands --------------------------------------------------------------------------

// The backend table's record of one entry, with retries: 0 or a negated code.
int stat_entry(const options &opts, const context &c, const std::string &path,
               kvdbx_backend_entry &entry) {
  return with_retries(opts, c, [&] {
    return kvdbx_backend()->stat(nullptr, path.c_str(), &entry) == KVDBX_BE_OK
               ? 0
               : -(kvdbx_last_code() == KVDBX_OK ? KVDBX_PROTOCOL : kvdbx_last_code());
  });
}

int cmd_stat(const options &opts, context &c) {
  kvdbx_backend_entry entry{};
  if (int rc = stat_entry(opts, c, opts.args.front(), entry)) return ls_failure(rc);
  const bool folder = entry.is_folder != 0;
  std::printf("name:    %s\n", kvdbx_cli::printable(entry.name).c_str());
  std::printf("size:    %s\n", size_text(folder, entry.size, false).c_str());
  std::printf("type:    %s\n", folder ? "folder" : "file");
  std::printf("id:      %s\n", entry.id ? kvdbx_cli::printable(entry.id).c_str() : "-");
  std::printf("locator: %s\n", kvdbx_cli::printable(entry.locator).c_str());
  return kExitOk;
}

int cmd_link(const options &opts, context &c) {
  std::vector<char> link(65536, '\0');
  int rc = with_retries(opts, c, [&] {
    return kvdbx_locator(opts.args.front().c_str(), link.data(), link.size());
  });
  if (rc != 0) return ls_failure(rc);
  std::printf("%s\n", kvdbx_cli::printable(link.data()).c_str());
  return kExitOk;
}

// Where get writes: -o's FILE, else the entry's name in the current directory. A name that
// would not stay there (none, ".", "..") needs -o.
std::optional<std::string> download_target(const options &opts, const char *name) {
  if (opts.output) return opts.output;
  std::string_view n = name ? name : "";
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string_view::npos)
    return std::nullopt;
  return std::string(n);
}

#ifdef KVDBX_HAVE_CURL
// The library's code whose name and exit status a failed download is reported with.
int download_code(kvdbx_cli::DownloadStatus status) {
  using kvdbx_cli::DownloadStatus;
  switch (status) {
    case DownloadStatus::kOk: return KVDBX_OK;
    case DownloadStatus::kTransport:
    case DownloadStatus::kHttpStatus: return KVDBX_TRANSPORT;
    case DownloadStatus::kSizeMismatch: return KVDBX_PROTOCOL;
    case DownloadStatus::kLocalIo:
    case DownloadStatus::kInvalidArg: return KVDBX_INVALID_ARG;
    case DownloadStatus::kOom: return KVDBX_OOM;
    case DownloadStatus::kInterrupted: return KVDBX_CANCELLED;
  }
  return KVDBX_PROTOCOL;
}
#endif

int cmd_get(const options &opts, context &c) {
  const std::string &path = opts.args.front();
  kvdbx_backend_entry entry{};
  int rc = stat_entry(opts, c, path, entry);
  if (rc != 0) return ls_failure(rc);
  if (entry.is_folder) {
    return fail_with(KVDBX_BAD_REQUEST,
                     "'" + kvdbx_cli::printable(path) + "' is a folder; get downloads files");
  }
  std::optional<std::string> target = download_target(opts, entry.name);
  if (!target) return fail_with(KVDBX_INVALID_ARG, "the entry has no usable name; give -o FILE");
  // The stat record's texts live until the next stat; the link request takes its own copy.
  const std::string locator = entry.locator;
  const int64_t size = entry.size;
  std::vector<char> link(65536, '\0');
  rc = with_retries(opts, c, [&] {
    return kvdbx_locator(locator.c_str(), link.data(), link.size());
  });
  if (rc != 0) return ls_failure(rc);
#ifdef KVDBX_HAVE_CURL
  kvdbx_cli::DownloadOptions how;
  if (opts.ca_file) how.ca_file = opts.ca_file->c_str();
  if (opts.timeout_ms > 0) {
    how.stall_timeout_ms = opts.timeout_ms;
    if (opts.timeout_ms < how.connect_timeout_ms) how.connect_timeout_ms = opts.timeout_ms;
  }
  how.progress = isatty(STDERR_FILENO) != 0;
  how.abort_flag = &g_interrupted;
  kvdbx_cli::DownloadResult got = kvdbx_cli::download_to(link.data(), size, target->c_str(), how);
  std::fill(link.begin(), link.end(), '\0');  // the link opens the file to whoever holds it
  if (got.status == kvdbx_cli::DownloadStatus::kOk) return kExitOk;
  if (got.status == kvdbx_cli::DownloadStatus::kInterrupted || interrupted()) {
    return kExitInterrupted;
  }
  return fail_with(download_code(got.status), got.message);
#else
  return fail_with(KVDBX_BAD_CONFIG,
                   "this kvdbx was built without libcurl, which downloads need");
#endif
}

int cmd_check(const options &opts, context &c) {
  int rc = with_retries(opts, c, [&] {
    char reply[512];
    if (kvrch_get()->validate(nullptr, c.settings.c_str(), reply, sizeof reply) == KVRCH_OK)
      return 0;
    // The handler counts a failure with nothing recorded as an authentication failure.
    int code = kvdbx_last_code();
    return -(code == KVDBX_OK ? KVDBX_AUTH : code);
  });
  if (rc != 0) return ls_failure(rc);
  std::puts("ok");
  return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  options opts;
  if (int status = parse_command_line(argc, argv, opts); status >= 0) return status;
  if (int status = answer_help(opts); status >= 0) return status;
  int status = run(opts);
  if (std::fflush(stdout) != 0 && status == kExitOk) status = kExitUnexpected;
  return status;
}
