// The entry table's state in the client: emptied with everything that belongs to the listing
// (the paging state, the items document, a search's items, the thumbnails, the backend's
// cursor), and the set of cursors a listing has been given.
#include <cstdlib>
#include <string_view>

#include "kvdbx_digest_set.h"
#include "kvdbx_errors.h"
#include "kvdbx_table.h"

void kvdbx_clear_entries(kvdbx_client *c) {
  // The entries' texts all lie in the arena: released with it, not entry by entry.
  kvdbx_arena_release(&c->entry_texts);
  std::free(c->entries);
  c->entries = nullptr;
  c->entry_count = 0;
  c->entry_capacity = 0;
  std::free(c->cursor);
  c->cursor = nullptr;
  c->has_more = 0;
  c->shared_folders_pending = 0;
  // The cursor handed to the backend host belongs to the listing it continues.
  if (c->backend) {
    std::free(c->backend->cursor);
    c->backend->cursor = nullptr;
    c->backend->rest_pending = 0;
    c->backend->rest_from = 0;
  }
  kvdbx_items_clear(c);
  // A search's items and the thumbnails of its entries belong to the table.
  kvdbx_thumbnails_clear(c);
  std::free(c->search_items);
  c->search_items = nullptr;
  c->search_item_count = 0;
  c->search_item_capacity = 0;
}

void kvdbx_items_cover_table(kvdbx_client *c) {
  // The document now describes the whole table; it is written when first asked for.
  kvdbx_items_clear(c);
  c->items_count = c->entry_count;
  c->items_ready = 1;
}

void kvdbx_items_clear(kvdbx_client *c) {
  std::free(c->items_json);
  c->items_json = nullptr;
  c->items_count = 0;
  c->items_ready = 0;
}

void kvdbx_thumbnail_release(kvdbx_thumbnail &t) {
  std::free(t.data);
  std::free(t.message);
  std::free(t.time_taken);
  t = kvdbx_thumbnail{};
}

void kvdbx_thumbnails_clear(kvdbx_client *c) {
  for (int32_t i = 0; i < c->thumb_count; i++) kvdbx_thumbnail_release(c->thumbs[i]);
  std::free(c->thumbs);
  c->thumbs = nullptr;
  c->thumb_count = 0;
  c->thumb_capacity = 0;
}

// ---- The cursors a listing has been given ---------------------------------------------------

uint64_t kvdbx_cursor_digest(std::string_view cursor) {
  uint64_t h = 0xcbf29ce484222325u;  // FNV-1a, 64 bits
  auto mix = [&h](unsigned char byte) {
    h ^= byte;
    h *= 0x100000001b3u;
  };
  for (char ch : cursor) mix(static_cast<unsigned char>(ch));
  for (uint64_t n = cursor.size(), i = 0; i < 8; i++, n >>= 8) mix(static_cast<unsigned char>(n));
  return h ? h : 1;  // 0 marks a free slot
}

void kvdbx_cursors_reset(kvdbx_client *c) {
  std::free(c->seen_cursors);
  c->seen_cursors = nullptr;
  c->seen_count = 0;
  c->seen_capacity = 0;
}

int kvdbx_cursors_add(kvdbx_client *c, const char *cursor) {
  if (!kvdbx::reserve_digest(c->seen_cursors, c->seen_count, c->seen_capacity)) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  kvdbx::add_digest(c->seen_cursors, c->seen_count, c->seen_capacity,
                    kvdbx_cursor_digest(cursor));
  return 0;
}
