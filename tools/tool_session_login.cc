// The session's part in logins: the authorize URL, the code's exchange, the account, revocation,
// and keeping the credentials in their settings file; see tool_session.h.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_files.h"
#include "tool_reroute.h"
#include "tool_session.h"
#include "tool_settings_file.h"
#include "tool_settings_lock.h"
#include "tool_settings_place.h"
#include "tool_wipe.h"

namespace kvdbx_cli {

namespace {

// Holds a text of the library's that carries credentials, wiped when it goes.
struct secret_buffer {
  explicit secret_buffer(std::size_t size) : bytes(size, '\0') {}
  ~secret_buffer() { wipe(bytes.data(), bytes.size()); }
  secret_buffer(const secret_buffer &) = delete;
  secret_buffer &operator=(const secret_buffer &) = delete;
  std::vector<char> bytes;
};

}  // namespace

int session::authorize_url(const std::string &app_key, const std::string &verifier,
                           std::string &url) {
  std::vector<char> buf(4096 + 3 * app_key.size(), '\0');
  const int rc = kvdbx_client_auth_url(client_, app_key.c_str(), verifier.c_str(), nullptr,
                                       buf.data(), buf.size());
  if (rc == 0) url = buf.data();
  return rc;
}

int session::exchange(const std::string &app_key, const std::string &code,
                      const std::string &verifier) {
  return retried([&] {
    return kvdbx_client_auth_exchange(client_, app_key.c_str(), code.c_str(), verifier.c_str(),
                                      nullptr);
  });
}

int session::account(std::string &name, std::string &email) {
  char name_buf[1024];
  char email_buf[1024];
  const int rc = retried([&] {
    return kvdbx_client_account(client_, name_buf, sizeof name_buf, email_buf, sizeof email_buf);
  });
  if (rc == 0) {
    name = name_buf;
    email = email_buf;
  }
  return rc;
}

int session::revoke() {
  return retried([this] { return kvdbx_client_revoke(client_); });
}

uint32_t session::credentials_serial() const { return kvdbx_client_credentials_serial(client_); }

bool session::renewable() const {
  if (settings_path_ || !settings_.empty())
    return !settings_held_.refresh_token.empty() && !settings_held_.app_key.empty();
  return refresh_ && !refresh_->empty() && app_key_ && !app_key_->empty();
}

namespace {

// Room for the credentials document: enough for any the service issues, and grown for the
// longest tokens the library takes (a token of escaped characters, say) up to kMostRoom.
constexpr std::size_t kFirstRoom = 16384;
constexpr std::size_t kMostRoom = 1 << 20;

// The library's credentials document, in a buffer wiped when it goes; null with the reason.
std::unique_ptr<secret_buffer> credentials_document(::kvdbx_client *client, std::string &error) {
  std::unique_ptr<secret_buffer> doc;
  for (std::size_t room = kFirstRoom;; room *= 2) {
    doc = std::make_unique<secret_buffer>(room);
    if (kvdbx_client_credentials(client, doc->bytes.data(), doc->bytes.size()) == 0) break;
    if (kvdbx_client_last_code(client) != KVDBX_INVALID_ARG || room >= kMostRoom) {
      error = kvdbx_client_last_error(client);
      return nullptr;
    }
  }
  // Written, it would replace the file's token with none, and the next run could not start.
  if (read_settings_credentials(doc->bytes.data()).access_token.empty()) {
    error = "the service's answer held no access token";
    return nullptr;
  }
  // The tokens new to the run (a login's, a refresh's) are known to the output filter already:
  // the relay learnt them from the token endpoint's answer that brought them.
  return doc;
}

}  // namespace

bool session::token_unsendable() const {
  std::string error;
  std::unique_ptr<secret_buffer> doc = credentials_document(client_, error);
  if (!doc) return false;
  const settings_credentials held = read_settings_credentials(doc->bytes.data());
  return std::any_of(held.access_token.begin(), held.access_token.end(), [](char ch) {
    return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
  });
}

bool session::holds_start(const std::string &now) const {
  if (now == settings_) return true;
  const settings_credentials held = read_settings_credentials(now);
  return !settings_held_.refresh_token.empty() &&
         held.refresh_token == settings_held_.refresh_token &&
         held.app_key == settings_held_.app_key;
}

session::store_outcome session::store(const std::string &path, bool only_over_start,
                                      std::string &error) {
  std::unique_ptr<secret_buffer> doc = credentials_document(client_, error);
  if (!doc) return store_outcome::failed;
  // A link in the settings file's place stays: the file it names is written, in its folder.
  std::string target;
  if (!follow_settings_links(path, target, error)) return store_outcome::failed;
  // From the read that decides to the rename that replaces, no other run writes the file.
  settings_lock lock;
  if (!lock.take(target, error)) return store_outcome::failed;
  // What the file holds besides the credentials is kept: a file that cannot be read, or does
  // not hold a settings document, is left as it is rather than replaced by the credentials.
  std::string old = "{}";
  const bool exists = settings_file_exists(target);
  if (exists) {
    std::string why;
    if (!read_file(target, old, why)) {
      error = "cannot read '";
      error.append(printable(path)).append("': ").append(why);
      return store_outcome::failed;
    }
  }
  // A file that another run rewrote (another login) or removed (a logout) is theirs now.
  if (only_over_start && (!exists || !holds_start(old))) {
    wipe(old);
    return store_outcome::left_alone;
  }
  if (!is_settings_document(old)) {
    wipe(old);
    error = printable(path);
    error.insert(error.begin(), '\'');
    error.append("' does not hold a settings document (a JSON object)");
    return store_outcome::failed;
  }
  std::optional<std::string> merged = merged_settings(old, doc->bytes.data());
  wipe(old);
  if (!merged) {
    error = "out of memory";
    return store_outcome::failed;
  }
  merged->push_back('\n');
  if (!write_settings_file(target, *merged, error)) {
    wipe(*merged);
    return store_outcome::failed;
  }
  // What this run wrote is what a later write-back of its may replace.
  wipe(settings_);
  settings_ = std::move(*merged);
  settings_held_ = read_settings_credentials(settings_);
  settings_path_ = path;
  stored_serial_ = kvdbx_client_credentials_serial(client_);
  adopted_ = false;
  return store_outcome::stored;
}

bool session::remove_settings(const std::string &path, bool &left_alone, std::string &error) {
  return remove_settings_file(
      path, [this](const std::string &now) { return holds_start(now); }, left_alone, error);
}

bool session::store_credentials(const std::string &path, std::string &error) {
  return store(path, false, error) == store_outcome::stored;
}

bool session::store_credentials_beside(const std::string &path, std::string &written,
                                       std::string &error) {
  std::unique_ptr<secret_buffer> doc = credentials_document(client_, error);
  if (!doc) return false;
  std::string text(doc->bytes.data());
  text.push_back('\n');
  if (!write_fresh_settings_file(path, text, written, error)) {
    wipe(text);
    return false;
  }
  wipe(settings_);
  settings_ = std::move(text);
  settings_held_ = read_settings_credentials(settings_);
  settings_path_ = written;
  stored_serial_ = kvdbx_client_credentials_serial(client_);
  return true;
}

session::store_outcome session::keep_renewed_now(std::string &error) {
  if (!settings_path_ || (kvdbx_client_credentials_serial(client_) == stored_serial_ && !adopted_))
    return store_outcome::stored;
  const store_outcome outcome = store(*settings_path_, true, error);
  if (outcome == store_outcome::left_alone) {
    std::fprintf(stderr,
                 "kvdbx: the settings file '%s' no longer holds the login this run started "
                 "from (another kvdbx logged in or out meanwhile): it is left as it is, "
                 "without this run's renewed credentials\n",
                 printable(*settings_path_).c_str());
    std::fflush(stderr);
    settings_path_.reset();
  }
  return outcome;
}

void session::share_renewals(shared_renewal *shared) {
  if (relay_) relay_->share_renewals(shared);
}

void session::adopt_credentials(const std::string &access_token,
                                const std::string &refresh_token) {
  kvdbx_client_set_token(client_, access_token.c_str());
  if (!refresh_token.empty()) {
    // The app key stays the one the client holds.
    std::string error;
    std::unique_ptr<secret_buffer> doc = credentials_document(client_, error);
    const std::string app_key = doc ? read_settings_credentials(doc->bytes.data()).app_key : "";
    kvdbx_client_set_refresh(client_, refresh_token.c_str(), app_key.c_str());
  }
  adopted_ = true;
  std::string error;
  keep_renewed_now(error);
}

int session::keep_renewed(int status) {
  std::string error;
  if (keep_renewed_now(error) != store_outcome::failed) return status;
  const int failed = fail_with(KVDBX_BAD_CONFIG, "the renewed credentials could not be kept (" +
                                                     error + "); the next run may need kvdbx login");
  return status == kExitOk ? failed : status;
}

}  // namespace kvdbx_cli
