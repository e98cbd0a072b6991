// The session's writes: folders made, items deleted, moved and copied, and uploads piece by
// piece, each request sent again by the retry rules.
#include "kvdbx.h"
#include "tool_session.h"

namespace kvdbx_cli {

// Turns each write into one library call run through retried(), whose result goes back unchanged.
// An upload starts with new_upload(), takes its data through upload_append() and ends with
// upload_finish(), which can carry a last piece. What a write made is read afterwards by written()
// from the client's own state, so it belongs before the next request on the same client.
int session::create_folder(const std::string &path, bool autorename) {
  return retried([&] {
    return kvdbx_client_create_folder(client_, path.c_str(),
                                      autorename ? KVDBX_WRITE_AUTORENAME : 0u);
  });
}

int session::remove(const std::string &path, const std::string &rev) {
  return retried([&] {
    // An empty rev becomes null, so the library gets no revision instead of an empty one.
    return kvdbx_client_delete(client_, path.c_str(), rev.empty() ? nullptr : rev.c_str());
  });
}

int session::move(const std::string &from, const std::string &to, bool copy) {
  return retried([&] {
    return copy ? kvdbx_client_copy(client_, from.c_str(), to.c_str(), 0)
                : kvdbx_client_move(client_, from.c_str(), to.c_str(), 0);
  });
}

kvdbx_upload *session::new_upload(const std::string &path, const kvdbx_upload_options &opts) {
  // This call does not go through retried(), so an earlier failure of the session's own is cleared
  // here and cannot be taken for the reason of this one.
  own_failure_.reset();
  return kvdbx_upload_new(client_, path.c_str(), &opts);
}

int session::upload_append(kvdbx_upload *u, const void *data, std::size_t size) {
  // The same pointer and size are used for each attempt, so data must stay valid and unchanged
  // until this returns.
  return retried([&] { return kvdbx_upload_append(u, data, size); });
}

int session::upload_finish(kvdbx_upload *u, const void *data, std::size_t size) {
  return retried([&] { return kvdbx_upload_finish(u, data, size); });
}

// The modification times and the downloadable flag are not filled in here and keep entry_info's
// defaults.
entry_info session::written() const {
  entry_info e;
  e.path_display = kvdbx_client_stat_path_display(client_);
  e.id = kvdbx_client_stat_id(client_);
  e.folder = kvdbx_client_stat_is_folder(client_) != 0;
  e.size = kvdbx_client_stat_size(client_);
  e.rev = kvdbx_client_stat_rev(client_);
  e.content_hash = kvdbx_client_stat_content_hash(client_);
  return e;
}

int session::write_failure() const { return kvdbx_client_write_failure(client_); }

}  // namespace kvdbx_cli
