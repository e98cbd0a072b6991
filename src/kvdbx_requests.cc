// The service's requests: the bodies of the listing and metadata requests, their endpoints, and
// the POST that renews a rejected token once and sends again.
#include <cstdlib>

#include "kvdbx_errors.h"
#include "kvdbx_http.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_requests.h"
#include "kvdbx_status.h"
#include "kvdbx_token.h"

using kvdbx::MutDoc;
using kvdbx::OwnedText;

// Posts at most twice: only the first reply is mapped with a renew flag, so a second rejection is
// final and cannot start a loop.
int rpc_with_refresh(kvdbx_client *c, const char *path, const char *body, char **reply,
                     int64_t *status, const char *origin) {
  if (kvdbx_http_post_json(c, path, body, reply, status, origin) != 0) return -1;
  bool renew = false;
  int code = kvdbx_map_reply(c, *status, *reply, &renew);
  // Without both a refresh token and an app key, the first reply stays with the caller and its
  // mapped code decides the result.
  if (renew && c->refresh_token && c->app_key) {
    // Freed and nulled before the refresh, because the early returns below would otherwise leave
    // the caller a dangling pointer to free again.
    std::free(*reply);
    *reply = nullptr;
    if (kvdbx_try_refresh(c) != 0) return -1;
    if (kvdbx_http_post_json(c, path, body, reply, status, origin) != 0) return -1;
    code = kvdbx_map_http(c, *status, *reply);
  }
  return code == KVDBX_OK ? 0 : -1;
}

char *kvdbx_write_body(kvdbx_client *c, const kvdbx_body &b) {
  // Checked before anything is built, so that a failure further down can be recorded as "oom". A
  // null text passes, as it becomes "".
  if (b.text && kvdbx::quoted_len(b.text) == kvdbx::kInvalidText) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s not valid UTF-8", b.text_key);
    return nullptr;
  }
  MutDoc doc;
  yyjson_mut_doc *d = doc.get();
  yyjson_mut_val *obj = doc ? yyjson_mut_obj(d) : nullptr;
  bool ok = obj != nullptr;
  if (ok) {
    yyjson_mut_doc_set_root(d, obj);
    ok = yyjson_mut_obj_add_strcpy(d, obj, b.text_key, b.text ? b.text : "");
  }
  if (ok && b.int_key) ok = yyjson_mut_obj_add_int(d, obj, b.int_key, b.number);
  const bool recursive = (b.flags & KVDBX_LIST_RECURSIVE) != 0;
  const bool deleted = (b.flags & KVDBX_LIST_DELETED) != 0;
  // With always_flags unset, KVDBX_LIST_RECURSIVE alone adds "recursive":true and no
  // "include_deleted"; with it set, the same flags also add "include_deleted":false.
  if (ok && (recursive || b.always_flags))
    ok = yyjson_mut_obj_add_bool(d, obj, "recursive", recursive);
  if (ok && (deleted || b.always_flags))
    ok = yyjson_mut_obj_add_bool(d, obj, "include_deleted", deleted);
  char *text = ok ? doc.write() : nullptr;
  if (!text) kvdbx_set_err(c, KVDBX_OOM, "oom");
  return text;
}

// Takes ownership of the body. A null one means kvdbx_write_body has already recorded the error,
// so only -1 is returned, with the outputs reset first.
static int send_body(kvdbx_client *c, const char *endpoint, char *body, char **reply,
                     int64_t *status) {
  *reply = nullptr;
  *status = 0;
  if (!body) return -1;
  OwnedText owned(body);
  return rpc_with_refresh(c, endpoint, owned.get(), reply, status);
}

int kvdbx_rpc_list_folder(kvdbx_client *c, const char *path, const char *cursor, int limit,
                          char **reply, int64_t *status, uint32_t flags) {
  // A continuation carries the cursor alone: path, limit and flags are ignored here.
  if (cursor && *cursor)
    return send_body(c, "/2/files/list_folder/continue",
                     kvdbx_write_body(c, {"cursor", cursor}), reply, status);
  // A null key makes kvdbx_write_body leave the number out, so a limit of 0 or less is not sent.
  // Path "/a", limit 50 and no flags give {"path":"/a","limit":50}.
  const char *limit_key = limit > 0 ? "limit" : nullptr;
  return send_body(c, "/2/files/list_folder",
                   kvdbx_write_body(c, {"path", path, limit_key, limit, flags}), reply, status);
}

int kvdbx_rpc_get_metadata(kvdbx_client *c, const char *path, char **reply, int64_t *status) {
  return send_body(c, "/2/files/get_metadata", kvdbx_write_body(c, {"path", path}), reply,
                   status);
}

int kvdbx_rpc_get_temp_link(kvdbx_client *c, const char *path, char **reply, int64_t *status) {
  return send_body(c, "/2/files/get_temporary_link", kvdbx_write_body(c, {"path", path}),
                   reply, status);
}

int kvdbx_rpc_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags, char **reply,
                            int64_t *status) {
  return send_body(c, "/2/files/list_folder/get_latest_cursor",
                   kvdbx_write_body(c, {"path", path, nullptr, 0, flags, true}), reply, status);
}

int kvdbx_rpc_get_current_account(kvdbx_client *c, char **reply, int64_t *status) {
  *reply = nullptr;
  *status = 0;
  // The body is the JSON literal null. Being a string literal, it must not go through send_body,
  // which would take ownership of it.
  return rpc_with_refresh(c, "/2/users/get_current_account", "null", reply, status);
}
