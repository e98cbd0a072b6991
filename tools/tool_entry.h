// One file or folder as the command-line host holds it, with its fields named once: the JSON
// object of ls --json on a file, the one object per entry of stat --json and ls -l/-R --json,
// the table rows of ls and ls -l, and the lines of stat are all written from this record and its
// field table, so that none of them can drop a field the others show.
#ifndef KVDBX_TOOLS_TOOL_ENTRY_H
#define KVDBX_TOOLS_TOOL_ENTRY_H

#include <yyjson.h>

#include <cstdint>
#include <ctime>
#include <optional>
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
  // What says whether it changed and whether the bytes are the service's: "" when the service
  // gave none in its documented form.
  std::string rev;
  std::string content_hash;
  std::string client_modified;  // "2015-05-12T15:50:38Z", UTC
  std::string server_modified;
  bool downloadable = true;
  bool deleted = false;  // a deleted entry, in a listing of changes
};

// How a field is written in JSON: a text, a text the service may not give (left out of the
// items document when empty, null in the object with every field), a flag, or a size (-1 for a
// folder or an unknown size).
enum class field_kind { text, optional_text, flag, size };

struct entry_field {
  std::string_view key;  // the member's name
  field_kind kind;
  bool in_items;  // whether the library's items document has the member
  std::string entry_info::*text;
  bool entry_info::*flag;
  int64_t entry_info::*number;
};

// In the order of the items document's members, then the fields of changes.
inline constexpr entry_field kEntryFields[] = {
    {"name", field_kind::text, true, &entry_info::name, nullptr, nullptr},
    {"path", field_kind::text, true, &entry_info::locator, nullptr, nullptr},
    {"folder", field_kind::flag, true, nullptr, &entry_info::folder, nullptr},
    {"size", field_kind::size, true, nullptr, nullptr, &entry_info::size},
    {"id", field_kind::optional_text, true, &entry_info::id, nullptr, nullptr},
    {"path_display", field_kind::optional_text, true, &entry_info::path_display, nullptr, nullptr},
    {"rev", field_kind::optional_text, false, &entry_info::rev, nullptr, nullptr},
    {"content_hash", field_kind::optional_text, false, &entry_info::content_hash, nullptr, nullptr},
    {"client_modified", field_kind::optional_text, false, &entry_info::client_modified, nullptr,
     nullptr},
    {"server_modified", field_kind::optional_text, false, &entry_info::server_modified, nullptr,
     nullptr},
    {"is_downloadable", field_kind::flag, false, nullptr, &entry_info::downloadable, nullptr},
    {"deleted", field_kind::flag, false, nullptr, &entry_info::deleted, nullptr},
};
static_assert(sizeof(kEntryFields) / sizeof(kEntryFields[0]) == 12,
              "every field of entry_info is in kEntryFields");

// Adds the entry to `array` as an object of the items document's shape; false when memory runs
// out.
bool add_entry_json(json_out &doc, yyjson_mut_val *array, const entry_info &e);

// The items document of the one entry, `{"items":[{...}]}`; "" when memory runs out.
std::string single_entry_document(const entry_info &e);

// One compact JSON object with every field of the entry, a text the service gave none of as
// null ("path" is given by the caller: the locator, or the path below the folder for ls -R);
// nullopt when memory runs out. Not yet through the output filter.
std::optional<std::string> entry_json(const entry_info &e, const std::string &path);

// The entry's row of the ls table: type, size, id and name (or the path below the folder, for
// ls -R), every text through the output filter (show()), a missing id as '-'.
std::string entry_line(const entry_info &e, const std::string &name, bool human);
inline std::string entry_line(const entry_info &e, bool human) {
  return entry_line(e, e.name, human);
}

// Seconds since the epoch of a time in the service's form "2015-05-12T15:50:38Z" (the library
// passes on no other); nullopt for "" or anything else.
std::optional<std::time_t> service_time_seconds(const std::string &utc);

// The time in the local time zone, ISO 8601 with a space: "2015-05-12 17:50:38"; "" when the
// text is not a time in the service's form.
std::string local_time_text(const std::string &utc);

// One row of ls -l: type, size, MODIFIED (blank for folders and files without a time), id and
// the name (or the path below the folder, for ls -R), ending in a newline; and its header.
std::string long_table_header();
std::string long_entry_line(const entry_info &e, const std::string &name, bool human);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_ENTRY_H
