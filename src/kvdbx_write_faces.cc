// The client interface's writes: folders made, items deleted, moved and copied, files uploaded,
// the kind of a refusal, and the stat result a write keeps. Adapters over the write requests
// (kvdbx_write.cc) and the uploads' (kvdbx_upload.cc).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_faces.h"
#include "kvdbx_json_text.h"
#include "kvdbx_upload.h"
#include "kvdbx_write.h"

namespace {

// Adapts the public write and upload calls to the shared request code: each checks its arguments,
// picks an endpoint or route, and returns a status while the details stay recorded on the client.
// Folder, delete, move and copy calls empty the stat result before checking paths, so a refused
// call leaves no earlier item's metadata for the accessors to report. An upload runs through one
// handle: made or resumed, appended to in pieces, finished, then freed. Whether the handle has a
// session id decides which route a piece takes.
bool is_root(const char *path) { return !path || !*path || std::strcmp(path, "/") == 0; }

int refuse(kvdbx_client *c, const char *what) {
  kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s", what);
  return -KVDBX_INVALID_ARG;
}

int relocate(kvdbx_client *c, const char *endpoint, const char *from, const char *to,
             uint32_t flags) {
  if (!c) return kNoClient;
  kvdbx_stat_result_clear(c);
  if (is_root(from) || is_root(to)) return refuse(c, "a move or copy needs two paths");
  kvdbx_write_request b{"from_path", from, "to_path", to};
  b.with_autorename = true;
  b.autorename = (flags & KVDBX_WRITE_AUTORENAME) != 0;
  // Must match the literal that kvdbx_client_move passes: if they differed, a move would keep
  // links held for the item under its old path. A copy leaves its source in place, so it passes
  // false.
  const bool gone = std::strcmp(endpoint, "/2/files/move_v2") == 0;
  // A body that could not be built arrives as null; kvdbx_write_rpc then returns -1 with the
  // failure already recorded, and otherwise frees the body itself.
  return kvdbx_result(c,
                      kvdbx_write_rpc(c, endpoint, kvdbx_write_request_body(c, b), false, gone));
}

}  // namespace

extern "C" {

int kvdbx_client_write_failure(const kvdbx_client *c) {
  return c ? c->write_failure : KVDBX_WRITE_NONE;
}

int kvdbx_client_create_folder(kvdbx_client *c, const char *path, uint32_t flags) {
  if (!c) return kNoClient;
  kvdbx_stat_result_clear(c);
  if (is_root(path)) return refuse(c, "create_folder needs a path");
  kvdbx_write_request b{"path", path};
  b.with_autorename = true;
  b.autorename = (flags & KVDBX_WRITE_AUTORENAME) != 0;
  return kvdbx_result(
      c, kvdbx_write_rpc(c, "/2/files/create_folder_v2", kvdbx_write_request_body(c, b), true));
}

int kvdbx_client_delete(kvdbx_client *c, const char *path, const char *parent_rev) {
  if (!c) return kNoClient;
  kvdbx_stat_result_clear(c);
  if (is_root(path)) return refuse(c, "delete needs a path");
  kvdbx_write_request b{"path", path};
  if (parent_rev && *parent_rev) {
    b.key2 = "parent_rev";
    b.path2 = parent_rev;
    // A rev is not a path, so it is copied as given instead of being normalized.
    b.normalize2 = false;
  }
  return kvdbx_result(
      c, kvdbx_write_rpc(c, "/2/files/delete_v2", kvdbx_write_request_body(c, b), false, true));
}

int kvdbx_client_move(kvdbx_client *c, const char *from, const char *to, uint32_t flags) {
  return relocate(c, "/2/files/move_v2", from, to, flags);
}

int kvdbx_client_copy(kvdbx_client *c, const char *from, const char *to, uint32_t flags) {
  return relocate(c, "/2/files/copy_v2", from, to, flags);
}

// The text belongs to the client's stat result, so the pointer lasts only until a later call
// clears or replaces that result.
const char *kvdbx_client_stat_path_display(const kvdbx_client *c) {
  return c && c->stat_result.path_display ? c->stat_result.path_display : "";
}

const char *kvdbx_client_stat_id(const kvdbx_client *c) {
  return c && c->stat_result.id ? c->stat_result.id : "";
}

int64_t kvdbx_client_stat_size(const kvdbx_client *c) {
  // A null name marks an empty stat result, so -1 means either no item or a folder.
  if (!c || !c->stat_result.name || c->stat_result.is_folder) return -1;
  return c->stat_result.size;
}

int kvdbx_client_stat_is_folder(const kvdbx_client *c) {
  return c && c->stat_result.name ? c->stat_result.is_folder : 0;
}

}  // extern "C"

extern "C" {

kvdbx_upload *kvdbx_upload_new(kvdbx_client *c, const char *path,
                               const kvdbx_upload_options *opts) {
  return kvdbx_op_upload_make(c, path, opts, nullptr, 0);
}

kvdbx_upload *kvdbx_upload_resume(kvdbx_client *c, const char *path,
                                  const kvdbx_upload_options *opts, const char *session_id,
                                  int64_t offset) {
  if (!c) return nullptr;
  if (!session_id || !*session_id || offset < 0 || !kvdbx::valid_utf8(session_id)) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "resume needs a session id and an offset");
    return nullptr;
  }
  return kvdbx_op_upload_make(c, path, opts, session_id, offset);
}

int kvdbx_upload_append(kvdbx_upload *u, const void *data, size_t size) {
  if (!u) return -KVDBX_INVALID_ARG;
  // With 4 MiB pieces, 8 MiB passes, while 5 MiB leaves a remainder of 1 MiB and is refused. An
  // uneven tail goes to kvdbx_upload_finish, which has no such rule.
  if (size == 0 || size % KVDBX_UPLOAD_PIECE != 0) {
    kvdbx_set_err(u->c, KVDBX_INVALID_ARG, "an appended piece is a multiple of 4 MiB");
    return -KVDBX_INVALID_ARG;
  }
  if (const int rc = kvdbx_op_upload_check(u, data, size); rc != 0) return rc;
  const int rc = kvdbx_op_upload_send(
      u, u->session_id ? kvdbx_upload_route::kAppend : kvdbx_upload_route::kStart, data, size);
  // A 1 passes through: the service's offset lies outside this piece, and the caller can read it
  // with kvdbx_upload_offset to choose the bytes to send next.
  return rc < 0 ? -kvdbx_failure_code(u->c) : rc;
}

int kvdbx_upload_finish(kvdbx_upload *u, const void *data, size_t size) {
  if (!u) return -KVDBX_INVALID_ARG;
  if (const int rc = kvdbx_op_upload_check(u, data, size); rc != 0) return rc;
  kvdbx_stat_result_clear(u->c);
  // Without a session the whole file goes in this one request.
  const int rc = kvdbx_op_upload_send(
      u, u->session_id ? kvdbx_upload_route::kFinish : kvdbx_upload_route::kUpload, data, size);
  if (rc < 0) return -kvdbx_failure_code(u->c);
  // The handle stays unfinished here, so the caller can go on from the service's offset.
  if (rc > 0) return rc;
  u->finished = true;
  kvdbx_set_err(u->c, KVDBX_OK, "ok");
  return 0;
}

const char *kvdbx_upload_session_id(const kvdbx_upload *u) {
  return u && u->session_id ? u->session_id : "";
}

int64_t kvdbx_upload_offset(const kvdbx_upload *u) { return u ? u->offset : -1; }

void kvdbx_upload_free(kvdbx_upload *u) { kvdbx_op_upload_release(u); }

}  // extern "C"
