// The client interface's writes: folders made, items deleted, moved and copied, the kind of a
// refusal, and the stat result a write keeps. Adapters over the write requests (kvdbx_write.cc).
#include <cstdint>
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_faces.h"
#include "kvdbx_write.h"

namespace {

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
  const bool gone = std::strcmp(endpoint, "/2/files/move_v2") == 0;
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

const char *kvdbx_client_stat_path_display(const kvdbx_client *c) {
  return c && c->stat_result.path_display ? c->stat_result.path_display : "";
}

const char *kvdbx_client_stat_id(const kvdbx_client *c) {
  return c && c->stat_result.id ? c->stat_result.id : "";
}

int64_t kvdbx_client_stat_size(const kvdbx_client *c) {
  if (!c || !c->stat_result.name || c->stat_result.is_folder) return -1;
  return c->stat_result.size;
}

int kvdbx_client_stat_is_folder(const kvdbx_client *c) {
  return c && c->stat_result.name ? c->stat_result.is_folder : 0;
}

}  // extern "C"
