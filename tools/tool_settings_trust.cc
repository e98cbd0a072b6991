// The settings file's owner and mode; see tool_settings_trust.h.
#include "tool_settings_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool_files.h"

namespace kvdbx_cli {

namespace {

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type: st_mode
// 0100664 gives "0664". At most four octal digits remain, so text has room.
std::string mode_text(const struct stat &st) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

std::string make_private(const std::string &path) {
  return "make it private (chmod 600 '" + path + "')";
}

}  // namespace

std::string settings_file_refusal(const std::string &path, const struct stat &st) {
  if (!S_ISREG(st.st_mode)) return "";
  // The effective user counts, so a run as root refuses a file that uid 1000 owns.
  if (st.st_uid != ::geteuid()) {
    return "settings file '" + path + "' belongs to another user (uid " +
           std::to_string(st.st_uid) + "): kvdbx takes a login only from a file of its own user";
  }
  // One of the two bits is enough: 0620 is refused for its group bit, while 0644 passes here and
  // only gets the warning.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "settings file '" + path + "' can be written by others (mode " + mode_text(st) +
           "), who could put a login of their own in it: " + make_private(path);
  }
  return "";
}

std::string settings_file_warning(const std::string &path, const struct stat &st) {
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return "";
  return "settings file '" + path + "' can be read by others (mode " + mode_text(st) +
         "), who could take the login from it: " + make_private(path) +
         "; kvdbx writes it back with mode 0600";
}

bool read_settings_file(const std::string &path, std::string &out, std::string &error,
                        std::string &warning) {
  // Cleared before any return, so that "-" or a failure leaves no warning of an earlier call.
  warning.clear();
  std::string why;
  if (path == "-") {
    if (read_stream(stdin, out, why)) return true;
    error = "cannot read settings file '-': " + why;
    return false;
  }
  // Judged on the file that was opened, so that nothing can be put in its place in between.
  std::FILE *f = std::fopen(path.c_str(), "rbe");
  struct stat st {};
  // The null test comes first because fileno needs an open stream. The message is built before
  // fclose, which could change errno.
  if (f == nullptr || ::fstat(::fileno(f), &st) != 0) {
    error = "cannot read settings file '" + path + "': " + std::strerror(errno);
    if (f) std::fclose(f);
    return false;
  }
  error = settings_file_refusal(path, st);
  bool ok = error.empty();
  // A refused file is closed unread, and its refusal stays in error; ok turns false here when the
  // read itself fails.
  if (ok && !(ok = read_stream(f, out, why)))
    error = "cannot read settings file '" + path + "': " + why;
  std::fclose(f);
  if (ok) warning = settings_file_warning(path, st);
  return ok;
}

}  // namespace kvdbx_cli
