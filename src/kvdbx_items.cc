// The items document: the entry table as JSON text, written when first asked for, and one
// entry's object of it.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "kvdbx_entry_schema.h"
#include "kvdbx_items.h"
#include "kvdbx_json_text.h"

namespace {

constexpr char kEmptyItems[] = "{\"items\":[]}";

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
