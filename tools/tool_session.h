// A run's session with the service: where its credentials come from (a settings document or
// the environment), which transport answers (the service over HTTPS, rerouted to a loopback
// stand-in when KVDBX_API_ORIGIN says so, or fixtures), the retry rules its requests follow, and
// the requests themselves. This is the one unit that talks to the library: one client of its
// own (kvdbx_client_*), with its own fixture instance or curl transport; the commands ask it.
#ifndef KVDBX_TOOLS_TOOL_SESSION_H
#define KVDBX_TOOLS_TOOL_SESSION_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvdbx.h"
#include "tool_entry.h"
#include "tool_report.h"
#include "tool_retry.h"
#include "tool_settings_file.h"

struct kvdbx_curl;    // the curl transport of kvdbx_io_curl.h, in builds that have it
struct kvdbx_client;  // kvdbx.h
struct kvdbx_fake;    // kvdbx_fake.h

namespace kvdbx_cli {

struct options;
class relay;
class shared_renewal;

class session {
 public:
  session();
  session(const session &) = delete;
  session &operator=(const session &) = delete;
  // Releases the client (its credentials and listing), then its transport and fixtures.
  ~session();

  // Reads the credentials and installs the transport as opts asks. Gives -1 when the session
  // is ready, else the exit status after reporting why not. A command that makes its own
  // credentials (login) gets the service's transport without any.
  int open(const options &opts, bool credentials_needed = true);

  // The requests, each sent again by the retry rules; 0 or a negated library code. A Ctrl-C
  // ends them; the caller then looks at the flag.
  // The first page of a folder, with the library's listing flags (0, or KVDBX_LIST_RECURSIVE,
  // KVDBX_LIST_DELETED and KVDBX_LIST_PAGES combined).
  int list_with(const std::string &path, uint32_t flags);
  int list_next();                    // the next page
  // Changes (tool_session_changes.cc): the folder's cursor of now, the changes since a cursor
  // (then list_next), and the notify host's wait for a change.
  int latest_cursor(const std::string &path, uint32_t flags, std::string &out);
  int list_changes(const std::string &cursor);
  int longpoll(const std::string &cursor, int timeout_s, bool &changes, int &backoff_s);
  // The cursor of the last page listed.
  std::string cursor() const;
  int stat(const std::string &path, entry_info &out);
  // The first page of a search (then list_next); max_results 0 leaves the page size to the
  // service.
  int search(const std::string &query, const std::string &path, uint32_t categories,
             int max_results);
  int link(const std::string &locator, std::string &out);
  // Whether downloads go through the library (kvdbx_client_download): the HTTPS transport's
  // record with headers carries them; fixtures do not.
  bool downloads() const { return curl_ != nullptr; }
  // Downloads a file: each try (the retry rules' too) asks for the bytes from offset() on and
  // hands them to write(ctx, ...); a transfer cut after it brought bytes goes on from them at
  // once, up to `resumes` times. On 0 `result` holds the file's rev, content hash and times.
  int download(const std::string &path, const std::function<int64_t()> &offset,
               int (*write)(void *ctx, const void *data, size_t size), void *ctx,
               entry_info &result, int resumes);
  // The metadata of the file being downloaded, from its reply (known from its first byte on).
  void download_result(entry_info &result) const { stat_changes(result); }

  // The thumbnails of files (the library sends 25 a request), each path's outcome then read
  // with thumbnail(); format and size are the library's names, null for its defaults.
  int thumbnails(const std::vector<std::string> &paths, const char *format, const char *size);
  struct thumbnail_outcome {
    int code = 0;         // 0, or the library's code of this path's failure
    std::string message;  // the service's reason for a failure
    std::string bytes;    // the image
  };
  thumbnail_outcome thumbnail(int i) const;

  // The spaces (tool_session_spaces.cc). Whether the account has a team space, and its root
  // and home namespace ids; the run's path root is the team's afterwards when it has one.
  int team_space(bool &has, std::string &root, std::string &home);
  // What others shared (KVDBX_SHARED_* flags), then list_next; entry() gives what only those
  // entries have.
  int list_shared(uint32_t what);

  // Writes (tool_session_write.cc), each sent again by the retry rules. The written item is
  // then described by written().
  int create_folder(const std::string &path, bool autorename);
  int remove(const std::string &path, const std::string &rev);
  int move(const std::string &from, const std::string &to, bool copy);
  // An upload handle of the session's client (null with the failure recorded); its pieces are
  // sent by the retry rules: a piece whose exchange failed is sent again, and the service's
  // offset (kvdbx_upload_offset()) says what it already holds.
  kvdbx_upload *new_upload(const std::string &path, const kvdbx_upload_options &opts);
  int upload_append(kvdbx_upload *u, const void *data, std::size_t size);
  int upload_finish(kvdbx_upload *u, const void *data, std::size_t size);
  // The item the last write or upload stored, as the service described it.
  entry_info written() const;
  // The refused write's kind (KVDBX_WRITE_*) of the last failure.
  int write_failure() const;

  // The listing so far: every page of it, or with KVDBX_LIST_PAGES the last page alone.
  bool has_more() const;
  int count() const;
  // An entry of the listing; without `changes`, only the fields that a table of names and
  // sizes shows (entry_of()): not its locator, the texts that say whether it changed (rev,
  // content hash, times) or the texts of what others shared.
  entry_info entry(int i, bool changes = true) const;
  // The same into `out`, whose texts' memory a listing's rows reuse (fill_entry()).
  void entry(int i, entry_info &out, bool changes = true) const;
  std::string items_json() const;
  // Appends entry i's object of the items document (items_json()) to out; false when its text
  // cannot be written (not valid UTF-8).
  bool append_item_json(int i, std::string &out) const;

  // What the library recorded about the last failure.
  failure_info last_failure() const;
  // Whether the client's access token holds a control character (CR, LF, ...), which no
  // request can carry: in a header the library refuses it, in a URL the transport does.
  bool token_unsendable() const;

  const retry_rules &rules() const { return rules_; }

  // Logins (tool_session_login.cc). The authorize URL of a login with this verifier; 0 or a
  // negated library code.
  int authorize_url(const std::string &app_key, const std::string &verifier, std::string &url);
  // Exchanges the login's code for credentials, which the session then holds.
  int exchange(const std::string &app_key, const std::string &code, const std::string &verifier);
  // The account's display name and e-mail address.
  int account(std::string &name, std::string &email);
  // Revokes the credentials at the service.
  int revoke();
  // The library's credentials serial (kvdbx_client_credentials_serial()): it changes when a
  // request renewed the credentials.
  uint32_t credentials_serial() const;
  // Whether the credentials read hold a refresh token and the app key, with which the library
  // renews a refused access token.
  bool renewable() const;
  // The settings file the credentials came from (or were written to), to which renewed ones
  // are written back; nullopt for credentials from the environment or standard input.
  const std::optional<std::string> &settings_path() const { return settings_path_; }
  // Writes the session's credentials into the settings file at path, whatever it holds of the
  // credentials (a login's), keeping its other members; from then on renewed credentials go
  // there. False with the reason.
  bool store_credentials(const std::string &path, std::string &error);
  // Writes them into a new file beside path instead (write_fresh_settings_file()), for a login
  // whose own file could not take them; `written` gets its path. False with the reason.
  bool store_credentials_beside(const std::string &path, std::string &written,
                                std::string &error);
  // After a command: writes credentials that the library renewed back to their settings file,
  // as after each request (keep_renewed_now()). Gives the exit status, which a failed write
  // turns into a failure.
  int keep_renewed(int status);
  // The settings file is gone (logout): nothing is written back any more.
  void forget_settings_file() { settings_path_.reset(); }
  // Sessions that hold the same login (the transfers of a tree): their token refreshes go
  // through `shared` (tool_renewal.h), one renewal for all; null renews on its own.
  void share_renewals(shared_renewal *shared);
  // Takes the access token (and refresh token, unless "") that another client of the run
  // renewed as this client's, and writes them back to the settings file as a renewal of its own
  // is (keep_renewed_now()).
  void adopt_credentials(const std::string &access_token, const std::string &refresh_token);
  // Removes the settings file at path (logout) under the settings lock, only while it holds the
  // login this run read or last wrote; a file that another run rewrote meanwhile stays and
  // `left_alone` is set. False with the reason.
  bool remove_settings(const std::string &path, bool &left_alone, std::string &error);

 private:
  int read_credentials(const options &opts, bool &have);
  int read_settings(const std::string &path);
  void take_settings();
  int install_fixtures(const options &opts);
  int install_https(const options &opts);
  void install(const kelvaron_io &io, std::string origin, std::string notify_origin,
               std::string content_origin);
  void install(const kvdbx_transport &t, std::string origin, std::string notify_origin,
               std::string content_origin);
  int load_credentials(const options &opts);
  // Makes the client address the space that opts names (team, namespace, shared link). Gives
  // -1 when done, else the exit status after reporting why not.
  int enter_space(const options &opts);
  int retried(const std::function<int()> &request);
  // How a write of the credentials into their settings file went.
  enum class store_outcome { stored, left_alone, failed };
  // Writes them under the settings lock; with `only_over_start`, only while the file still
  // holds the login this run started from (the same refresh token and app key, or the same
  // text), else it is left alone.
  store_outcome store(const std::string &path, bool only_over_start, std::string &error);
  // Whether the settings text `now` holds the login that the run read or last wrote.
  bool holds_start(const std::string &now) const;
  // Writes renewed credentials back as soon as the library renewed them, so that another run
  // and a run after this one is killed find a live login. A failed write is tried again after
  // the next request, and said at the end (keep_renewed()); a file that another run changed is
  // left alone, said at once, and not written again. Gives the outcome.
  store_outcome keep_renewed_now(std::string &error);
  // The texts of the last stat (or download) that say whether it changed
  // (tool_session_changes.cc).
  void stat_changes(entry_info &e) const;

  ::kvdbx_client *client_;  // null when memory ran out; open() says so
  retry_rules rules_;
  retry_world world_;
  ::kvdbx_curl *curl_ = nullptr;
  ::kvdbx_fake *fake_ = nullptr;
  std::unique_ptr<relay> relay_;  // in front of the curl transport or the fixtures
  // A failure the session found in an answer the library accepted, until the next request.
  std::optional<failure_info> own_failure_;
  // The settings document given with --settings (or the one kvdbx login wrote), and what it
  // holds of the credentials; once credentials are written back, what was written.
  std::string settings_;
  settings_credentials settings_held_;
  // From the environment when no settings document is given.
  std::optional<std::string> access_, refresh_, app_key_;
  // Where renewed credentials are written back, and the library's credentials serial when they
  // were last read or written there.
  std::optional<std::string> settings_path_;
  uint32_t stored_serial_ = 0;
  // Credentials adopted from another client (adopt_credentials()) that are not written back yet.
  bool adopted_ = false;
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_SESSION_H
