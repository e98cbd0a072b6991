// The entry record, its field table and its views; see tool_entry.h.
#include "tool_entry.h"

#include <cstdio>

#include "tool_json.h"
#include "tool_render.h"
#include "tool_report.h"

namespace kvdbx_cli {

namespace {

// Adds the fields to `obj`: those of the items document only, or every one; an empty optional
// text is then left out or null.
bool add_fields(json_out &doc, yyjson_mut_val *obj, const entry_info &e, bool items_only) {
  yyjson_mut_doc *d = doc.doc();
  for (const entry_field &f : kEntryFields) {
    if (items_only && !f.in_items) continue;
    // The keys are literals of the table: they outlive the document.
    const char *key = f.key.data();
    bool ok = true;
    // Each kind reads only its own member pointer (text, flag or number); the other two are null
    // in the table and must not be dereferenced.
    switch (f.kind) {
      case field_kind::optional_text:
        if (!(e.*f.text).empty()) {
          ok = doc.add_text(obj, key, e.*f.text);
        } else if (!items_only) {
          ok = yyjson_mut_obj_add_null(d, obj, key);
        }
        break;
      case field_kind::text: ok = doc.add_text(obj, key, e.*f.text); break;
      case field_kind::flag: ok = yyjson_mut_obj_add_bool(d, obj, key, e.*f.flag); break;
      case field_kind::size:
        // Any negative size is written as -1, the one value that stands for unknown.
        ok = yyjson_mut_obj_add_int(d, obj, key, e.*f.number < 0 ? -1 : e.*f.number);
        break;
    }
    // The first failed addition leaves the object half filled, so on false the callers give up the
    // document.
    if (!ok) return false;
  }
  return true;
}

}  // namespace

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

std::optional<std::string> entry_json(const entry_info &e, const std::string &path) {
  // The table writes "path" from locator, so the caller's path goes into a copy and the entry
  // itself stays unchanged.
  entry_info named = e;
  named.locator = path;
  json_out doc;
  return doc.root() && add_fields(doc, doc.root(), named, false) ? doc.text() : std::nullopt;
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
