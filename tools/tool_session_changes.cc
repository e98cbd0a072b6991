// The session's requests and texts of changes: the texts of the last stat or download that say
// whether an item changed, the folder's cursor of now, the changes since a cursor and the notify
// host's long-poll. Part of the session (tool_session.h), on the library's client interface.
#include <string>
#include <vector>

#include "kvdbx.h"
#include "tool_session.h"

namespace kvdbx_cli {

void session::stat_changes(entry_info &e) const {
  const kvdbx_client *c = client_;
  e.rev = kvdbx_client_stat_rev(c);
  e.content_hash = kvdbx_client_stat_content_hash(c);
  e.client_modified = kvdbx_client_stat_client_modified(c);
  e.server_modified = kvdbx_client_stat_server_modified(c);
  e.downloadable = kvdbx_client_stat_is_downloadable(c) != 0;
}

int session::latest_cursor(const std::string &path, uint32_t flags, std::string &out) {
  // The service's cursors are a few hundred bytes; this is ample room.
  std::vector<char> buf(16384, '\0');
  int rc = retried([&] {
    return kvdbx_client_latest_cursor(client_, path.c_str(), flags, buf.data(), buf.size());
  });
  if (rc == 0) out.assign(buf.data());
  return rc;
}

int session::list_changes(const std::string &cursor) {
  return retried([&] { return kvdbx_client_list_changes(client_, cursor.c_str()); });
}

int session::longpoll(const std::string &cursor, int timeout_s, bool &changes, int &backoff_s) {
  int got_changes = 0;
  int rc = retried([&] {
    return kvdbx_client_longpoll(client_, cursor.c_str(), timeout_s, &got_changes, &backoff_s);
  });
  changes = got_changes != 0;
  return rc;
}

std::string session::cursor() const { return kvdbx_client_cursor(client_); }

}  // namespace kvdbx_cli
