// Response decoding: path helpers, one metadata object into an entry, listing pages into the
// entry table, and the items document.
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "kvdbx_entry_schema.h"
#include "kvdbx_internal.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"

using kvdbx::MutDoc;
using kvdbx::ReadDoc;

namespace {

constexpr char kEmptyItems[] = "{\"items\":[]}";

bool starts_with_id(const char *text) { return std::strncmp(text, "id:", 3) == 0; }

// "id:" + id, unless the id already is such a reference (the service's ids are).
char *locator_from_id(std::string_view id) {
  const bool bare = id.substr(0, 3) != "id:";
  const size_t n = id.size() + (bare ? 3 : 0);
  char *out = static_cast<char *>(std::malloc(n + 1));
  if (!out) return nullptr;
  char *w = out;
  if (bare) w = static_cast<char *>(std::memcpy(w, "id:", 3)) + 3;
  std::memcpy(w, id.data(), id.size());
  out[n] = '\0';
  return out;
}

// Makes room for one more entry: 64 slots first, then twice as many.
bool grow_table(kvdbx_client *c) {
  return kvdbx::grow_array(c->entries, c->entry_count, c->entry_capacity, 64);
}

// The items document is written straight into one exactly sized block: one pass measures, the
// second writes, so listing a large folder holds no second model of it. The text is the one that
// yyjson's writer gives with no flags for the same members.
struct Measure {
  size_t n = 0;
  bool ok = true;
  void raw(std::string_view s) { n += s.size(); }
  void str(const char *text) {
    size_t q = kvdbx::quoted_len(text);
    if (q == kvdbx::kInvalidText)
      ok = false;
    else
      n += q;
  }
};

struct Emit {
  char *w;
  void raw(std::string_view s) {
    std::memcpy(w, s.data(), s.size());
    w += s.size();
  }
  void str(const char *text) { w = kvdbx::write_quoted(w, text); }
};

// One member of an entry's object, field I of the entry schema; unrolled at compile time, so
// that the table costs nothing per entry.
template <size_t I, class Sink>
void item_member(Sink &out, const kvdbx_entry &e, bool &first) {
  constexpr const kvdbx::EntryField &f = kvdbx::kEntryFields[I];
  if constexpr (!f.in_items) return;
  // A text member is written only when the entry has the text.
  if constexpr (f.kind == kvdbx::FieldKind::kText) {
    if (!(e.*f.text)) return;
  }
  out.raw(first ? "\"" : ",\"");
  first = false;
  out.raw(f.key);
  out.raw("\":");
  if constexpr (f.kind == kvdbx::FieldKind::kText) {
    out.str(e.*f.text);
  } else if constexpr (f.kind == kvdbx::FieldKind::kFlag) {
    out.raw(e.*f.flag ? "true" : "false");
  } else {
    char digits[24];
    const int64_t size = e.*f.number;
    out.raw({digits, kvdbx::format_int(size >= 0 ? size : -1, digits)});
  }
}

template <class Sink, size_t... I>
void item_members(Sink &out, const kvdbx_entry &e, std::index_sequence<I...>) {
  bool first = true;
  (item_member<I>(out, e, first), ...);
}

template <class Sink>
void items_document(const kvdbx_client *c, Sink &out, int32_t count) {
  out.raw("{\"items\":[");
  for (int32_t i = 0; i < count; i++) {
    out.raw(i ? ",{" : "{");
    item_members(out, c->entries[i], std::make_index_sequence<std::size(kvdbx::kEntryFields)>{});
    out.raw("}");
  }
  out.raw("]}");
}

// Writes the items document for the first `count` entries; null when memory runs out or a text
// is not valid UTF-8 (which yyjson's writer refuses too).
char *write_items(const kvdbx_client *c, int32_t count) {
  Measure m;
  items_document(c, m, count);
  if (!m.ok) return nullptr;
  char *text = static_cast<char *>(std::malloc(m.n + 1));
  if (!text) return nullptr;
  Emit e{text};
  items_document(c, e, count);
  *e.w = '\0';
  return text;
}

}  // namespace

// ---- Path helpers --------------------------------------------------------------------------

char *kvdbx_normalize_api_path(const char *path) {
  if (!path || !*path || std::strcmp(path, "/") == 0) return kvdbx_strdup("");
  if (starts_with_id(path) || path[0] == '/') return kvdbx_strdup(path);
  size_t n = std::strlen(path) + 2;
  char *out = static_cast<char *>(std::malloc(n));
  if (out) std::snprintf(out, n, "/%s", path);
  return out;
}

const char *kvdbx_last_segment_of(const char *path) {
  if (!path) return "Dropbox";
  while (*path == '/') path++;
  if (!*path) return "Dropbox";
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char *kvdbx_last_segment(const char *path) { return kvdbx_strdup(kvdbx_last_segment_of(path)); }

// ---- Metadata ------------------------------------------------------------------------------

namespace {

// The texts taken over from the service as they are, each only in the form the service
// documents for it: a text of any other form is dropped, not passed on.
bool keep_service_texts(yyjson_val *value, kvdbx_entry *entry) {
  for (const kvdbx::EntryField &f : kvdbx::kEntryFields) {
    if (!f.service_form) continue;
    yyjson_val *member = kvdbx::member(value, f.key.data());
    if (!yyjson_is_str(member)) continue;
    if (!f.service_form({yyjson_get_str(member), yyjson_get_len(member)})) continue;
    entry->*f.text = kvdbx::copy_str(member);
    if (!(entry->*f.text)) return false;
  }
  return true;
}

}  // namespace

int fill_from_meta(yyjson_val *value, kvdbx_entry *entry, bool keep_deleted) {
  *entry = kvdbx_entry{nullptr, nullptr, nullptr, nullptr, 0, -1, -1};
  if (const char *tag = kvdbx::member_str(value, ".tag")) {
    if (std::strcmp(tag, "deleted") == 0) {
      if (!keep_deleted) return 1;
      // What the service says of a deleted item: where it was. Nothing of it can be fetched.
      entry->is_deleted = 1;
      entry->is_downloadable = 0;
    }
    if (std::strcmp(tag, "folder") == 0) entry->is_folder = 1;
  }
  // Copies take their lengths from the document: a listing copies several texts an entry.
  yyjson_val *name = kvdbx::member(value, "name");
  yyjson_val *pd = kvdbx::member(value, "path_display");
  // A copy that fails is a failed entry: a name derived instead would be another item's.
  if (yyjson_is_str(name) && !(entry->name = kvdbx::copy_str(name))) return -1;
  if (yyjson_is_str(pd) && !(entry->path_display = kvdbx::copy_str(pd))) return -1;
  if (!entry->name) entry->name = kvdbx_last_segment(entry->path_display);

  yyjson_val *id = kvdbx::member(value, "id");
  if (yyjson_is_str(id)) {
    entry->id = kvdbx::copy_str(id);
    if (entry->id) entry->locator = locator_from_id({yyjson_get_str(id), yyjson_get_len(id)});
  }
  if (!entry->locator) {
    if (yyjson_val *lower = kvdbx::member(value, "path_lower"); yyjson_is_str(lower))
      entry->locator = kvdbx::copy_str(lower);
    else
      entry->locator = kvdbx_strdup(entry->path_display ? entry->path_display : "");
  }
  if (entry->is_deleted) return entry->name && entry->locator ? 0 : -1;
  if (!entry->is_folder) kvdbx::as_int64(kvdbx::member(value, "size"), &entry->size);
  if (yyjson_is_false(kvdbx::member(value, "is_downloadable"))) entry->is_downloadable = 0;
  // What says a file changed: a folder has none of it.
  if (!entry->is_folder && !keep_service_texts(value, entry)) return -1;
  return entry->name && entry->locator ? 0 : -1;
}

int kvdbx_parse_metadata(kvdbx_client *c, const char *text, kvdbx_entry *entry) {
  if (!text || !entry) return -1;
  ReadDoc doc = ReadDoc::parse(text);
  yyjson_val *root = doc.object_or_record(c, KVDBX_PROTOCOL, "metadata not an object");
  if (!root) return -1;
  if (fill_from_meta(root, entry) != 0) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "bad metadata");
    return -1;
  }
  return 0;
}

char *kvdbx_fuzz_build_locator(const char *id, const char *path) {
  if (id && *id) return locator_from_id(id);
  return kvdbx_strdup(path && *path ? path : "");
}

// ---- Listing pages -------------------------------------------------------------------------

namespace {

// ---- The cursors a listing has been given ---------------------------------------------------

bool seen(const kvdbx_client *c, uint64_t digest) {
  if (!c->seen_capacity) return false;
  const auto mask = static_cast<uint64_t>(c->seen_capacity - 1);
  for (uint64_t at = digest & mask;; at = (at + 1) & mask) {
    if (c->seen_cursors[at] == digest) return true;
    if (c->seen_cursors[at] == 0) return false;
  }
}

void put_digest(uint64_t *slots, int32_t capacity, uint64_t digest) {
  const auto mask = static_cast<uint64_t>(capacity - 1);
  uint64_t at = digest & mask;
  while (slots[at] != 0 && slots[at] != digest) at = (at + 1) & mask;
  slots[at] = digest;
}

// Makes room for one more cursor, keeping the set at most half full: 16 slots first, then
// twice as many. False when memory runs out (nothing changed).
bool reserve_cursor(kvdbx_client *c) {
  if (c->seen_count + 1 <= c->seen_capacity / 2) return true;
  if (c->seen_capacity > INT32_MAX / 4) return false;
  const int32_t cap = c->seen_capacity ? c->seen_capacity * 2 : 16;
  auto *slots = static_cast<uint64_t *>(std::calloc(static_cast<size_t>(cap), sizeof(uint64_t)));
  if (!slots) return false;
  for (int32_t i = 0; i < c->seen_capacity; i++)
    if (c->seen_cursors[i]) put_digest(slots, cap, c->seen_cursors[i]);
  std::free(c->seen_cursors);
  c->seen_cursors = slots;
  c->seen_capacity = cap;
  return true;
}

// Adds a digest; reserve_cursor made room.
void add_reserved(kvdbx_client *c, uint64_t digest) {
  if (seen(c, digest)) return;
  put_digest(c->seen_cursors, c->seen_capacity, digest);
  c->seen_count++;
}

// A page's paging state, each member looked up once: "has_more", "cursor", and the digest of the
// cursor when the page says more follow (0 otherwise).
struct Paging {
  yyjson_val *more;
  yyjson_val *cursor;
  bool has_more;
  uint64_t digest;
};

Paging paging_of(yyjson_val *root, PageKind kind) {
  Paging p{kvdbx::member(root, "has_more"), kvdbx::member(root, "cursor"), false, 0};
  if (kind == PageKind::kFolder) {
    p.has_more = yyjson_is_true(p.more);
  } else {
    // The sharing listings say that more follow by a cursor alone; a cursor of another type
    // says so too, and is refused below.
    p.more = nullptr;
    p.has_more = p.cursor && !yyjson_is_null(p.cursor) &&
                 !(yyjson_is_str(p.cursor) && yyjson_get_len(p.cursor) == 0);
  }
  if (p.has_more && yyjson_is_str(p.cursor))
    p.digest = kvdbx_cursor_digest({yyjson_get_str(p.cursor), yyjson_get_len(p.cursor)});
  return p;
}

// Why a page's paging state cannot be taken, or null. "has_more" is a boolean when present: a
// "true" or 1 read as "no more" would end a listing early as a success. A page that says more
// follow must name where they start: without a usable cursor, with the very cursor it answers,
// or with one this listing was given before (a service whose cursors go round in a cycle), a
// host would start over or page forever.
const char *paging_fault(const kvdbx_client *c, const Paging &p, const char *sent_cursor) {
  if (p.more && !yyjson_is_bool(p.more)) return "list result has_more not a boolean";
  if (!p.has_more) return nullptr;
  if (!yyjson_is_str(p.cursor) || yyjson_get_len(p.cursor) == 0 || kvdbx::str_holds_nul(p.cursor))
    return "list result has_more without a cursor";
  if (sent_cursor && std::strcmp(sent_cursor, yyjson_get_str(p.cursor)) == 0)
    return "list cursor did not advance";
  if (seen(c, p.digest)) return "list cursor repeats an earlier page's";
  return nullptr;
}

}  // namespace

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
  if (!reserve_cursor(c)) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  add_reserved(c, kvdbx_cursor_digest(cursor));
  return 0;
}

int kvdbx_parse_list_result(kvdbx_client *c, const char *text, int append,
                            const char *sent_cursor, bool new_listing) {
  // The cursor the page answers may be the table's own (a host that lists the changes since
  // kvdbx_client_cursor()): it is held until the page is decoded, not freed with the table.
  kvdbx::OwnedText held;
  if (!append && sent_cursor && sent_cursor == c->cursor) {
    held.reset(c->cursor);
    c->cursor = nullptr;
  }
  if (!append) kvdbx_clear_entries(c);
  // A first page starts a new listing, which has been given no cursor yet; a page from a stored
  // cursor starts one that has been given that cursor alone.
  if (!sent_cursor || new_listing) kvdbx_cursors_reset(c);
  if (sent_cursor && new_listing && kvdbx_cursors_add(c, sent_cursor) != 0) return -1;
  // The backend's rest of a page counts entries of the table as its list left it.
  if (c->backend) c->backend->rest_pending = 0;
  if (!text) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "empty list body");
    return -1;
  }
  ReadDoc doc = ReadDoc::parse(text);
  yyjson_val *root = doc.object();
  if (!root) {
    // The reader stays strict; the message says when a string's text was what failed.
    kvdbx_set_err(c, KVDBX_PROTOCOL, "%s",
                  doc.invalid_text() ? "list result holds invalid text"
                                     : "list result not an object");
    return -1;
  }
  yyjson_val *entries = kvdbx::member(root, "entries");
  if (!yyjson_is_arr(entries)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "list result missing entries[]");
    return -1;
  }
  // Before any entry is taken, so that such a page adds nothing.
  const Paging paging = paging_of(root, c->page_kind);
  if (const char *fault = paging_fault(c, paging, sent_cursor)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "%s", fault);
    return -1;
  }
  // Room for the page's cursor among the listing's, made before anything changes, so that
  // taking it once the page is decoded cannot fail.
  const bool more = paging.has_more;
  if (more && !reserve_cursor(c)) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  size_t idx, max;
  yyjson_val *item;
  yyjson_arr_foreach(entries, idx, max, item) {
    if (!yyjson_is_obj(item)) continue;
    kvdbx::OwnedEntry work;
    int rc = c->page_kind == PageKind::kFolder
                 ? fill_from_meta(item, work.get(), c->keep_deleted != 0)
                 : kvdbx_fill_shared(item, work.get(), c->page_kind == PageKind::kSharedFolders);
    if (rc == 1) continue;
    if (rc == 0 && c->link_folder && !kvdbx_link_locate(c, work.get())) rc = -1;
    if (rc != 0) {
      kvdbx_set_err(c, KVDBX_PROTOCOL, "bad metadata entry");
      return -1;
    }
    if (!grow_table(c)) {
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
    c->entries[c->entry_count++] = work.release();
  }
  // The cursor is copied before the paging state changes. A copy that fails is a failed page:
  // taken as "no cursor" it would end the listing early with pages left unlisted. The cursor,
  // has-more flag and document then still describe the previous page, as after a failing entry.
  // Null unless a string; a string holding a NUL is no cursor either: cut there, it would
  // name another listing to the host that stores it.
  const char *next =
      kvdbx::str_holds_nul(paging.cursor) ? nullptr : yyjson_get_str(paging.cursor);
  char *cursor = kvdbx_strdup(next);
  if (next && !cursor) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  c->has_more = more ? 1 : 0;
  std::free(c->cursor);
  c->cursor = cursor;
  if (more) add_reserved(c, paging.digest);
  // The document now describes the whole table; it is written when first asked for.
  kvdbx_items_clear(c);
  c->items_count = c->entry_count;
  c->items_ready = 1;
  return 0;
}

void kvdbx_items_clear(kvdbx_client *c) {
  std::free(c->items_json);
  c->items_json = nullptr;
  c->items_count = 0;
  c->items_ready = 0;
}

const char *kvdbx_items_document(kvdbx_client *c) {
  if (!c->items_ready) return kEmptyItems;
  if (!c->items_json) c->items_json = write_items(c, c->items_count);
  return c->items_json;
}

const char *kvdbx_items_text(kvdbx_client *c) {
  const char *doc = kvdbx_items_document(c);
  return doc ? doc : kEmptyItems;
}

int kvdbx_fuzz_decode_list_json(const uint8_t *data, uint64_t len) {
  if (!data) return -1;
  if (len >= SIZE_MAX) return -1;
  char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
  if (!copy) return -1;
  std::memcpy(copy, data, static_cast<size_t>(len));
  copy[len] = '\0';
  int rc = kvdbx_parse_list_result(kvdbx_default_client(), copy, 0);
  std::free(copy);
  return rc;
}
