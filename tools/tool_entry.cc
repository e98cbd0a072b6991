// The entry record and its field table; see tool_entry.h.
#include "tool_entry.h"

#include <optional>

#include "tool_json.h"
#include "tool_render.h"
#include "tool_report.h"

namespace kvdbx_cli {

bool add_entry_json(json_out &doc, yyjson_mut_val *array, const entry_info &e) {
  yyjson_mut_val *item = array ? yyjson_mut_arr_add_obj(doc.doc(), array) : nullptr;
  if (!item) return false;
  for (const entry_field &f : kEntryFields) {
    // The keys are literals of the table: they outlive the document.
    const char *key = f.key.data();
    bool ok = true;
    switch (f.kind) {
      case field_kind::optional_text:
        if ((e.*f.text).empty()) break;
        [[fallthrough]];
      case field_kind::text: ok = doc.add_text(item, key, e.*f.text); break;
      case field_kind::flag: ok = yyjson_mut_obj_add_bool(doc.doc(), item, key, e.*f.flag); break;
      case field_kind::size:
        ok = yyjson_mut_obj_add_int(doc.doc(), item, key, e.*f.number < 0 ? -1 : e.*f.number);
        break;
    }
    if (!ok) return false;
  }
  return true;
}

std::string single_entry_document(const entry_info &e) {
  json_out doc;
  yyjson_mut_val *items =
      doc.root() ? yyjson_mut_obj_add_arr(doc.doc(), doc.root(), "items") : nullptr;
  std::optional<std::string> text =
      add_entry_json(doc, items, e) ? doc.text() : std::nullopt;
  return text.value_or("");
}

std::string entry_line(const entry_info &e, bool human) {
  return table_line(e.folder ? "folder" : "file", size_cell(e.folder, e.size, human),
                    e.id.empty() ? "-" : show(e.id), show(e.name));
}

}  // namespace kvdbx_cli
