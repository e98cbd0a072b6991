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
  // The first page of a folder, with the library's listing flags (0, KVDBX_LIST_RECURSIVE,
  // KVDBX_LIST_DELETED).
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
  int link(const std::string &locator, std::string &out);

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

  // The listing so far.
  bool has_more() const;
  int count() const;
  entry_info entry(int i) const;  // an entry of the listing
  std::string items_json() const;

  // What the library recorded about the last failure.
  failure_info last_failure() const;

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
  // The settings file the credentials came from (or were written to), to which renewed ones
  // are written back; nullopt for credentials from the environment or standard input.
  const std::optional<std::string> &settings_path() const { return settings_path_; }
  // Writes the session's credentials into the settings file at path, keeping its other
  // members; from then on renewed credentials go there. False with the reason.
  bool store_credentials(const std::string &path, std::string &error);
  // After a command: writes credentials that the library renewed back to their settings file.
  // Gives the exit status, which a failed write turns into a failure.
  int keep_renewed(int status);
  // The settings file is gone (logout): nothing is written back any more.
  void forget_settings_file() { settings_path_.reset(); }

 private:
  int read_credentials(const options &opts, bool &have);
  void take_settings();
  int install_fixtures(const options &opts);
  int install_https(const options &opts);
  void install(const kelvaron_io &io, std::string origin, std::string notify_origin);
  void install(const kvdbx_transport &t, std::string origin, std::string notify_origin);
  int load_credentials(const options &opts);
  int retried(const std::function<int()> &request);
  // The texts of entry i of the listing, and of the last stat, that say whether it changed
  // (tool_session_changes.cc).
  void entry_changes(int i, entry_info &e) const;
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
  // holds of the credentials.
  std::string settings_;
  settings_credentials settings_held_;
  // From the environment when no settings document is given.
  std::optional<std::string> access_, refresh_, app_key_;
  // Where renewed credentials are written back, and the library's credentials serial when they
  // were last read or written there.
  std::optional<std::string> settings_path_;
  uint32_t stored_serial_ = 0;
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_SESSION_H
