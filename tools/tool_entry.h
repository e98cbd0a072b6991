// One file or folder as the command-line host holds it, with its fields named once: the JSON
// object of ls --json on a file, the table row of ls and the lines of stat are all written from
// this record and its field table, so that none of them can drop a field the others show.
#ifndef KVDBX_TOOLS_TOOL_ENTRY_H
#define KVDBX_TOOLS_TOOL_ENTRY_H

#include <yyjson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kvdbx_cli {

class json_out;

struct entry_info {
  std::string name;
  std::string locator;       // the "id:" reference, or the path, that the requests accept
                             // (stat gives it; a listing's entries leave it empty)
  std::string id;            // "" when the entry has none
  std::string path_display;  // "" when the service gave none
  bool folder = false;
  int64_t size = -1;         // -1 for a folder or when unknown
};

// How a field is written in JSON: a text, a text left out when empty, the folder flag, or a
// size (-1 for a folder or an unknown size).
enum class field_kind { text, optional_text, flag, size };

struct entry_field {
  std::string_view key;  // the member's name, as in the library's items document
  field_kind kind;
  std::string entry_info::*text;
  bool entry_info::*flag;
  int64_t entry_info::*number;
};

// In the order of the items document's members.
inline constexpr entry_field kEntryFields[] = {
    {"name", field_kind::text, &entry_info::name, nullptr, nullptr},
    {"path", field_kind::text, &entry_info::locator, nullptr, nullptr},
    {"folder", field_kind::flag, nullptr, &entry_info::folder, nullptr},
    {"size", field_kind::size, nullptr, nullptr, &entry_info::size},
    {"id", field_kind::optional_text, &entry_info::id, nullptr, nullptr},
    {"path_display", field_kind::optional_text, &entry_info::path_display, nullptr, nullptr},
};
static_assert(sizeof(kEntryFields) / sizeof(kEntryFields[0]) == 6,
              "every field of entry_info is in kEntryFields");

// Adds the entry to `array` as an object of the items document's shape; false when memory runs
// out.
bool add_entry_json(json_out &doc, yyjson_mut_val *array, const entry_info &e);

// The items document of the one entry, `{"items":[{...}]}`; "" when memory runs out.
std::string single_entry_document(const entry_info &e);

// The entry's row of the ls table: type, size, id and name, every text through the output
// filter (show()), a missing id as '-'.
std::string entry_line(const entry_info &e, bool human);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_ENTRY_H
