// Response decoding: path helpers, one metadata object into an entry, listing pages into the
// entry table (a search's, a sharing listing's and a shared link's too).
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "kvdbx_digest_set.h"
#include "kvdbx_entry_schema.h"
#include "kvdbx_errors.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_parse.h"
#include "kvdbx_table.h"

using kvdbx::MutDoc;
using kvdbx::ReadDoc;

namespace {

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
  // A copy that fails is a failed entry: a name derived instead would be another item's.
  if (yyjson_is_str(m.name) && !(entry->name = make.copy(m.name))) return -1;
  if (yyjson_is_str(m.display) && !(entry->path_display = make.copy(m.display))) return -1;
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
  yyjson_val *root = doc.object();
  if (!root) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "metadata not an object");
    return -1;
  }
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
  return kvdbx::digest_in(c->seen_cursors, c->seen_capacity, digest);
}

bool reserve_cursor(kvdbx_client *c) {
  return kvdbx::reserve_digest(c->seen_cursors, c->seen_count, c->seen_capacity);
}

void add_reserved(kvdbx_client *c, uint64_t digest) {
  kvdbx::add_digest(c->seen_cursors, c->seen_count, c->seen_capacity, digest);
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

Paging paging_of(yyjson_val *root, kvdbx_page_kind kind) {
  Paging p{kvdbx::member(root, "has_more"), kvdbx::member(root, "cursor"), false, 0};
  if (kind == kvdbx_page_kind::kFolder || kind == kvdbx_page_kind::kSearch) {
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

namespace {

// The metadata object of a search's match: {"metadata":{".tag":"metadata","metadata":{...}}};
// null for a match of another kind.
yyjson_val *match_metadata(yyjson_val *match) {
  yyjson_val *outer = yyjson_is_obj(match) ? kvdbx::member(match, "metadata") : nullptr;
  const char *tag = yyjson_is_obj(outer) ? kvdbx::member_str(outer, ".tag") : nullptr;
  return tag && std::strcmp(tag, "metadata") == 0 ? kvdbx::member(outer, "metadata") : nullptr;
}

// A further page of a listing whose pages replace each other (KVDBX_LIST_PAGES): it is decoded
// after the previous page's entries, its texts into an arena of their own, and takes the table's
// place only once it is whole. Until then the previous page is the table: a page that fails
// (a bad entry, memory that runs out) is dropped and leaves the previous page, its texts,
// cursor and document as they were, as a failed appended page leaves the pages before it.
class PageSwap {
 public:
  PageSwap(kvdbx_client *c, bool on) : c_(on ? c : nullptr) {
    if (!c_) return;
    from_ = c->entry_count;
    previous_ = c->entry_texts;
    c->entry_texts = kvdbx_text_arena{};
  }
  PageSwap(const PageSwap &) = delete;
  PageSwap &operator=(const PageSwap &) = delete;
  ~PageSwap() {
    if (!c_) return;
    kvdbx_arena_release(&c_->entry_texts);
    c_->entry_texts = previous_;
    c_->entry_count = from_;
  }
  // The page is whole: its entries move to the front of the table, the previous page's texts
  // are released.
  void take() {
    if (!c_) return;
    const int32_t n = c_->entry_count - from_;
    if (n > 0)
      std::memmove(c_->entries, c_->entries + from_, static_cast<size_t>(n) * sizeof *c_->entries);
    c_->entry_count = n;
    kvdbx_arena_release(&previous_);
    c_ = nullptr;
  }

 private:
  kvdbx_client *c_;
  int32_t from_ = 0;
  kvdbx_text_arena previous_{};
};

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
                            const char *sent_cursor, bool new_listing) {
  const kvdbx_page_kind kind = c->page_kind;
  const bool search = kind == kvdbx_page_kind::kSearch;
  const bool shared =
      kind == kvdbx_page_kind::kSharedFiles || kind == kvdbx_page_kind::kSharedFolders;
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
  const Paging paging = paging_of(root, kind);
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
  PageSwap swap(c, append && c->listing_pages);
  const bool heap = shared || c->link_folder;
  size_t idx, max;
  yyjson_val *item;
  yyjson_arr_foreach(entries, idx, max, item) {
    yyjson_val *meta = search ? match_metadata(item) : item;
    if (!yyjson_is_obj(meta)) continue;
    // The texts go straight into the table's arena. Those of an entry that then fails (or that
    // a search gave before) stay there, unused, until the table is emptied: its blocks are not
    // given back a text at a time. An entry of what others shared, or one inside a link (whose
    // locator is made afterwards), is decoded into heap blocks of its own instead, moved into
    // the arena whole once it is complete; only such an entry has texts of its own to free.
    std::optional<kvdbx::OwnedEntry> owned;
    kvdbx_entry in_arena{};
    kvdbx_entry &work = heap ? *owned.emplace().get() : in_arena;
    int rc = shared ? kvdbx_fill_shared(meta, &work, kind == kvdbx_page_kind::kSharedFolders)
                    : fill_from_meta(meta, &work, c->keep_deleted != 0,
                                     heap ? nullptr : &c->entry_texts);
    if (rc == 1) continue;
    if (rc == 0 && c->link_folder && !kvdbx_link_locate(c, &work)) rc = -1;
    if (rc != 0) {
      kvdbx_set_err(c, KVDBX_PROTOCOL, "bad metadata entry");
      return -1;
    }
    // The service may give an item again on a later page of a search: it is listed once.
    const uint64_t digest = search ? item_digest(work) : 0;
    if (search && kvdbx::digest_in(c->search_items, c->search_item_capacity, digest)) continue;
    if (search &&
        !kvdbx::reserve_digest(c->search_items, c->search_item_count, c->search_item_capacity)) {
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
    if (heap) {
      if (kvdbx_table_append(c, &work) != 0) return -1;
    } else {
      if (!grow_table(c)) {
        kvdbx_set_err(c, KVDBX_OOM, "oom");
        return -1;
      }
      c->entries[c->entry_count++] = work;
    }
    if (search)
      kvdbx::add_digest(c->search_items, c->search_item_count, c->search_item_capacity, digest);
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
  swap.take();
  c->has_more = more ? 1 : 0;
  std::free(c->cursor);
  c->cursor = cursor;
  if (more) add_reserved(c, paging.digest);
  kvdbx_items_cover_table(c);
  return 0;
}

// ---- What others shared, and a shared link's folder ----------------------------------------

namespace {

// A copy of a string member, or true with nothing when it is absent or of another type; false
// when memory runs out.
bool copy_member(yyjson_val *obj, const char *key, char **out) {
  yyjson_val *v = kvdbx::member(obj, key);
  if (!yyjson_is_str(v)) return true;
  *out = kvdbx::copy_str(v);
  return *out != nullptr;
}

}  // namespace

int kvdbx_fill_shared(yyjson_val *value, kvdbx_entry *entry, bool folder) {
  *entry = kvdbx_entry{nullptr, nullptr, nullptr, nullptr, folder ? 1 : 0, -1, -1};
  bool ok = copy_member(value, "name", &entry->name) &&
            copy_member(value, "path_display", &entry->path_display) &&
            copy_member(value, folder ? "shared_folder_id" : "id", &entry->id) &&
            copy_member(value, "preview_url", &entry->preview_url);
  if (!ok) return -1;
  if (!entry->name) entry->name = kvdbx_last_segment(entry->path_display);
  // A mounted item is addressed by its path; an unmounted file by its id.
  char *lower = nullptr;
  if (!copy_member(value, "path_lower", &lower)) return -1;
  if (lower)
    entry->locator = lower;
  else if (entry->path_display)
    entry->locator = kvdbx_strdup(entry->path_display);
  else
    entry->locator = kvdbx_strdup(!folder && entry->id ? entry->id : "");
  yyjson_val *owners = kvdbx::member(value, "owner_display_names");
  yyjson_val *first = yyjson_is_arr(owners) ? yyjson_arr_get_first(owners) : nullptr;
  if (yyjson_is_str(first) && !(entry->owner = kvdbx::copy_str(first))) return -1;
  yyjson_val *access = kvdbx::member(value, "access_type");
  if (yyjson_is_obj(access) && !copy_member(access, ".tag", &entry->access_type)) return -1;
  return entry->name && entry->locator ? 0 : -1;
}

bool kvdbx_link_locate(const kvdbx_client *c, kvdbx_entry *entry) {
  const char *folder = c->link_folder ? c->link_folder : "";
  const size_t n = std::strlen(folder) + std::strlen(entry->name) + 2;
  auto *path = static_cast<char *>(std::malloc(n));
  if (!path) return false;
  std::snprintf(path, n, "%s/%s", folder, entry->name);
  if (!entry->path_display) {
    entry->path_display = kvdbx_strdup(path);
    if (!entry->path_display) {
      std::free(path);
      return false;
    }
  }
  std::free(entry->locator);
  entry->locator = path;
  return true;
}
