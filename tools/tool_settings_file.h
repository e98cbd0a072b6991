// The settings file that `kvdbx login` writes and later runs read: where it lives by default,
// how it is written (mode 0600 in a directory of mode 0700, through a temporary file renamed into
// place, so that it is never seen half written), and how renewed credentials replace the ones in
// it while the file's other members stay. Its place, its lock and whether it is trusted are
// tool_settings_place.h, tool_settings_lock.h and tool_settings_trust.h.
#ifndef KVDBX_TOOLS_TOOL_SETTINGS_FILE_H
#define KVDBX_TOOLS_TOOL_SETTINGS_FILE_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kvdbx_cli {

// $XDG_CONFIG_HOME/kvdbx/settings.json when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/kvdbx/settings.json; nullopt when neither gives a place.
std::optional<std::string> default_settings_path();

// Whether a file (or anything else) is at path, a symbolic link's target for a link.
bool settings_file_exists(const std::string &path);

// Writes text as the whole file at target, a path that is no symbolic link (the file a link
// names, follow_settings_links()): the directories that are missing are made with mode 0700 (and
// the default place's own kvdbx directory is kept at 0700), the bytes go to a new file of mode
// 0600 beside the target, which is synced and renamed over it. An existing file is replaced only
// by a complete one, and only when it is a regular file; on failure nothing but the old file is
// left. The caller holds the settings lock (tool_settings_lock.h). False with the reason.
bool write_settings_file(const std::string &target, const std::string &text, std::string &error);

// Writes text into a new file of mode 0600 beside the file at `beside`, named after it with
// ".login-" and six random characters, made so that it replaces nothing; `written` gets its
// path. For credentials that their own settings file could not take. False with the reason.
bool write_fresh_settings_file(const std::string &beside, const std::string &text,
                               std::string &written, std::string &error);

// Removes the file (the one a symbolic link names, the link staying), under the settings lock; a
// file that is already gone is no failure. With `still_ours`, the file is read under the lock
// first and removed only when still_ours(its text) holds; otherwise it stays and `left_alone`
// is set. False with the reason.
bool remove_settings_file(const std::string &path, std::string &error);
bool remove_settings_file(const std::string &path,
                          const std::function<bool(const std::string &)> &still_ours,
                          bool &left_alone, std::string &error);

// Whether text is a settings document as a file holds it: a JSON object.
bool is_settings_document(std::string_view text);

// The settings text `old_text` (a JSON object; anything else counts as {}) with its credential
// members ("access_token", "refresh_token", "app_key", "expires_in") replaced by those of
// `credentials`, the library's credentials document; the other members ("Path", "ID", ...) stay
// as they are. nullopt when memory runs out or credentials is not an object.
std::optional<std::string> merged_settings(std::string_view old_text,
                                           std::string_view credentials);

// What a settings document holds of the credentials, read from it once: its text members
// "access_token", "refresh_token" and "app_key", each "" when absent or not a text (only a
// member's first occurrence counts, as for the library's settings loader). Wiped when it goes.
struct settings_credentials {
  std::string access_token;
  std::string refresh_token;
  std::string app_key;

  settings_credentials() = default;
  settings_credentials(const settings_credentials &) = default;
  settings_credentials &operator=(const settings_credentials &) = default;
  ~settings_credentials();

  // Whether it gives a refresh token (a non-empty one) without the app key that renewing the
  // token needs.
  bool refresh_without_app_key() const { return !refresh_token.empty() && app_key.empty(); }
};

// The credentials of a settings document; all "" for one that is not a JSON object.
settings_credentials read_settings_credentials(std::string_view settings);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_SETTINGS_FILE_H
