// The settings file; see tool_settings_file.h.
#include "tool_settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yyjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool_files.h"
#include "tool_settings_lock.h"
#include "tool_settings_place.h"
#include "tool_wipe.h"

namespace kvdbx_cli {

namespace {

// The members of the library's credentials document; a settings file's others are the user's.
constexpr const char *kCredentialKeys[] = {"access_token", "refresh_token", "app_key",
                                           "expires_in"};

// A rename or a new file lasts once its directory is synced.
void sync_folder(const std::string &dir) {
  // Failures are passed over: the file is already in place under its name, and only its lasting
  // through a crash depends on this.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

bool write_all(int fd, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text: if 60 of 100 bytes went out, the next call starts at
    // offset 60 with 40 left.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, or the loop could spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives the new file fd (of mkstemp) mode 0600 and text, syncs and closes it; false with the
// reason's errno in `saved`.
bool fill_new_file(int fd, const std::string &text, int &saved) {
  // The mode is set before any byte is written, and the sync comes before the caller's rename, so
  // the final name cannot come to stand for data not yet on disk. The chain stops at the first
  // failure, leaving its errno.
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  // Saved before close(), which may change errno.
  saved = ok ? 0 : errno;
  // close() stands first so that the descriptor is released even when ok is false. If only close()
  // fails, `saved` stays 0 and callers fall back to errno.
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::optional<std::string> default_settings_path() {
  // A relative value counts as unset: with XDG_CONFIG_HOME=conf the place under HOME is used.
  if (std::optional<std::string> xdg = env("XDG_CONFIG_HOME"); xdg && xdg->front() == '/')
    return *xdg + "/kvdbx/settings.json";
  if (std::optional<std::string> home = env("HOME"); home && home->front() == '/')
    return *home + "/.config/kvdbx/settings.json";
  return std::nullopt;
}

bool settings_file_exists(const std::string &path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool write_settings_file(const std::string &target, const std::string &text,
                         std::string &error) {
  const std::string dir = settings_folder(target);
  // Comes first because the temporary file below needs the folder to exist.
  if (!make_settings_dirs(dir, error)) return false;
  // Whatever else is there (a folder, a pipe) is not a settings file to replace.
  if (struct stat st{}; ::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = "'" + target + "' is not a regular file";
    return false;
  }
  // The default place's directory is kvdbx's own: nobody else needs to look into it.
  if (std::optional<std::string> own = default_settings_path(); own && *own == target)
    ::chmod(dir.c_str(), 0700);
  const std::string base = target.substr(target.rfind('/') + 1);
  // The temporary file sits in the target's own folder because rename() replaces a file in one
  // step only within one file system. For /a/b/settings.json the template is
  // /a/b/.settings.json.XXXXXX.
  std::string temp = dir + "/." + base + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());  // mode 0600
  if (fd < 0) {
    error = "cannot write in '" + dir + "': " + std::strerror(errno);
    return false;
  }
  int saved = 0;
  bool ok = fill_new_file(fd, text, saved);
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    // `saved` is 0 when the close or the rename failed, and errno holds the reason then. The text
    // is built before unlink(), which could overwrite errno.
    error = "cannot write '" + target + "': " + std::strerror(saved ? saved : errno);
    ::unlink(temp.c_str());
    return false;
  }
  sync_folder(dir);
  return true;
}

bool write_fresh_settings_file(const std::string &beside, const std::string &text,
                               std::string &written, std::string &error) {
  const std::string dir = settings_folder(beside);
  // A name of its own, made with O_EXCL: nothing that is there is replaced.
  written = beside + ".login-XXXXXX";
  // mkostemp() fills in the X characters in place, so `written` holds the real path from here on.
  const int fd = ::mkostemp(written.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    error = "cannot write in '" + dir + "': " + std::strerror(errno);
    return false;
  }
  if (int saved = 0; !fill_new_file(fd, text, saved)) {
    error = "cannot write '" + written + "': " + std::strerror(saved ? saved : errno);
    ::unlink(written.c_str());
    return false;
  }
  sync_folder(dir);
  return true;
}

bool remove_settings_file(const std::string &path, std::string &error) {
  bool left_alone = false;
  // With a null function there is no check of the contents, so left_alone stays false and can be
  // dropped.
  return remove_settings_file(path, nullptr, left_alone, error);
}

bool remove_settings_file(const std::string &path,
                          const std::function<bool(const std::string &)> &still_ours,
                          bool &left_alone, std::string &error) {
  left_alone = false;
  std::string target;
  if (!follow_settings_links(path, target, error)) return false;
  settings_lock lock;
  // The lock is taken on the resolved target, so runs that reach one file through different links
  // meet at the same lock.
  if (!lock.take(target, error)) return false;
  if (still_ours && settings_file_exists(target)) {
    // Decided on what the file holds now, under the lock: a login that another run wrote
    // meanwhile is not this logout's to remove.
    std::string now, why;
    if (!read_file(target, now, why)) {
      error = "cannot read '" + target + "': " + why;
      return false;
    }
    const bool ours = still_ours(now);
    wipe(now);
    if (!ours) {
      // Leaving the file alone is a success, so callers must look at left_alone to tell it from a
      // removal.
      left_alone = true;
      return true;
    }
  }
  if (::unlink(target.c_str()) == 0 || errno == ENOENT) return true;
  error = "cannot remove '" + target + "': " + std::strerror(errno);
  return false;
}

bool is_settings_document(std::string_view text) {
  // Text that does not parse gives a null document, which the yyjson calls below accept: the root
  // is null, no object, and freeing it does nothing.
  yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
  const bool object = yyjson_is_obj(yyjson_doc_get_root(doc));
  yyjson_doc_free(doc);
  return object;
}

std::optional<std::string> merged_settings(std::string_view old_text,
                                           std::string_view credentials) {
  yyjson_doc *old_doc = yyjson_read(old_text.data(), old_text.size(), 0);
  yyjson_doc *cred_doc = yyjson_read(credentials.data(), credentials.size(), 0);
  yyjson_mut_doc *out = yyjson_mut_doc_new(nullptr);
  yyjson_val *old_root = yyjson_doc_get_root(old_doc);
  yyjson_val *cred_root = yyjson_doc_get_root(cred_doc);
  yyjson_mut_val *root = nullptr;
  // Without a credentials object root stays null, which leads to nullopt. An old text that is no
  // object only means starting from an empty one.
  if (out && yyjson_is_obj(cred_root))
    root = yyjson_is_obj(old_root) ? yyjson_val_mut_copy(out, old_root) : yyjson_mut_obj(out);
  bool ok = root != nullptr;
  if (ok) {
    yyjson_mut_doc_set_root(out, root);
    // All four go first, so a credential the new document lacks does not linger. Old
    // {"Path":"/x","refresh_token":"a"} with new {"access_token":"b"} gives
    // {"Path":"/x","access_token":"b"}.
    for (const char *key : kCredentialKeys) yyjson_mut_obj_remove_key(root, key);
    yyjson_obj_iter it = yyjson_obj_iter_with(cred_root);
    for (yyjson_val *key; ok && (key = yyjson_obj_iter_next(&it)) != nullptr;) {
      const bool credential = std::any_of(std::begin(kCredentialKeys), std::end(kCredentialKeys),
                                          [&](const char *k) { return yyjson_equals_str(key, k); });
      if (!credential) continue;
      // Key and value are copied into `out`, since cred_doc owns the originals. A copy that runs
      // out of memory is null, which makes the add fail and ends the loop.
      ok = yyjson_mut_obj_add(root, yyjson_val_mut_copy(out, key),
                              yyjson_val_mut_copy(out, yyjson_obj_iter_get_val(key)));
    }
  }
  std::optional<std::string> text;
  if (char *written = ok ? yyjson_mut_write(out, 0, nullptr) : nullptr) {
    text.emplace(written);
    // yyjson allocated this text with malloc, so it is wiped here before free() hands the memory
    // back.
    wipe(written, text->size());
    std::free(written);
  }
  yyjson_mut_doc_free(out);
  yyjson_doc_free(cred_doc);
  yyjson_doc_free(old_doc);
  return text;
}

namespace {

// A text member's value, "" when it is absent or not a text.
std::string member_text(yyjson_val *obj, const char *key) {
  // A null or non-object `obj` gives null here, which then reads as "".
  yyjson_val *v = yyjson_obj_get(obj, key);
  // The stored length is used so that a text with an escaped zero character is not cut short.
  return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : std::string();
}

}  // namespace

settings_credentials::~settings_credentials() {
  wipe(access_token);
  wipe(refresh_token);
  wipe(app_key);
}

settings_credentials read_settings_credentials(std::string_view settings) {
  settings_credentials held;
  if (yyjson_doc *doc = yyjson_read(settings.data(), settings.size(), 0)) {
    yyjson_val *root = yyjson_doc_get_root(doc);
    // member_text() returns copies, so the values outlive the document freed below.
    held.access_token = member_text(root, "access_token");
    held.refresh_token = member_text(root, "refresh_token");
    held.app_key = member_text(root, "app_key");
    yyjson_doc_free(doc);
  }
  return held;
}

}  // namespace kvdbx_cli
