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

// Where a decoder makes its texts: each in a heap block of its own, or in an arena. Null when
// memory runs out.
class TextMaker {
 public:
  explicit TextMaker(kvdbx_text_arena *arena) : arena_(arena) {}
  char *alloc(size_t n) const {
    return arena_ ? kvdbx_arena_alloc(arena_, n) : static_cast<char *>(std::malloc(n));
  }
  char *copy(std::string_view text) const {
    return arena_ ? kvdbx_arena_copy(arena_, text) : kvdbx::copy_text(text);
  }
  // A string value's text, its length taken from the document; null when it is not a string.
  char *copy(yyjson_val *v) const {
    return yyjson_is_str(v) ? copy({yyjson_get_str(v), yyjson_get_len(v)}) : nullptr;
  }

 private:
  kvdbx_text_arena *arena_;
};

// "id:" + id, unless the id already is such a reference (the service's ids are).
char *locator_from_id(std::string_view id, const TextMaker &make = TextMaker(nullptr)) {
  const bool bare = id.substr(0, 3) != "id:";
  const size_t n = id.size() + (bare ? 3 : 0);
  char *out = make.alloc(n + 1);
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

constexpr size_t kFields = std::size(kvdbx::kEntryFields);

// The members of a metadata object whose texts an entry copies, each looked up once.
struct TextMembers {
  yyjson_val *name;
  yyjson_val *display;
  yyjson_val *id;
  yyjson_val *lower;  // looked up only when "id" is no string, the one case that needs it
  // Per field of the entry schema, the member of a field with a service form; null for the
  // other fields, and for a folder or a deleted item, which keep none of them.
  yyjson_val *service[kFields];
};

TextMembers text_members(yyjson_val *value, bool service) {
  TextMembers m{kvdbx::member(value, "name"), kvdbx::member(value, "path_display"),
                kvdbx::member(value, "id"), nullptr, {}};
  if (!yyjson_is_str(m.id)) m.lower = kvdbx::member(value, "path_lower");
  if (service) {
    for (size_t i = 0; i < kFields; i++) {
      const kvdbx::EntryField &f = kvdbx::kEntryFields[i];
      if (f.service_form) m.service[i] = kvdbx::member(value, f.key.data());
    }
  }
  return m;
}

// The most bytes that the entry's texts can take, NULs included. An arena is given room for all
// of them before the first is made, so that an entry's texts are made all or none: no entry
// reaches the table with a text dropped for want of memory (a name "Dropbox" for want of its
// own and of its display path), as texts that still fit the block's end could make it.
size_t text_bytes(const TextMembers &m) {
  auto len = [](yyjson_val *v) { return yyjson_is_str(v) ? yyjson_get_len(v) + 1 : 0; };
  const size_t display = len(m.display);
  // The name, or the display path's last segment, or "Dropbox".
  size_t n = display + (yyjson_is_str(m.name) ? len(m.name) : display + sizeof "Dropbox");
  // The id and its locator ("id:" put in front), else the lower-case path, else the display
  // path or "".
  n += 2 * len(m.id) + 3 + len(m.lower) + display + 1;
  for (yyjson_val *v : m.service) n += len(v);
  return n;
}

// The texts taken over from the service as they are, each only in the form the service
// documents for it: a text of any other form is dropped, not passed on.
bool keep_service_texts(const TextMembers &m, kvdbx_entry *entry, const TextMaker &make) {
  for (size_t i = 0; i < kFields; i++) {
    const kvdbx::EntryField &f = kvdbx::kEntryFields[i];
    yyjson_val *member = m.service[i];
    if (!f.service_form || !yyjson_is_str(member)) continue;
    if (!f.service_form({yyjson_get_str(member), yyjson_get_len(member)})) continue;
    entry->*f.text = make.copy(member);
    if (!(entry->*f.text)) return false;
  }
  return true;
}

}  // namespace

int fill_from_meta(yyjson_val *value, kvdbx_entry *entry, bool keep_deleted,
                   kvdbx_text_arena *arena) {
  const TextMaker make(arena);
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
  // What says a file changed: a folder has none of it, nor has a deleted item.
  const bool service = !entry->is_folder && !entry->is_deleted;
  const TextMembers m = text_members(value, service);
  if (arena && !kvdbx_arena_reserve(arena, text_bytes(m))) return -1;
  // Copies take their lengths from the document: a listing copies several texts an entry.
  if (yyjson_is_str(m.name)) entry->name = make.copy(m.name);
  if (yyjson_is_str(m.display)) entry->path_display = make.copy(m.display);
  if (!entry->name) entry->name = make.copy(kvdbx_last_segment_of(entry->path_display));

  if (yyjson_is_str(m.id)) {
    entry->id = make.copy(m.id);
    if (entry->id)
      entry->locator = locator_from_id({yyjson_get_str(m.id), yyjson_get_len(m.id)}, make);
  }
  if (!entry->locator) {
    if (yyjson_val *lower = m.lower ? m.lower : kvdbx::member(value, "path_lower");
        yyjson_is_str(lower))
      entry->locator = make.copy(lower);
    else
      entry->locator = make.copy(entry->path_display ? entry->path_display : "");
  }
  if (entry->is_deleted) return entry->name && entry->locator ? 0 : -1;
  if (!entry->is_folder) kvdbx::as_int64(kvdbx::member(value, "size"), &entry->size);
  if (yyjson_is_false(kvdbx::member(value, "is_downloadable"))) entry->is_downloadable = 0;
  if (service && !keep_service_texts(m, entry, make)) return -1;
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

// Open-addressing sets of digests in `capacity` slots (a power of two; 0 marks a free slot), at
// most half full: the cursors a listing has been given, the items a search has listed.
bool digest_in(const uint64_t *slots, int32_t capacity, uint64_t digest) {
  if (!capacity) return false;
  const auto mask = static_cast<uint64_t>(capacity - 1);
  for (uint64_t at = digest & mask;; at = (at + 1) & mask) {
    if (slots[at] == digest) return true;
    if (slots[at] == 0) return false;
  }
}

void put_digest(uint64_t *slots, int32_t capacity, uint64_t digest) {
  const auto mask = static_cast<uint64_t>(capacity - 1);
  uint64_t at = digest & mask;
  while (slots[at] != 0 && slots[at] != digest) at = (at + 1) & mask;
  slots[at] = digest;
}

// Makes room for one more digest: 16 slots first, then twice as many. False when memory runs
// out (nothing changed).
bool reserve_digest(uint64_t *&slots, int32_t count, int32_t &capacity) {
  if (count + 1 <= capacity / 2) return true;
  if (capacity > INT32_MAX / 4) return false;
  const int32_t cap = capacity ? capacity * 2 : 16;
  auto *grown = static_cast<uint64_t *>(std::calloc(static_cast<size_t>(cap), sizeof(uint64_t)));
  if (!grown) return false;
  for (int32_t i = 0; i < capacity; i++)
    if (slots[i]) put_digest(grown, cap, slots[i]);
  std::free(slots);
  slots = grown;
  capacity = cap;
  return true;
}

// Adds a digest to a set that reserve_digest made room in.
void add_digest(uint64_t *slots, int32_t &count, int32_t capacity, uint64_t digest) {
  if (digest_in(slots, capacity, digest)) return;
  put_digest(slots, capacity, digest);
  count++;
}

// ---- The cursors a listing has been given ---------------------------------------------------

bool seen(const kvdbx_client *c, uint64_t digest) {
  return digest_in(c->seen_cursors, c->seen_capacity, digest);
}

bool reserve_cursor(kvdbx_client *c) {
  return reserve_digest(c->seen_cursors, c->seen_count, c->seen_capacity);
}

void add_reserved(kvdbx_client *c, uint64_t digest) {
  add_digest(c->seen_cursors, c->seen_count, c->seen_capacity, digest);
}

// ---- The items a search has listed ----------------------------------------------------------

// What names an item among a search's matches: its id, else its locator (the lower-case path).
uint64_t item_digest(const kvdbx_entry &e) {
  return kvdbx_cursor_digest(e.id && *e.id ? e.id : e.locator);
}

// A page's paging state, each member looked up once: "has_more", "cursor", and the digest of the
// cursor when the page says more follow (0 otherwise).
struct Paging {
  yyjson_val *more;
  yyjson_val *cursor;
  bool has_more;
  uint64_t digest;
};

Paging paging_of(yyjson_val *root) {
  Paging p{kvdbx::member(root, "has_more"), kvdbx::member(root, "cursor"), false, 0};
  p.has_more = yyjson_is_true(p.more);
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

namespace {

// The metadata object of a search's match: {"metadata":{".tag":"metadata","metadata":{...}}};
// null for a match of another kind.
yyjson_val *match_metadata(yyjson_val *match) {
  yyjson_val *outer = yyjson_is_obj(match) ? kvdbx::member(match, "metadata") : nullptr;
  const char *tag = yyjson_is_obj(outer) ? kvdbx::member_str(outer, ".tag") : nullptr;
  return tag && std::strcmp(tag, "metadata") == 0 ? kvdbx::member(outer, "metadata") : nullptr;
}

}  // namespace

int kvdbx_table_append(kvdbx_client *c, kvdbx_entry *entry) {
  // Room for every text before the first is copied: the entry moves whole or keeps its texts.
  size_t bytes = 0;
  for (const kvdbx::EntryField &f : kvdbx::kEntryFields)
    if (f.kind == kvdbx::FieldKind::kText && entry->*f.text)
      bytes += std::strlen(entry->*f.text) + 1;
  if (!grow_table(c) || !kvdbx_arena_reserve(&c->entry_texts, bytes)) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  kvdbx_entry moved = *entry;
  for (const kvdbx::EntryField &f : kvdbx::kEntryFields)
    if (f.kind == kvdbx::FieldKind::kText && entry->*f.text)
      moved.*f.text = kvdbx_arena_copy(&c->entry_texts, entry->*f.text);
  kvdbx_free_entry(entry);
  *entry = kvdbx_entry{nullptr, nullptr, nullptr, nullptr, 0, -1, -1};
  c->entries[c->entry_count++] = moved;
  return 0;
}

int kvdbx_parse_list_result(kvdbx_client *c, const char *text, int append,
                            const char *sent_cursor, bool new_listing, kvdbx_page_kind kind) {
  const bool search = kind == kvdbx_page_kind::kSearch;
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
  yyjson_val *entries = kvdbx::member(root, search ? "matches" : "entries");
  if (!yyjson_is_arr(entries)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "%s",
                  search ? "search result missing matches[]" : "list result missing entries[]");
    return -1;
  }
  // Before any entry is taken, so that such a page adds nothing.
  const Paging paging = paging_of(root);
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
    yyjson_val *meta = search ? match_metadata(item) : item;
    if (!yyjson_is_obj(meta)) continue;
    // The texts go straight into the table's arena. Those of an entry that then fails (or that
    // a search gave before) stay there, unused, until the table is emptied: its blocks are not
    // given back a text at a time.
    kvdbx_entry work{};
    int rc = fill_from_meta(meta, &work, c->keep_deleted != 0, &c->entry_texts);
    if (rc == 1) continue;
    if (rc != 0) {
      kvdbx_set_err(c, KVDBX_PROTOCOL, "bad metadata entry");
      return -1;
    }
    // The service may give an item again on a later page of a search: it is listed once.
    const uint64_t digest = search ? item_digest(work) : 0;
    if (search && digest_in(c->search_items, c->search_item_capacity, digest)) continue;
    if (search &&
        !reserve_digest(c->search_items, c->search_item_count, c->search_item_capacity)) {
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
    if (!grow_table(c)) {
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
    c->entries[c->entry_count++] = work;
    if (search) add_digest(c->search_items, c->search_item_count, c->search_item_capacity, digest);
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
  kvdbx_items_cover_table(c);
  return 0;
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

const char *kvdbx_items_document(kvdbx_client *c) {
  if (!c->items_ready) return kEmptyItems;
  if (!c->items_json) c->items_json = write_items(c, c->items_count);
  return c->items_json;
}

int64_t kvdbx_item_text(const kvdbx_entry &e, char *buf, uint64_t buf_size) {
  constexpr auto kMembers = std::make_index_sequence<std::size(kvdbx::kEntryFields)>{};
  Measure m;
  m.raw("{");
  item_members(m, e, kMembers);
  m.raw("}");
  if (!m.ok) return -1;
  if (m.n < buf_size) {
    Emit out{buf};
    out.raw("{");
    item_members(out, e, kMembers);
    out.raw("}");
    *out.w = '\0';
  } else if (buf_size > 0) {
    buf[0] = '\0';
  }
  return static_cast<int64_t>(m.n);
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
