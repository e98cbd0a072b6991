// The entry record, its field table and its views; see tool_entry.h.
#include "tool_entry.h"

#include <array>
#include <cstdio>
#include <utility>

#include "kvdbx_entry_keys.h"

#include "tool_json.h"
#include "tool_render.h"
#include "tool_report.h"

namespace kvdbx_cli {

namespace {

using kvdbx_shared::EntryKeyId;
using kvdbx_shared::FieldKind;

// A field of the entry: its key, kind and place from the shared list of entry keys, the member
// of entry_info that holds it, and the field of the library's entry record it is taken from.
struct entry_field {
  std::string_view key;  // the library's key for the field
  FieldKind kind;
  bool in_items;  // whether the library's items document has the member
  std::string entry_info::*text;
  bool entry_info::*flag;
  int64_t entry_info::*number;
  const char *kvdbx_entry_record::*record_text;
  int32_t kvdbx_entry_record::*record_flag;
  int64_t kvdbx_entry_record::*record_number;
  bool in_table = false;  // whether the rows of ls and ls -R show it (entry_line())
};

constexpr entry_field in_table(entry_field f) {
  f.in_table = true;
  return f;
}

constexpr entry_field text_field(std::string entry_info::*member,
                                 const char *kvdbx_entry_record::*record) {
  return {{}, FieldKind::kText, false, member, nullptr, nullptr, record, nullptr, nullptr};
}

constexpr entry_field flag_field(bool entry_info::*member, int32_t kvdbx_entry_record::*record) {
  return {{}, FieldKind::kFlag, false, nullptr, member, nullptr, nullptr, record, nullptr};
}

// Where the tool holds each field and where the library's record gives it. Every key has its
// case (a key added to the shared list and not here fails to build, -Wswitch).
constexpr entry_field members_of(EntryKeyId id) {
  using R = kvdbx_entry_record;
  switch (id) {
    case EntryKeyId::kName: return in_table(text_field(&entry_info::name, &R::name));
    case EntryKeyId::kPath: return text_field(&entry_info::locator, &R::locator);
    case EntryKeyId::kFolder: return in_table(flag_field(&entry_info::folder, &R::is_folder));
    case EntryKeyId::kSize:
      return in_table({{}, FieldKind::kSize, false, nullptr, nullptr, &entry_info::size, nullptr,
                       nullptr, &R::size});
    case EntryKeyId::kId: return in_table(text_field(&entry_info::id, &R::id));
    case EntryKeyId::kPathDisplay:
      return in_table(text_field(&entry_info::path_display, &R::path_display));
    case EntryKeyId::kRev: return text_field(&entry_info::rev, &R::rev);
    case EntryKeyId::kContentHash: return text_field(&entry_info::content_hash, &R::content_hash);
    case EntryKeyId::kClientModified:
      return text_field(&entry_info::client_modified, &R::client_modified);
    case EntryKeyId::kServerModified:
      return text_field(&entry_info::server_modified, &R::server_modified);
    case EntryKeyId::kIsDownloadable:
      return flag_field(&entry_info::downloadable, &R::is_downloadable);
    case EntryKeyId::kIsDeleted: return flag_field(&entry_info::deleted, &R::is_deleted);
    case EntryKeyId::kPreviewUrl: return text_field(&entry_info::preview_url, &R::preview_url);
    case EntryKeyId::kOwner: return text_field(&entry_info::owner, &R::owner);
    case EntryKeyId::kAccessType: return text_field(&entry_info::access_type, &R::access_type);
    case EntryKeyId::kCount: break;
  }
  return {};
}

constexpr std::size_t kFieldCount = kvdbx_shared::kEntryKeyCount;

// Made at compile time from the shared list of entry keys, in its order.
constexpr std::array<entry_field, kFieldCount> bind_fields() {
  std::array<entry_field, kFieldCount> out{};
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const kvdbx_shared::EntryKey &k = kvdbx_shared::kEntryKeys[i];
    out[i] = members_of(k.id);
    out[i].key = k.key;
    out[i].in_items = k.in_items;
  }
  return out;
}

// The library's fields, in the library's order, each with its member of entry_info.
constexpr std::array<entry_field, kFieldCount> kBound = bind_fields();

// Each key's members are of the key's kind: a text in a text, a flag in a flag.
static_assert([] {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const entry_field &f = kBound[i];
    if (f.kind != kvdbx_shared::kEntryKeys[i].kind) return false;
    const bool complete = f.kind == FieldKind::kText   ? f.text && f.record_text
                          : f.kind == FieldKind::kFlag ? f.flag && f.record_flag
                                                       : f.number && f.record_number;
    if (!complete) return false;
  }
  return true;
}(), "entry_info or the entry record has no member for a field of the library's entry");

static_assert([] {
  for (const entry_field &f : kBound) {
    if (f.key == kRelativePathKey) return false;
  }
  return true;
}(), "the library's entry has a field of the tool's relative_path key");

// Adds the fields to `obj`: those of the items document only, or every one; an empty optional
// text is then left out or null.
bool add_fields(json_out &doc, yyjson_mut_val *obj, const entry_info &e, bool items_only) {
  yyjson_mut_doc *d = doc.doc();
  for (const entry_field &f : kBound) {
    if (items_only && !f.in_items) continue;
    // The keys are literals of the table: they outlive the document.
    const char *key = f.key.data();
    bool ok = true;
    switch (f.kind) {
      case FieldKind::kText:
        if (!(e.*f.text).empty()) {
          ok = doc.add_text(obj, key, e.*f.text);
        } else if (!items_only) {
          ok = yyjson_mut_obj_add_null(d, obj, key);
        }
        break;
      case FieldKind::kFlag: ok = yyjson_mut_obj_add_bool(d, obj, key, e.*f.flag); break;
      case FieldKind::kSize:
        ok = yyjson_mut_obj_add_int(d, obj, key, e.*f.number < 0 ? -1 : e.*f.number);
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// What a field not taken from a record is: as a new entry_info has it.
const entry_info kNone;

// Field I of the entry from the record when `all` or the table shows it, else as in kNone;
// unrolled at compile time, so that the table costs nothing per row.
template <std::size_t I>
void fill_field(entry_info &e, const kvdbx_entry_record &r, bool all) {
  constexpr entry_field f = kBound[I];
  const bool taken = all || f.in_table;
  if constexpr (f.kind == FieldKind::kText) {
    if (taken)
      (e.*f.text).assign(r.*f.record_text);
    else
      (e.*f.text).clear();
  } else if constexpr (f.kind == FieldKind::kFlag) {
    e.*f.flag = taken ? r.*f.record_flag != 0 : kNone.*f.flag;
  } else {
    e.*f.number = taken ? r.*f.record_number : kNone.*f.number;
  }
}

template <std::size_t... I>
void fill_fields(entry_info &e, const kvdbx_entry_record &r, bool all,
                 std::index_sequence<I...>) {
  (fill_field<I>(e, r, all), ...);
}

}  // namespace

void fill_entry(entry_info &e, const kvdbx_entry_record &r, bool all) {
  fill_fields(e, r, all, std::make_index_sequence<kFieldCount>{});
}

bool add_entry_json(json_out &doc, yyjson_mut_val *array, const entry_info &e) {
  // Accepts a null array, so a caller can pass on the result of a failed allocation unchecked.
  yyjson_mut_val *item = array ? yyjson_mut_arr_add_obj(doc.doc(), array) : nullptr;
  return item && add_fields(doc, item, e, true);
}

std::string single_entry_document(const entry_info &e) {
  json_out doc;
  yyjson_mut_val *items =
      doc.root() ? yyjson_mut_obj_add_arr(doc.doc(), doc.root(), "items") : nullptr;
  // A failure at any step ends here as nullopt: without a root, items is null, add_entry_json
  // gives false and the result is "".
  std::optional<std::string> text =
      add_entry_json(doc, items, e) ? doc.text() : std::nullopt;
  return text.value_or("");
}

std::optional<std::string> entry_json(const entry_info &e,
                                      const std::optional<std::string> &relative_path) {
  json_out doc;
  if (!doc.root() || !add_fields(doc, doc.root(), e, false)) return std::nullopt;
  if (relative_path && !doc.add_text(doc.root(), kRelativePathKey.data(), *relative_path))
    return std::nullopt;
  return doc.text();
}

std::string entry_line(const entry_info &e, const std::string &name, bool human) {
  return table_line(e.folder ? "folder" : "file", size_cell(e.folder, e.size, human),
                    or_dash(e.id), show(name));
}

std::optional<std::time_t> service_time_seconds(const std::string &utc) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char z = 0;
  int used = 0;
  // %n stores the characters read and does not count among the 7 conversions. Both length tests
  // are needed because %2d also accepts one digit: "2015-5-12T15:50:38Zx" has 20 characters, but
  // used is 19, so it is refused.
  if (utc.size() != 20 ||
      std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z,
                  &used) != 7 ||
      z != 'Z' || used != 20)
    return std::nullopt;
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 2015-05 becomes 115 and 4.
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm reads the fields as UTC; mktime would shift them by the local zone.
  return timegm(&t);
}

std::string local_time_text(const std::string &utc) {
  std::optional<std::time_t> seconds = service_time_seconds(utc);
  std::tm local{};
  if (!seconds || !localtime_r(&*seconds, &local)) return "";
  char text[32];
  // On 0 the buffer's contents are unspecified, so they are not returned.
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return "";
  return text;
}

std::string long_table_header() {
  return table_line("TYPE", "SIZE", "ID", "NAME", std::string_view("MODIFIED"));
}

std::string long_entry_line(const entry_info &e, const std::string &name, bool human) {
  // A folder's time is never parsed; a file whose time does not parse gets the same blank cell.
  const std::string modified = e.folder ? "" : local_time_text(e.client_modified);
  return table_line(e.folder ? "folder" : "file", size_cell(e.folder, e.size, human),
                    or_dash(e.id), show(name), std::string_view(modified));
}

}  // namespace kvdbx_cli
