// The exported flat API: transport and credential setters, last-error accessors, listing,
// index accessors, stat and link.
#include <cstdio>
#include <cstring>

#include "kvdbx_internal.h"
#include "kvdbx_json.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;

namespace {

constexpr char kEmpty[] = "";

constexpr int kPageLimit = 2000;

// The negated recorded code, the flat API's failure result.
int failed() { return -g_state.last_code; }

using PathRequest = int (*)(const char *path, char **reply, int64_t *status);

// Normalizes a caller's path and sends one request for it. Returns 0 with the reply, or the
// flat API's failure result.
int request_for_path(const char *path, PathRequest send, OwnedText *reply) {
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) {
    kvdbx_set_err(KVDBX_OOM, "oom");
    return -KVDBX_OOM;
  }
  int64_t status = 0;
  return send(norm.get(), reply->out(), &status) == 0 ? 0 : failed();
}

const kvdbx_entry *entry_at(int index) {
  if (index < 0 || index >= g_state.entry_count) return nullptr;
  return &g_state.entries[index];
}

}  // namespace

// ---- Setters and accessors -----------------------------------------------------------------

extern "C" {

int kvdbx_set_io(const kelvaron_io *io) {
  if (!io) {
    g_state.io = kelvaron_io{};
    g_state.io_installed = 0;
    return 0;
  }
  g_state.io = *io;
  g_state.io_installed = 1;
  return 1;
}

void kvdbx_set_token(const char *token) {
  std::free(g_state.access_token);
  g_state.access_token = kvdbx_strdup(token);
}

void kvdbx_set_refresh(const char *refresh_token, const char *app_key) {
  std::free(g_state.refresh_token);
  std::free(g_state.app_key);
  g_state.refresh_token = kvdbx_strdup(refresh_token);
  g_state.app_key = kvdbx_strdup(app_key);
}

const char *kvdbx_last_error(void) { return g_state.last_message; }
int kvdbx_last_code(void) { return g_state.last_code; }
int kvdbx_last_http_code(void) { return g_state.last_http_status; }
int kvdbx_retry_after_s(void) { return g_state.retry_after_s; }
const char *kvdbx_last_error_summary(void) { return g_state.last_summary; }

const char *kvdbx_strerror(int code) {
  if (code < KVDBX_OK || code > KVDBX_BAD_CONFIG) return "unknown";
  switch (static_cast<decltype(KVDBX_OK)>(code)) {
    case KVDBX_OK: return "ok";
    case KVDBX_AUTH: return "auth";
    case KVDBX_AUTH_EXPIRED: return "auth_expired";
    case KVDBX_NOT_FOUND: return "not_found";
    case KVDBX_RATE_LIMITED: return "rate_limited";
    case KVDBX_TRANSPORT: return "transport";
    case KVDBX_BAD_REQUEST: return "bad_request";
    case KVDBX_UNSUPPORTED: return "unsupported";
    case KVDBX_CANCELLED: return "cancelled";
    case KVDBX_PROTOCOL: return "protocol";
    case KVDBX_OOM: return "oom";
    case KVDBX_INVALID_ARG: return "invalid_arg";
    case KVDBX_BAD_CONFIG: return "bad_config";
  }
  return "unknown";
}

const char *kvdbx_version(void) { return "1.0.0"; }

void kvdbx_cancel(void) { g_state.cancel_requested = 1; }

// ---- Listing -------------------------------------------------------------------------------

int kvdbx_list(const char *path) {
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) {
    kvdbx_set_err(KVDBX_OOM, "oom");
    return -KVDBX_OOM;
  }
  if (!g_state.access_token || !*g_state.access_token) {
    kvdbx_set_err(KVDBX_AUTH, "no access_token");
    return -KVDBX_AUTH;
  }
  g_state.cancel_requested = 0;
  OwnedText reply;
  int64_t status = 0;
  if (kvdbx_rpc_list_folder(norm.get(), nullptr, kPageLimit, reply.out(), &status) != 0)
    return g_state.last_code == KVDBX_OK ? -KVDBX_TRANSPORT : failed();
  if (kvdbx_parse_list_result(reply.get(), 0) != 0) return failed();
  kvdbx_set_err(KVDBX_OK, "ok");
  return 0;
}

int kvdbx_list_next(void) {
  // An empty cursor continues nothing: sending it would ask for the root's first page.
  if (!g_state.has_more || !g_state.cursor || !*g_state.cursor) return 0;
  if (g_state.cancel_requested) {
    kvdbx_set_err(KVDBX_CANCELLED, "cancelled");
    return -KVDBX_CANCELLED;
  }
  OwnedText reply;
  int64_t status = 0;
  if (kvdbx_rpc_list_folder("", g_state.cursor, 0, reply.out(), &status) != 0) return failed();
  if (kvdbx_parse_list_result(reply.get(), 1) != 0) return failed();
  return g_state.has_more ? 1 : 0;
}

int kvdbx_has_more(void) { return g_state.has_more && g_state.cursor && *g_state.cursor ? 1 : 0; }

int kvdbx_count(void) { return g_state.entry_count; }

const char *kvdbx_name(int index) {
  const kvdbx_entry *e = entry_at(index);
  return e && e->name ? e->name : kEmpty;
}

int kvdbx_is_folder(int index) {
  const kvdbx_entry *e = entry_at(index);
  return e ? e->is_folder : 0;
}

int64_t kvdbx_size(int index) {
  const kvdbx_entry *e = entry_at(index);
  return e ? e->size : -1;
}

const char *kvdbx_id(int index) {
  const kvdbx_entry *e = entry_at(index);
  return e && e->id ? e->id : kEmpty;
}

const char *kvdbx_path_display(int index) {
  const kvdbx_entry *e = entry_at(index);
  return e && e->path_display ? e->path_display : kEmpty;
}

// ---- Stat and link -------------------------------------------------------------------------

int kvdbx_stat(const char *path, int64_t *size_out, int *is_folder_out, char *id_out,
               uint64_t id_out_size, char *path_display_out, uint64_t path_display_out_size) {
  if (!path || !*path || std::strcmp(path, "/") == 0) {
    kvdbx_set_err(KVDBX_UNSUPPORTED, "root metadata unsupported");
    return -KVDBX_UNSUPPORTED;
  }
  OwnedText reply;
  if (int rc = request_for_path(path, kvdbx_rpc_get_metadata, &reply)) return rc;
  kvdbx_entry e{};
  int rc = kvdbx_parse_metadata(reply.get(), &e);
  reply.reset();
  if (rc != 0) {
    kvdbx_free_entry(&e);
    return failed();
  }
  if (size_out) *size_out = e.size;
  if (is_folder_out) *is_folder_out = e.is_folder;
  if (id_out && id_out_size)
    std::snprintf(id_out, static_cast<size_t>(id_out_size), "%s", e.id ? e.id : "");
  if (path_display_out && path_display_out_size)
    std::snprintf(path_display_out, static_cast<size_t>(path_display_out_size), "%s",
                  e.path_display ? e.path_display : "");
  kvdbx_free_entry(&e);
  kvdbx_set_err(KVDBX_OK, "ok");
  return 0;
}

int kvdbx_locator(const char *path, char *buf, uint64_t buf_size) {
  if (!buf || buf_size == 0) {
    kvdbx_set_err(KVDBX_INVALID_ARG, "bad buffer");
    return -KVDBX_INVALID_ARG;
  }
  buf[0] = '\0';
  OwnedText reply;
  if (int rc = request_for_path(path, kvdbx_rpc_get_temp_link, &reply)) return rc;
  ReadDoc doc = ReadDoc::parse(reply.get());
  reply.reset();
  yyjson_val *root = doc.root();
  const char *link = yyjson_is_obj(root) ? kvdbx::member_str(root, "link") : nullptr;
  if (!link) {
    kvdbx_set_err(KVDBX_PROTOCOL, "temporary link missing");
    return -KVDBX_PROTOCOL;
  }
  size_t n = std::strlen(link);
  if (n + 1 > buf_size) {
    kvdbx_set_err(KVDBX_INVALID_ARG, "locator buffer too small");
    return -KVDBX_INVALID_ARG;
  }
  std::memcpy(buf, link, n + 1);
  kvdbx_set_err(KVDBX_OK, "ok");
  return 0;
}

}  // extern "C"
