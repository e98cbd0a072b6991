// Where a settings file is; see tool_settings_place.h.
#include "tool_settings_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool_files.h"
#include "tool_settings_file.h"
#include "tool_settings_trust.h"
#include "tool_wipe.h"

namespace kvdbx_cli {

namespace {

// As many links as the system itself follows in one path (SYMLOOP_MAX on Linux).
constexpr int kMostLinks = 40;

// The first of dir and the folders above it that exists: a directory, or what is in the way of
// one (false, with the reason).
bool nearest_folder(const std::string &dir, std::string &found, std::string &error) {
  // From the top down, so that a regular file in the way is named, not a folder below it.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string prefix = dir.substr(0, at);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) {
      if (errno == ENOENT) return true;
      error = "cannot reach '" + prefix + "': " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = "'" + prefix + "' is not a directory, so no settings file can be made below it";
      return false;
    }
    found = prefix;
  }
  return true;
}

}  // namespace

std::string settings_folder(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool make_settings_dirs(const std::string &dir, std::string &error) {
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string prefix = dir.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make the directory '" + prefix + "': " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "'" + dir + "' is not a directory";
    return false;
  }
  return true;
}

bool follow_settings_links(const std::string &path, std::string &target, std::string &error) {
  target = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (links == kMostLinks) {
      error = "'" + path + "' is a symbolic link that leads through more than 40 links";
      return false;
    }
    std::string named(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), named.data(), named.size());
    if (n < 0 || static_cast<std::size_t>(n) >= named.size()) {
      error = "cannot read the symbolic link '" + target + "': " +
              (n < 0 ? std::strerror(errno) : "it changed while it was read");
      return false;
    }
    named.resize(static_cast<std::size_t>(n));
    target = named.front() == '/' ? named : settings_folder(target) + "/" + named;
  }
}

bool check_settings_place(const std::string &path, std::string &error, std::string &warning) {
  warning.clear();
  std::string target;
  if (!follow_settings_links(path, target, error)) return false;
  std::string folder = settings_folder(target);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error = "'" + path + "' is not a regular file, so it cannot hold the settings";
      return false;
    }
    std::string text;
    if (!read_settings_file(path, text, error, warning)) return false;
    const bool document = is_settings_document(text);
    wipe(text);
    if (!document) {
      error = "'" + path + "' does not hold a settings document (a JSON object), and a login "
              "does not replace it: give another --settings FILE, or move that file away";
      return false;
    }
  } else if (errno == ENOENT || errno == ENOTDIR) {
    // The folders that are missing are made, in the first one that is there.
    std::string nearest = target.front() == '/' ? "/" : ".";
    if (!nearest_folder(folder, nearest, error)) return false;
    folder = nearest;
  } else {
    error = "cannot reach '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write in '" + folder + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace kvdbx_cli
