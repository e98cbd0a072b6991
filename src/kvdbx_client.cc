// The client interface: making and releasing clients, and every operation of the flat API on a
// client given by the caller. Each is the operation's result table over one call of the
// operations layer.
#include <cstdio>
#include <cstring>
#include <new>

#include "kvdbx_client_record.h"
#include "kvdbx_errors.h"
#include "kvdbx_faces.h"
#include "kvdbx_forms.h"
#include "kvdbx_items.h"
#include "kvdbx_json.h"
#include "kvdbx_links.h"
#include "kvdbx_ops.h"
#include "kvdbx_ops_account.h"
#include "kvdbx_ops_records.h"
#include "kvdbx_settings.h"

namespace {

constexpr char kEmpty[] = "";

// Copies a text into a caller's buffer as snprintf("%s") does: cut to fit, always terminated.
void copy_out(char *buf, uint64_t size, const char *text) {
  if (buf && size) std::snprintf(buf, static_cast<size_t>(size), "%s", text ? text : "");
}

}  // namespace

extern "C" {

// ---- Clients -------------------------------------------------------------------------------

kvdbx_client *kvdbx_client_new(void) {
  void *block = std::malloc(sizeof(kvdbx_client));
  if (!block) return nullptr;
  return new (block) kvdbx_client{};
}

void kvdbx_client_free(kvdbx_client *c) {
  if (!c || c == &g_default_client) return;
  kvdbx_client_clear(c);
  c->~kvdbx_client();
  std::free(c);
}

kvdbx_client *kvdbx_default_client(void) { return &g_default_client; }

// ---- Transport and credentials ---------------------------------------------------------------

// The two records replace each other: NULL to either uninstalls whichever is installed.
int kvdbx_client_set_io(kvdbx_client *c, const kelvaron_io *io) {
  if (!c) return 0;
  c->transport = kvdbx_transport{};
  c->transport_installed = 0;
  if (!io) {
    c->io = kelvaron_io{};
    c->io_installed = 0;
    return 0;
  }
  c->io = *io;
  c->io_installed = 1;
  return 1;
}

int kvdbx_client_set_transport(kvdbx_client *c, const kvdbx_transport *t) {
  if (!c) return kNoClient;
  if (t && (t->struct_size < KVDBX_TRANSPORT_MIN_SIZE || !t->exchange)) return -KVDBX_INVALID_ARG;
  c->io = kelvaron_io{};
  c->io_installed = 0;
  if (!t) {
    c->transport = kvdbx_transport{};
    c->transport_installed = 0;
    return 0;
  }
  // A later host's record is larger: the fields this library knows are its first ones.
  std::memcpy(&c->transport, t, KVDBX_TRANSPORT_MIN_SIZE);
  c->transport.struct_size = KVDBX_TRANSPORT_MIN_SIZE;
  c->transport_installed = 1;
  return 1;
}

int kvdbx_set_transport(const kvdbx_transport *t) {
  return kvdbx_client_set_transport(&g_default_client, t);
}

// A replaced credential is remembered, so that no echo of it passes into a message.
void kvdbx_client_set_token(kvdbx_client *c, const char *token) {
  if (c) kvdbx_op_set_token(c, token);
}

void kvdbx_client_set_refresh(kvdbx_client *c, const char *refresh_token, const char *app_key) {
  if (c) kvdbx_op_set_refresh(c, refresh_token, app_key);
}

int kvdbx_client_load_settings(kvdbx_client *c, const char *settings_json) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_load_settings(c, settings_json, 1));
}

// ---- Last error and cancellation -------------------------------------------------------------

const char *kvdbx_client_last_error(const kvdbx_client *c) { return c ? c->last_message : kEmpty; }
int kvdbx_client_last_code(const kvdbx_client *c) { return c ? c->last_code : KVDBX_OK; }
int kvdbx_client_last_http_code(const kvdbx_client *c) { return c ? c->last_http_status : 0; }
int kvdbx_client_retry_after_s(const kvdbx_client *c) { return c ? c->retry_after_s : 0; }
const char *kvdbx_client_last_error_summary(const kvdbx_client *c) {
  return c ? c->last_summary : kEmpty;
}
int kvdbx_client_retry_after_given(const kvdbx_client *c) { return c ? c->retry_after_given : 0; }
int kvdbx_client_failure_class(const kvdbx_client *c) {
  return c ? c->failure_class : KVDBX_FAILURE_NONE;
}

// One lock-free atomic store: safe from any thread and from a signal handler.
void kvdbx_client_cancel(kvdbx_client *c) {
  if (c) c->cancel_requested.store(1);
}

// ---- Listing ---------------------------------------------------------------------------------

int kvdbx_client_list(kvdbx_client *c, const char *path) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_listing_begin(c, path));
}

int kvdbx_client_list_next(kvdbx_client *c) {
  if (!c) return kNoClient;
  int rc = kvdbx_op_list_next(c);
  if (rc == 1) return 0;  // nothing to continue
  if (rc != 0) return kvdbx_result(c, rc);
  return c->has_more || c->shared_folders_pending ? 1 : 0;
}

int kvdbx_client_list_all(kvdbx_client *c, const char *path) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_list_all(c, path));
}

int kvdbx_client_has_more(const kvdbx_client *c) {
  return c && ((c->has_more && c->cursor && *c->cursor) || c->shared_folders_pending) ? 1 : 0;
}

int kvdbx_client_count(const kvdbx_client *c) { return c ? c->entry_count : 0; }

// The accessors of single fields read the entry's record (the empty one out of range).
const char *kvdbx_client_name(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).name;
}

int kvdbx_client_is_folder(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).is_folder;
}

int64_t kvdbx_client_size(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).size;
}

const char *kvdbx_client_id(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).id;
}

const char *kvdbx_client_path_display(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).path_display;
}

const char *kvdbx_client_result_json(kvdbx_client *c) {
  static constexpr char kNoItems[] = "{\"items\":[]}";
  return c ? kvdbx_items_text(c) : kNoItems;
}

int64_t kvdbx_client_item_json(const kvdbx_client *c, int index, char *buf, uint64_t buf_size) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  if (!e || (!buf && buf_size > 0)) return -KVDBX_INVALID_ARG;
  const int64_t n = kvdbx_item_text(*e, buf, buf_size);
  return n < 0 ? -KVDBX_PROTOCOL : n;
}

// ---- Lookup, link and check ------------------------------------------------------------------

int kvdbx_client_stat(kvdbx_client *c, const char *path, int64_t *size_out, int *is_folder_out,
                      char *id_out, uint64_t id_out_size, char *path_display_out,
                      uint64_t path_display_out_size) {
  if (!c) return kNoClient;
  kvdbx::OwnedEntry e;
  if (int rc = kvdbx_result(c, kvdbx_op_stat(c, path, e.get()))) return rc;
  if (size_out) *size_out = e->size;
  if (is_folder_out) *is_folder_out = e->is_folder;
  copy_out(id_out, id_out_size, e->id);
  copy_out(path_display_out, path_display_out_size, e->path_display);
  return 0;
}

int kvdbx_client_locator(kvdbx_client *c, const char *path, char *buf, uint64_t buf_size) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_link(c, path, buf, buf_size));
}

int kvdbx_client_forget_link(kvdbx_client *c, const char *path) {
  if (!c) return kNoClient;
  return kvdbx_links_forget(c, path);
}

int kvdbx_client_keep_links(kvdbx_client *c, int keep) {
  if (!c) return kNoClient;
  const int was = c->links.off ? 0 : 1;
  c->links.off = keep ? 0 : 1;
  if (!keep) kvdbx_links_clear(c);
  return was;
}

int kvdbx_client_check(kvdbx_client *c) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_check(c));
}

}  // extern "C"
