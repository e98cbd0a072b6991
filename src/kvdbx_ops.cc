// The operations that every face offers, each written once: list a first page, list a further
// page, stat one path into an entry, obtain a temporary link. Each normalizes the caller's path,
// sends one request and decodes its reply, recording what failed; the faces (flat API, backend
// table, handler table) only turn the recorded code into their own results and copy out.
#include <cstring>

#include "kvdbx_internal.h"
#include "kvdbx_json.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;

namespace {

using PathRequest = int (*)(const char *path, char **reply, int64_t *status);

// Normalizes the path and sends one request for it: 0 with the reply, -1 recorded, or kOpNoPath.
int send_for_path(const char *path, PathRequest send, OwnedText *reply) {
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) return kOpNoPath;
  int64_t status = 0;
  return send(norm.get(), reply->out(), &status) == 0 ? 0 : -1;
}

// Pages of the flat listing ask for this many entries.
constexpr int kListingPageLimit = 2000;

bool is_root(const char *path) { return !path || !*path || std::strcmp(path, "/") == 0; }

}  // namespace

int kvdbx_op_list_first(const char *path, int limit) {
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) return kOpNoPath;
  OwnedText reply;
  int64_t status = 0;
  if (kvdbx_rpc_list_folder(norm.get(), nullptr, limit, reply.out(), &status) != 0) return -1;
  return kvdbx_parse_list_result(reply.get(), 0);
}

int kvdbx_op_list_continue(const char *cursor, int append) {
  OwnedText reply;
  int64_t status = 0;
  // The body carries its own copy of the cursor; the decoder may release the text passed here
  // (the table's cursor) only after comparing it with the page's new one.
  if (kvdbx_rpc_list_folder("", cursor, 0, reply.out(), &status) != 0) return -1;
  return kvdbx_parse_list_result(reply.get(), append, cursor);
}

int kvdbx_op_listing_begin(const char *path) {
  if (!g_state.access_token || !*g_state.access_token) {
    kvdbx_set_err(KVDBX_AUTH, "no access_token");
    return -1;
  }
  g_state.cancel_requested.store(0);
  if (int rc = kvdbx_op_list_first(path, kListingPageLimit)) return rc;
  kvdbx_set_err(KVDBX_OK, "ok");
  return 0;
}

int kvdbx_op_list_next() {
  if (!g_state.has_more || !g_state.cursor || !*g_state.cursor) return 1;
  if (g_state.cancel_requested.load()) {
    kvdbx_set_err(KVDBX_CANCELLED, "cancelled");
    return -1;
  }
  return kvdbx_op_list_continue(g_state.cursor, 1);
}

int kvdbx_op_stat(const char *path, kvdbx_entry *entry) {
  if (is_root(path)) {
    kvdbx_set_err(KVDBX_UNSUPPORTED, "root metadata unsupported");
    return -1;
  }
  OwnedText reply;
  if (int rc = send_for_path(path, kvdbx_rpc_get_metadata, &reply)) return rc;
  if (kvdbx_parse_metadata(reply.get(), entry) != 0) return -1;
  kvdbx_set_err(KVDBX_OK, "ok");
  return 0;
}

int kvdbx_op_link(const char *path, char *buf, uint64_t buf_size) {
  if (!buf || buf_size == 0) {
    kvdbx_set_err(KVDBX_INVALID_ARG, "bad buffer");
    return -1;
  }
  // The request holds its own copy of the path before the buffer is cleared: a host may pass a
  // path that lies in the buffer it wants the link in.
  OwnedText reply;
  int rc = send_for_path(path, kvdbx_rpc_get_temp_link, &reply);
  buf[0] = '\0';
  if (rc != 0) return rc;
  ReadDoc doc;
  const char *link = kvdbx::reply_member_str(doc, reply, "link", "temporary link missing");
  if (!link) return -1;
  size_t n = std::strlen(link);
  if (n + 1 > buf_size) {
    kvdbx_set_err(KVDBX_INVALID_ARG, "locator buffer too small");
    return -1;
  }
  std::memcpy(buf, link, n + 1);
  kvdbx_set_err(KVDBX_OK, "ok");
  return 0;
}
