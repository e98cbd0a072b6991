// kvdbx login: a login with PKCE. Makes a code verifier from the system's secure random source,
// prints the authorize URL, reads the code the user copies from the service's page, exchanges
// it for credentials and writes them into the settings file, then names the account.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_files.h"
#include "tool_options.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_settings_file.h"
#include "tool_settings_place.h"
#include "tool_wipe.h"

namespace kvdbx_cli {

namespace {

// 256 bits: the strength RFC 7636 asks of a verifier.
constexpr std::size_t kVerifierBytes = 32;
// Room for a login's code as read, more than the service's codes need.
constexpr std::size_t kCodeRoom = 256;

// Fills out with bytes of getrandom(2), else of /dev/urandom; false when neither gives them.
bool secure_random(unsigned char *out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done == n) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  for (done = 0; done < n;) {
    const ssize_t got = ::read(fd, out + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return done == n;
}

// The verifier: the random bytes as 64 lower-case hexadecimal digits, each of them one of the
// characters a verifier may hold.
bool make_verifier(std::string &verifier) {
  unsigned char bytes[kVerifierBytes];
  if (!secure_random(bytes, sizeof bytes)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for all of it at once, so that no shorter copy is left behind as it grows.
  wipe(verifier);
  verifier.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    verifier.push_back(kHex[b >> 4]);
    verifier.push_back(kHex[b & 15]);
  }
  wipe(bytes, sizeof bytes);
  return true;
}

// One line of standard input without its line end and the blanks around it; nullopt when the
// input ends before any.
std::optional<std::string> read_line() {
  // The line is the login's code: room made at once, so that no shorter copy is left behind
  // unwiped when the text grows, and the untrimmed line wiped once the code is taken out.
  std::string line;
  line.reserve(kCodeRoom);
  for (int c; (c = std::getchar()) != EOF && c != '\n';) {
    if (line.size() == line.capacity()) {
      std::string roomier;
      roomier.reserve(line.capacity() * 2);
      roomier.assign(line);
      wipe(line);
      line.swap(roomier);
    }
    line.push_back(static_cast<char>(c));
  }
  if (line.empty() && std::feof(stdin)) return std::nullopt;
  const std::size_t first = line.find_first_not_of(" \t\r");
  const std::size_t last = line.find_last_not_of(" \t\r");
  std::string code;
  if (first != std::string::npos) code.assign(line, first, last - first + 1);
  wipe(line);
  return code;
}

// The login worked but its file could not take it (it changed since it was checked, the disk
// is full): the credentials go into a new file beside it, else the login is revoked, so that no
// live login is left that nobody holds. Gives the exit status.
int keep_elsewhere(session &s, const std::string &path, const std::string &error) {
  const std::string failed =
      "the login worked, but its settings could not be written (" + error + ")";
  std::string written, why;
  if (s.store_credentials_beside(path, written, why)) {
    return fail_with(KVDBX_BAD_CONFIG, failed + "; they are kept in '" + written +
                                           "' instead: move that file to '" + path +
                                           "', or give it with --settings");
  }
  if (s.revoke() == 0) {
    return fail_with(KVDBX_BAD_CONFIG, failed + ", nor beside it (" + why +
                                           "); the login is revoked again: mend that and log in "
                                           "again");
  }
  return fail_with(KVDBX_BAD_CONFIG, failed + ", nor beside it (" + why +
                                         "), and revoking it failed too (" +
                                         s.last_failure().message +
                                         "): revoke the app's access on the service's web site");
}

}  // namespace

int cmd_login(const options &opts, session &s) {
  const std::optional<std::string> app_key = opts.app_key ? opts.app_key : env("KVDBX_APP_KEY");
  if (!app_key) {
    return fail_with(KVDBX_BAD_CONFIG,
                     "login needs the app key: give --app-key KEY or set KVDBX_APP_KEY ('kvdbx "
                     "login --help' says how to make the app)");
  }
  if (opts.settings_file && *opts.settings_file == "-") {
    return fail_with(KVDBX_BAD_CONFIG, "login writes a settings file: --settings - does not apply");
  }
  const std::optional<std::string> path =
      opts.settings_file ? opts.settings_file : default_settings_path();
  if (!path) {
    return fail_with(KVDBX_BAD_CONFIG, "no place for the settings file: set HOME or "
                                       "XDG_CONFIG_HOME, or give --settings FILE");
  }
  // A code serves one exchange: the place is checked before one is asked for.
  if (std::string error, warning; !check_settings_place(*path, error, warning)) {
    return fail_with(KVDBX_BAD_CONFIG, error + "; nothing was sent");
  } else if (!warning.empty()) {
    std::fprintf(stderr, "kvdbx: warning: %s\n", show(warning).c_str());
  }
  std::string verifier;
  if (!make_verifier(verifier)) {
    return fail_with(KVDBX_BAD_CONFIG, "no secure random source (getrandom, /dev/urandom)");
  }
  std::string url;
  if (int rc = s.authorize_url(*app_key, verifier, url)) {
    wipe(verifier);
    return request_failure(s, rc);
  }
  std::fprintf(stderr,
               "To log in, open this address in a browser, sign in to Dropbox if asked, and "
               "allow the app:\n\n  %s\n\nDropbox then shows a code. Paste it here and press "
               "Enter:\n",
               url.c_str());
  std::fflush(stderr);
  std::optional<std::string> code = read_line();
  if (!code || code->empty()) {
    wipe(verifier);
    return fail_with(KVDBX_INVALID_ARG, "no code was given; nothing was changed");
  }
  const int rc = s.exchange(*app_key, *code, verifier);
  wipe(verifier);
  wipe(*code);
  if (rc != 0) return request_failure(s, rc);
  if (std::string error; !s.store_credentials(*path, error)) return keep_elsewhere(s, *path, error);
  std::fprintf(stderr, "settings written to %s\n", printable(*path).c_str());
  std::string name;
  std::string email;
  if (int account_rc = s.account(name, email)) return request_failure(s, account_rc);
  std::printf("logged in as %s", show(name).c_str());
  if (!email.empty()) std::printf(" <%s>", show(email).c_str());
  std::printf("\n");
  return kExitOk;
}

}  // namespace kvdbx_cli
