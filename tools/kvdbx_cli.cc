// kvdbx: the command-line host of the library.
//
//   kvdbx [OPTIONS] ls [PATH] [--json]
//   kvdbx [OPTIONS] stat PATH
//   kvdbx [OPTIONS] link PATH
//   kvdbx [OPTIONS] check
//
// It uses nothing but the public interface. Credentials come from a settings document
// (--settings) or the environment; with them the requests go to the service through the libcurl
// transport. --fixtures answers them from a fixture document instead, and with neither the tool
// answers from the demo fixture document built into it. The exit status tells the error class
// (see kExitTable); the access token is never printed.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_fake.h"
#include "kvrch.h"
#ifdef KVDBX_HAVE_CURL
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
};

constexpr const char *kExitTable =
    "Exit status:\n"
    "  0  success\n"
    "  1  unexpected failure\n"
    "  2  usage error (unknown command or option, missing or extra argument)\n"
    "  3  authentication failed (auth, auth_expired)\n"
    "  4  the path does not exist (not_found)\n"
    "  5  rate limited by the service (rate_limited)\n"
    "  6  no exchange with the service, or a server error (transport)\n"
    "  7  any other error of the service or the reply (bad_request, unsupported, protocol,\n"
    "     cancelled)\n"
    "  8  bad configuration or argument (bad_config, invalid_arg): settings, fixtures, no\n"
    "     HTTPS transport\n"
    "  9  out of memory (oom)\n";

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
    "usage: kvdbx [OPTIONS] ls [PATH] [--json]\n"
    "       kvdbx [OPTIONS] stat PATH\n"
    "       kvdbx [OPTIONS] link PATH\n"
    "       kvdbx [OPTIONS] check\n"
    "       kvdbx [COMMAND] --help\n";

constexpr const char *kHelp =
    "kvdbx: lists, inspects and links files in a Dropbox (HTTP API version 2).\n"
    "\n"
    "Commands:\n"
    "  ls [PATH] [--json]  list a whole folder (the root when PATH is left out)\n"
    "  stat PATH           show the name, size, type, id and display path of one entry\n"
    "  link PATH           print a temporary link to a file's content\n"
    "  check               check that the credentials work; prints ok\n"
    "  help [COMMAND]      show this text, or the help of a command\n"
    "PATH is a path such as /Photos/2024 (a missing leading '/' is added) or an id:... reference.\n"
    "\n"
    "Options (before or after the command):\n"
    "  --settings FILE     take the credentials from a settings document, a JSON object with\n"
    "                      \"access_token\" (required), \"refresh_token\" and \"app_key\"\n"
    "                      (\"Path\" and \"ID\" are accepted, and not used); - reads\n"
    "                      standard input\n"
    "  --fixtures FILE     answer the requests from a fixture document instead of the\n"
    "                      service: a JSON array of objects with \"match\", \"status\",\n"
    "                      \"body\" and an optional \"body_match\"\n"
    "  --demo              answer from the built-in demo data, even when credentials are set\n"
    "  --ca-file FILE      trust the CA certificates of this PEM file instead of the system's\n"
    "  --timeout SECONDS   give up on a request after this long (default 60)\n"
    "  --json              ls: print the items document instead of the table\n"
    "  -h, --help          show help and exit\n"
    "  --version           show the library's version and exit\n"
    "\n"
    "Credentials and where the requests go:\n"
    "  Without --settings the environment gives the credentials: KVDBX_ACCESS_TOKEN, and to\n"
    "  renew an expired access token KVDBX_REFRESH_TOKEN together with KVDBX_APP_KEY. With\n"
    "  credentials the requests go to the service over HTTPS (--ca-file and --timeout apply).\n"
    "  With --fixtures or --demo they are answered from the fixture document, with the\n"
    "  credentials when given and a placeholder token otherwise. With neither credentials nor\n"
    "  --fixtures the tool runs on its built-in demo data and says so on standard error.\n"
    "  The token is never printed.\n"
    "\n"
    "Errors go to standard error as \"kvdbx: MESSAGE (CODE)\", CODE being the library's name of\n"
    "the error.\n"
    "\n";

constexpr const char *kHelpLs =
    "usage: kvdbx [OPTIONS] ls [PATH] [--json]\n"
    "\n"
    "Lists a whole folder, page after page, and prints a table with one line per entry: name,\n"
    "size in bytes (- for a folder), type (file or folder) and id. PATH is the root when left\n"
    "out. When the listing takes more than one page, a progress line such as\n"
    "\"listed 4000 entries (2 pages)...\" goes to standard error after each further page.\n"
    "Deleted entries are left out. Ctrl-C stops the listing before the next page.\n"
    "\n"
    "  --json   print the items document instead of the table, exactly as the library gives it,\n"
    "           followed by a newline:\n"
    "           {\"items\":[{\"name\":...,\"path\":...,\"folder\":...,\"size\":...,\"id\":...,\n"
    "           \"path_display\":...},...]}\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

constexpr const char *kHelpStat =
    "usage: kvdbx [OPTIONS] stat PATH\n"
    "\n"
    "Reads the metadata of one file or folder and prints its name, size in bytes (- for a\n"
    "folder), type (file or folder), id and display path, one per line. The root folder has no\n"
    "metadata (exit status 7).\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

constexpr const char *kHelpLink =
    "usage: kvdbx [OPTIONS] link PATH\n"
    "\n"
    "Obtains a temporary link to the content of a file and prints it. The service lets such a\n"
    "link expire after a few hours.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

constexpr const char *kHelpCheck =
    "usage: kvdbx [OPTIONS] check\n"
    "\n"
    "Checks that the credentials work by asking the service for the current account, and prints\n"
    "ok. An expired access token is renewed when a refresh token and the app key are given.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// ---- Command line --------------------------------------------------------------------------------

struct options {
  std::string command;
  std::vector<std::string> args;
  bool help = false;
  bool version = false;
  bool json = false;
  bool demo = false;
  std::optional<std::string> settings_file;
  std::optional<std::string> fixtures_file;
  std::optional<std::string> ca_file;
  long timeout_ms = 0;
};

struct command_info {
  const char *name;
  const char *help;
  std::size_t min_args;
  std::size_t max_args;
};

constexpr command_info kCommands[] = {
    {"ls", kHelpLs, 0, 1},
    {"stat", kHelpStat, 1, 1},
    {"link", kHelpLink, 1, 1},
    {"check", kHelpCheck, 0, 0},
};

const command_info *find_command(std::string_view name) {
  for (const auto &c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

int usage_error(const std::string &message) {
  std::fprintf(stderr, "kvdbx: %s\n%sRun 'kvdbx --help' for the options and exit statuses.\n",
               message.c_str(), kUsage);
  return kExitUsage;
}

bool parse_timeout(const std::string &text, long &ms) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  // At least a millisecond, at most a day.
  if (!(seconds >= 0.001 && seconds <= 86400.0)) return false;
  ms = static_cast<long>(seconds * 1000.0 + 0.5);
  return true;
}

// Parses argv into opts. Returns -1 when the command line is good, else the exit status.
int parse_command_line(int argc, char **argv, options &opts) {
  std::vector<std::string> positional;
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
    if (arg == "-h") {
      opts.help = true;
      continue;
    }
    if (arg.compare(0, 2, "--") != 0) return usage_error("unknown option '" + arg + "'");
    std::string name = arg;
    std::optional<std::string> value;
    if (std::size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    bool *flag = nullptr;
    std::optional<std::string> *text = nullptr;
    bool timeout = false;
    if (name == "--help") {
      flag = &opts.help;
    } else if (name == "--version") {
      flag = &opts.version;
    } else if (name == "--json") {
      flag = &opts.json;
    } else if (name == "--demo") {
      flag = &opts.demo;
    } else if (name == "--settings") {
      text = &opts.settings_file;
    } else if (name == "--fixtures") {
      text = &opts.fixtures_file;
    } else if (name == "--ca-file") {
      text = &opts.ca_file;
    } else if (name == "--timeout") {
      timeout = true;
    } else {
      return usage_error("unknown option '" + name + "'");
    }
    if (flag != nullptr) {
      if (value) return usage_error("option '" + name + "' takes no value");
      *flag = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= argc) return usage_error("option '" + name + "' needs a value");
      value = argv[++i];
    }
    if (timeout) {
      if (!parse_timeout(*value, opts.timeout_ms)) {
        return usage_error("option '--timeout' needs a number of seconds, not '" + *value + "'");
      }
    } else {
      if (value->empty()) return usage_error("option '" + name + "' needs a file name");
      *text = *value;
    }
  }

  if (!positional.empty()) {
    opts.command = positional.front();
    opts.args.assign(positional.begin() + 1, positional.end());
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
  if (opts.json && opts.command != "ls") {
    return usage_error("option '--json' belongs to ls, not to " + opts.command);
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
    std::fputs(kHelp, stdout);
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

// Reports a failure with the message the library recorded and the name of code.
int fail(int code) {
  std::string message = kvdbx_last_error();
  if (message.empty() || kvdbx_last_code() != code) {
    // The call failed without recording this code (kvdbx_list reports a failed request whose
    // recorded code is 0 as a transport failure); the recorded message would mislead.
    if (kvdbx_last_code() == KVDBX_OK || message.empty()) message = "request failed";
  }
  std::fprintf(stderr, "kvdbx: %s (%s)\n", redact(message).c_str(), kvdbx_strerror(code));
  return exit_for_code(code);
}

// Reports a failure of the tool's own, in the same shape.
int fail_with(int code, const std::string &message) {
  std::fprintf(stderr, "kvdbx: %s (%s)\n", redact(message).c_str(), kvdbx_strerror(code));
  return exit_for_code(code);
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

// A JSON string literal for text (quotation mark, backslash and control characters escaped).
std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// ---- The transport -------------------------------------------------------------------------------

// Every request passes through this forwarding transport, which counts the continuation
// requests: kvdbx_list_next gives 0 both after fetching the last page and when it had nothing to
// fetch, and the count tells the two apart for the progress line.
struct counting_io {
  kelvaron_io inner{};
  unsigned long continuations = 0;
};

counting_io g_io;

int forward_get(void *ctx, const char *url, char **response, int64_t *status, char **error) {
  auto *io = static_cast<counting_io *>(ctx);
  if (io->inner.get == nullptr) return -1;
  return io->inner.get(io->inner.ctx, url, response, status, error);
}

int forward_post(void *ctx, const char *url, const char *body, const char *content_type,
                 char **response, int64_t *status, char **error) {
  auto *io = static_cast<counting_io *>(ctx);
  if (std::strstr(url, "/2/files/list_folder/continue") != nullptr) ++io->continuations;
  return io->inner.post(io->inner.ctx, url, body, content_type, response, status, error);
}

void forward_free(void *ctx, void *ptr) {
  auto *io = static_cast<counting_io *>(ctx);
  if (io->inner.free != nullptr) {
    io->inner.free(io->inner.ctx, ptr);
  } else {
    std::free(ptr);
  }
}

void install_transport(const kelvaron_io &inner) {
  g_io.inner = inner;
  kelvaron_io outer{};
  outer.ctx = &g_io;
  outer.get = forward_get;
  outer.post = forward_post;
  outer.free = forward_free;
  kvdbx_set_io(&outer);
}

// ---- Interruption --------------------------------------------------------------------------------

volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int) {
  g_interrupted = 1;
  // A second Ctrl-C ends the program at once.
  std::signal(SIGINT, SIG_DFL);
}

// ---- Commands ------------------------------------------------------------------------------------

std::string last_segment(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return "Dropbox";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int cmd_ls(const options &opts) {
  const char *path = opts.args.empty() ? "" : opts.args.front().c_str();
  int rc = kvdbx_list(path);
  if (rc != 0) return fail(rc < 0 ? -rc : KVDBX_PROTOCOL);

  const bool tty = isatty(STDERR_FILENO) != 0;
  bool progress_shown = false;
  int pages = 1;
  std::signal(SIGINT, on_interrupt);
  for (;;) {
    if (g_interrupted != 0) kvdbx_cancel();
    unsigned long before = g_io.continuations;
    rc = kvdbx_list_next();
    if (rc < 0) break;
    if (g_io.continuations != before) {
      ++pages;
      std::fprintf(stderr, tty ? "\rlisted %d entries (%d pages)...\033[K" :
                                 "listed %d entries (%d pages)...\n",
                   kvdbx_count(), pages);
      std::fflush(stderr);
      progress_shown = true;
    }
    if (rc == 0) break;
  }
  std::signal(SIGINT, SIG_DFL);
  if (progress_shown && tty) std::fputc('\n', stderr);
  if (rc < 0) return fail(-rc);

  if (opts.json) {
    std::fputs(kvdbx_result_json(), stdout);
    std::fputc('\n', stdout);
    return kExitOk;
  }
  using kvdbx_cli::align;
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"NAME", "SIZE", "TYPE", "ID"});
  const int count = kvdbx_count();
  for (int i = 0; i < count; ++i) {
    const bool folder = kvdbx_is_folder(i) != 0;
    const int64_t size = kvdbx_size(i);
    std::string id = kvdbx_id(i);
    rows.push_back({kvdbx_cli::printable(kvdbx_name(i)),
                    folder || size < 0 ? "-" : std::to_string(size), folder ? "folder" : "file",
                    id.empty() ? "-" : kvdbx_cli::printable(id)});
  }
  std::fputs(kvdbx_cli::render_table(rows, {align::left, align::right, align::left, align::left})
                 .c_str(),
             stdout);
  return kExitOk;
}

int cmd_stat(const options &opts) {
  const std::string &path = opts.args.front();
  int64_t size = -1;
  int is_folder = 0;
  std::vector<char> id(1024, '\0');
  std::vector<char> display(8192, '\0');
  int rc = kvdbx_stat(path.c_str(), &size, &is_folder, id.data(), id.size(), display.data(),
                      display.size());
  if (rc != 0) return fail(rc < 0 ? -rc : KVDBX_PROTOCOL);
  std::string path_display = display.data();
  std::string name = last_segment(path_display.empty() ? std::string_view(path)
                                                        : std::string_view(path_display));
  const bool folder = is_folder != 0;
  std::printf("name:         %s\n", kvdbx_cli::printable(name).c_str());
  std::printf("size:         %s\n", folder || size < 0 ? "-" : std::to_string(size).c_str());
  std::printf("type:         %s\n", folder ? "folder" : "file");
  std::printf("id:           %s\n", id[0] == '\0' ? "-" : kvdbx_cli::printable(id.data()).c_str());
  std::printf("path_display: %s\n",
              path_display.empty() ? "-" : kvdbx_cli::printable(path_display).c_str());
  return kExitOk;
}

int cmd_link(const options &opts) {
  std::vector<char> link(65536, '\0');
  int rc = kvdbx_locator(opts.args.front().c_str(), link.data(), link.size());
  if (rc != 0) return fail(rc < 0 ? -rc : KVDBX_PROTOCOL);
  std::printf("%s\n", kvdbx_cli::printable(link.data()).c_str());
  return kExitOk;
}

int cmd_check(const std::string &settings) {
  char reply[512];
  int32_t rc = kvrch_get()->validate(nullptr, settings.c_str(), reply, sizeof reply);
  if (rc != KVRCH_OK) {
    int code = kvdbx_last_code();
    // The handler counts a failure with nothing recorded as an authentication failure.
    return fail(code == KVDBX_OK ? KVDBX_AUTH : code);
  }
  std::puts("ok");
  return kExitOk;
}

// ---- Set-up --------------------------------------------------------------------------------------

struct session {
#ifdef KVDBX_HAVE_CURL
  kvdbx_curl *curl = nullptr;
#endif
  // The settings document that the check command hands to the handler table.
  std::string settings;

  session() = default;
  session(const session &) = delete;
  session &operator=(const session &) = delete;
  ~session() {
    // Leave no credentials, listing or fixtures behind in the library's state.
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

int run(const options &opts) {
  session s;

  // Credentials: a settings document, else the environment, else none.
  bool have_credentials = false;
  std::optional<std::string> access, refresh, app_key;
  if (opts.settings_file) {
    std::string error;
    if (!read_file(*opts.settings_file, s.settings, error)) {
      return fail_with(KVDBX_BAD_CONFIG,
                       "cannot read settings file '" + *opts.settings_file + "': " + error);
    }
    have_credentials = true;
  } else {
    access = env("KVDBX_ACCESS_TOKEN");
    refresh = env("KVDBX_REFRESH_TOKEN");
    app_key = env("KVDBX_APP_KEY");
    if (access) g_secrets.push_back(*access);
    if (refresh) g_secrets.push_back(*refresh);
    have_credentials = access || refresh || app_key;
    if (have_credentials && !access) {
      return fail_with(KVDBX_BAD_CONFIG,
                       "KVDBX_ACCESS_TOKEN is not set (KVDBX_REFRESH_TOKEN and KVDBX_APP_KEY "
                       "renew a token, they do not replace it)");
    }
  }

  // Where the requests go.
  const bool demo = opts.demo || (!opts.fixtures_file && !have_credentials);
  if (opts.fixtures_file || demo) {
    std::string fixtures;
    if (demo) {
      fixtures.assign(reinterpret_cast<const char *>(kvdbx_demo_fixtures),
                      kvdbx_demo_fixtures_size);
    } else {
      std::string error;
      if (!read_file(*opts.fixtures_file, fixtures, error)) {
        return fail_with(KVDBX_BAD_CONFIG,
                         "cannot read fixtures file '" + *opts.fixtures_file + "': " + error);
      }
    }
    if (kvdbx_fake_load(fixtures.c_str()) != 0) {
      return fail_with(KVDBX_BAD_CONFIG,
                       demo ? std::string("the built-in demo data does not load")
                            : "fixtures file '" + *opts.fixtures_file +
                                  "' is not a fixture document (a strict JSON array)");
    }
    kelvaron_io fake{};
    kvdbx_io_fake(&fake);
    install_transport(fake);
    if (demo) {
      std::fputs("(demo data) answering from the demo folder tree built into kvdbx\n", stderr);
    }
  } else {
#ifdef KVDBX_HAVE_CURL
    kvdbx_curl_options curl_opts{};
    if (opts.ca_file) curl_opts.ca_file = opts.ca_file->c_str();
    if (opts.timeout_ms > 0) {
      curl_opts.total_timeout_ms = opts.timeout_ms;
      // The connection must not outlast the whole request.
      if (opts.timeout_ms < 10000) curl_opts.connect_timeout_ms = opts.timeout_ms;
    }
    kelvaron_io https{};
    s.curl = kvdbx_io_curl_create(&curl_opts, &https);
    if (s.curl == nullptr) {
      return fail_with(KVDBX_TRANSPORT, "cannot start the HTTPS transport (libcurl)");
    }
    install_transport(https);
#else
    return fail_with(KVDBX_BAD_CONFIG,
                     "this kvdbx was built without the HTTPS transport (libcurl was not found); "
                     "use --fixtures FILE, or --demo for the built-in demo data");
#endif
  }

  // Load the credentials into the library, through its own settings loader where there is a
  // document, so that its rules decide what is accepted.
  if (opts.settings_file) {
    if (kvdbx_backend()->open(nullptr, s.settings.c_str()) != KVDBX_BE_OK) {
      return fail(kvdbx_last_code() == KVDBX_OK ? KVDBX_BAD_CONFIG : kvdbx_last_code());
    }
  } else {
    if (!access) access = "kvdbx-placeholder-token";
    kvdbx_set_token(access->c_str());
    kvdbx_set_refresh(refresh ? refresh->c_str() : nullptr, app_key ? app_key->c_str() : nullptr);
    s.settings = "{\"access_token\":" + json_string(*access);
    if (refresh) s.settings += ",\"refresh_token\":" + json_string(*refresh);
    if (app_key) s.settings += ",\"app_key\":" + json_string(*app_key);
    s.settings += "}";
  }

  if (opts.command == "ls") return cmd_ls(opts);
  if (opts.command == "stat") return cmd_stat(opts);
  if (opts.command == "link") return cmd_link(opts);
  return cmd_check(s.settings);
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
