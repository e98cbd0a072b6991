// The settings file's lock; see tool_settings_lock.h.
#include "tool_settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text_table.h"
#include "tool_interrupt.h"
#include "tool_settings_place.h"

namespace kvdbx_cli {

std::string settings_lock_path(const std::string &target) {
  const std::string folder = settings_folder(target);
  const std::size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return (folder == "/" ? "" : folder) + "/." + name + ".lock";
}

settings_lock::~settings_lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

bool settings_lock::take(const std::string &target, std::string &error) {
  if (!make_settings_dirs(settings_folder(target), error)) return false;
  const std::string lock_path = settings_lock_path(target);
  // Never through a link: the lock file is the tool's own, beside the settings.
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error = "cannot open the lock file '" + lock_path + "': " + std::strerror(errno);
    return false;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK && !interrupted()) {
    std::fprintf(stderr,
                 "waiting for the lock '%s' (another kvdbx is writing the settings file)\n",
                 printable(lock_path).c_str());
    std::fflush(stderr);
    // Ctrl-C ends the wait: the handler is installed without SA_RESTART.
    for (;;) {
      if (::flock(fd_, LOCK_EX) == 0) return true;
      if (errno != EINTR || interrupted()) break;
    }
  }
  error = interrupted() ? "interrupted while waiting for the lock '" + lock_path + "'"
                        : "cannot lock '" + lock_path + "': " + std::strerror(errno);
  ::close(fd_);
  fd_ = -1;
  return false;
}

}  // namespace kvdbx_cli
