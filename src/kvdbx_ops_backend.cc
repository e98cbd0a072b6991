// The operations of the storage-backend table: which page a list call lists and how it asks
// for it, the backend record of an entry (through the entry schema's record writer), and the
// stat record with the texts the backend part holds for it.
#include "kvdbx_ops_backend.h"

#include <cstring>

#include "kvdbx_entry_schema.h"
#include "kvdbx_errors.h"
#include "kvdbx_forms.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_ops.h"
#include "kvdbx_ops_page.h"
#include "kvdbx_table.h"

int kvdbx_op_backend_page(kvdbx_client *c, const char *path, const char *cursor, bool handed_out,
                          uint64_t capacity) {
  if (!cursor) {
    // The service's limit is approximate; asking for more than the records hold is fine, as
    // the rest of a page is handed out on the next call, but not for more than it accepts.
    constexpr uint64_t kMost = kListingPageLimit;
    return kvdbx_op_list_first(c, path, static_cast<int>(capacity < kMost ? capacity : kMost));
  }
  if (!handed_out) {
    kvdbx_cursors_reset(c);
    if (kvdbx_cursors_add(c, cursor) != 0) return -1;
  }
  return kvdbx_op_list_continue(c, cursor, 0);
}

void kvdbx_backend_record(const kvdbx_entry &e, kvdbx_backend_entry *out) {
  std::memset(out, 0, sizeof *out);
  out->struct_size = KVDBX_BACKEND_ENTRY_SIZE;
  out->flags = KVDBX_BACKEND_FLAGS | (e.id ? KVDBX_BACKEND_FLAG_HAS_ID : 0u);
  kvdbx::write_record_fields(e, out);
  out->reserved_a = -1;
  out->locator_copy = e.locator;
}

int kvdbx_op_backend_stat(kvdbx_client *c, kvdbx_backend_part *p, const char *path,
                          kvdbx_backend_entry *out) {
  kvdbx::OwnedEntry e;
  if (kvdbx_op_stat(c, path, e.get()) != 0) return -1;
  // A locator or id cut short would name another item, or none.
  const bool has_id = e->id && *e->id;
  if (std::strlen(e->locator) >= sizeof p->locator_buf ||
      (has_id && std::strlen(e->id) >= sizeof p->id_buf)) {
    kvdbx_set_err(c, has_id ? KVDBX_PROTOCOL : KVDBX_INVALID_ARG,
                  "%s too long for the stat record", has_id ? "id" : "path");
    return -1;
  }
  // The entry holds its own copies, so the path may have been a text of the last record.
  kvdbx::copy_cut(p->name_buf, sizeof p->name_buf, e->name);
  std::memcpy(p->locator_buf, e->locator, std::strlen(e->locator) + 1);
  if (has_id) std::memcpy(p->id_buf, e->id, std::strlen(e->id) + 1);
  // The record names the part's copies; an empty id is none.
  kvdbx_entry shown{};
  shown.name = p->name_buf;
  shown.locator = p->locator_buf;
  shown.id = has_id ? p->id_buf : nullptr;
  shown.is_folder = e->is_folder;
  shown.size = e->size;
  kvdbx_backend_record(shown, out);
  return 0;
}
