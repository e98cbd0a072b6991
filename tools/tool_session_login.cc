// The session's part in logins: the authorize URL, the code's exchange, the account, revocation,
// and keeping the credentials in their settings file; see tool_session.h.
#include <vector>

#include "kvdbx.h"
#include "tool_files.h"
#include "tool_session.h"
#include "tool_settings_file.h"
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

bool session::store_credentials(const std::string &path, std::string &error) {
  secret_buffer doc(16384);
  if (kvdbx_client_credentials(client_, doc.bytes.data(), doc.bytes.size()) != 0) {
    error = kvdbx_client_last_error(client_);
    return false;
  }
  // The tokens new to the run (a login's, a refresh's) are known to the output filter already:
  // the relay learnt them from the token endpoint's answer that brought them.
  std::string old;
  std::string ignored;
  if (!settings_file_exists(path) || !read_file(path, old, ignored)) old = "{}";
  std::optional<std::string> merged = merged_settings(old, doc.bytes.data());
  wipe(old);
  if (!merged) {
    error = "out of memory";
    return false;
  }
  merged->push_back('\n');
  const bool written = write_settings_file(path, *merged, error);
  wipe(*merged);
  if (!written) return false;
  settings_path_ = path;
  stored_serial_ = kvdbx_client_credentials_serial(client_);
  return true;
}

int session::keep_renewed(int status) {
  if (!settings_path_ || kvdbx_client_credentials_serial(client_) == stored_serial_) return status;
  std::string error;
  if (store_credentials(*settings_path_, error)) return status;
  const int failed = fail_with(KVDBX_BAD_CONFIG, "the renewed credentials could not be kept (" +
                                                     error + "); the next run may need kvdbx login");
  return status == kExitOk ? failed : status;
}

}  // namespace kvdbx_cli
