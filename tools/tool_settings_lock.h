// The lock that serializes the writes of a settings file across processes: an exclusive flock(2)
// on the lock file ".NAME.lock" in the settings file's folder (NAME: the settings file's name),
// held by a run from before it reads the file to decide what to write until after the new file
// is renamed into place, so that two runs never decide on the same old file. The lock file
// holds nothing and stays; anyone can see who holds it (fuser, lslocks).
#ifndef KVDBX_TOOLS_TOOL_SETTINGS_LOCK_H
#define KVDBX_TOOLS_TOOL_SETTINGS_LOCK_H

#include <string>

namespace kvdbx_cli {

// The lock file of the settings file at target (a path that is no symbolic link).
std::string settings_lock_path(const std::string &target);

class settings_lock {
 public:
  settings_lock() = default;
  settings_lock(const settings_lock &) = delete;
  settings_lock &operator=(const settings_lock &) = delete;
  ~settings_lock();  // releases the lock

  // Takes the lock of the settings file at target, making its missing folders (mode 0700).
  // When another process holds it, says so on standard error ("waiting for the lock
  // 'LOCK_FILE' ...") and waits until it is free or Ctrl-C comes (then false; after Ctrl-C the
  // lock is taken only when it is free at once). False with the reason.
  bool take(const std::string &target, std::string &error);

 private:
  int fd_ = -1;
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_SETTINGS_LOCK_H
