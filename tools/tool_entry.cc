// The entry record, its field table and its views; see tool_entry.h.
#include "tool_entry.h"

#include <array>
#include <cstdio>

#include "kvdbx_entry_schema.h"

#include "tool_json.h"
#include "tool_render.h"
#include "tool_report.h"

namespace kvdbx_cli {

namespace {

// How a field is written in JSON: a text (left out of the items document when empty, null in
// the object with every field), a flag, or a size (-1 for a folder or an unknown size).
enum class field_kind { text, flag, size };

struct entry_field {
  std::string_view key;  // the library's key for the field
  field_kind kind;
  bool in_items;  // whether the library's items document has the member
  std::string entry_info::*text;
  bool entry_info::*flag;
  int64_t entry_info::*number;
};

// The member of entry_info that holds a field of the library's entry; null for none.
constexpr std::string entry_info::*text_member(char *kvdbx_entry::*field) {
  if (field == &kvdbx_entry::name) return &entry_info::name;
  if (field == &kvdbx_entry::locator) return &entry_info::locator;
  if (field == &kvdbx_entry::id) return &entry_info::id;
  if (field == &kvdbx_entry::path_display) return &entry_info::path_display;
  if (field == &kvdbx_entry::rev) return &entry_info::rev;
  if (field == &kvdbx_entry::content_hash) return &entry_info::content_hash;
  if (field == &kvdbx_entry::client_modified) return &entry_info::client_modified;
  if (field == &kvdbx_entry::server_modified) return &entry_info::server_modified;
  if (field == &kvdbx_entry::preview_url) return &entry_info::preview_url;
  if (field == &kvdbx_entry::owner) return &entry_info::owner;
  if (field == &kvdbx_entry::access_type) return &entry_info::access_type;
  return nullptr;
}

constexpr bool entry_info::*flag_member(int32_t kvdbx_entry::*field) {
  if (field == &kvdbx_entry::is_folder) return &entry_info::folder;
  if (field == &kvdbx_entry::is_downloadable) return &entry_info::downloadable;
  if (field == &kvdbx_entry::is_deleted) return &entry_info::deleted;
  return nullptr;
}

constexpr int64_t entry_info::*number_member(int64_t kvdbx_entry::*field) {
  return field == &kvdbx_entry::size ? &entry_info::size : nullptr;
}

constexpr std::size_t kFieldCount = std::size(kvdbx::kEntryFields);

// Made at compile time from the library's table, which is read here and nowhere at run time
// (its form checks are the library's own functions).
constexpr std::array<entry_field, kFieldCount> bind_fields() {
  std::array<entry_field, kFieldCount> out{};
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const kvdbx::EntryField &f = kvdbx::kEntryFields[i];
    entry_field &t = out[i];
    t.key = f.key;
    t.in_items = f.in_items;
    switch (f.kind) {
      case kvdbx::FieldKind::kText:
        t.kind = field_kind::text;
        t.text = text_member(f.text);
        break;
      case kvdbx::FieldKind::kFlag:
        t.kind = field_kind::flag;
        t.flag = flag_member(f.flag);
        break;
      case kvdbx::FieldKind::kSize:
        t.kind = field_kind::size;
        t.number = number_member(f.number);
        break;
    }
  }
  return out;
}

// The library's fields, in the library's order, each with its member of entry_info.
constexpr std::array<entry_field, kFieldCount> kBound = bind_fields();

// A field of the library's entry that entry_info has no member for fails here.
static_assert([] {
  for (const entry_field &f : kBound) {
    if (!f.text && !f.flag && !f.number) return false;
  }
  return true;
}(), "entry_info has no member for a field of the library's entry");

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
      case field_kind::text:
        if (!(e.*f.text).empty()) {
          ok = doc.add_text(obj, key, e.*f.text);
        } else if (!items_only) {
          ok = yyjson_mut_obj_add_null(d, obj, key);
        }
        break;
      case field_kind::flag: ok = yyjson_mut_obj_add_bool(d, obj, key, e.*f.flag); break;
      case field_kind::size:
        ok = yyjson_mut_obj_add_int(d, obj, key, e.*f.number < 0 ? -1 : e.*f.number);
        break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool add_entry_json(json_out &doc, yyjson_mut_val *array, const entry_info &e) {
  yyjson_mut_val *item = array ? yyjson_mut_arr_add_obj(doc.doc(), array) : nullptr;
  return item && add_fields(doc, item, e, true);
}

std::string single_entry_document(const entry_info &e) {
  json_out doc;
  yyjson_mut_val *items =
      doc.root() ? yyjson_mut_obj_add_arr(doc.doc(), doc.root(), "items") : nullptr;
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
  if (utc.size() != 20 ||
      std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z,
                  &used) != 7 ||
      z != 'Z' || used != 20)
    return std::nullopt;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return timegm(&t);
}

std::string local_time_text(const std::string &utc) {
  std::optional<std::time_t> seconds = service_time_seconds(utc);
  std::tm local{};
  if (!seconds || !localtime_r(&*seconds, &local)) return "";
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return "";
  return text;
}

std::string long_table_header() {
  return table_line("TYPE", "SIZE", "ID", "NAME", std::string_view("MODIFIED"));
}

std::string long_entry_line(const entry_info &e, const std::string &name, bool human) {
  const std::string modified = e.folder ? "" : local_time_text(e.client_modified);
  return table_line(e.folder ? "folder" : "file", size_cell(e.folder, e.size, human),
                    or_dash(e.id), show(name), std::string_view(modified));
}

}  // namespace kvdbx_cli
