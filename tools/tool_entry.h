// One file or folder as the command-line host holds it, with the fields (and JSON keys) of the
// library's entry: the JSON object of ls --json on a file, the one object per entry of
// stat --json, ls -l/-R --json, search --json and shared --json, the table rows of ls and ls -l,
// and the lines of stat are all written from this record and the field table that tool_entry.cc
// makes from the library's, so that none of them can drop a field the others show.
#ifndef KVDBX_TOOLS_TOOL_ENTRY_H
#define KVDBX_TOOLS_TOOL_ENTRY_H

#include <yyjson.h>

#include "kvdbx.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kvdbx_cli {

class json_out;

// The entry as the tool holds it: one member for each field of the library's entry, whose keys,
// kinds and order are the shared list's (src/shared/kvdbx_entry_keys.h).
struct entry_info {
  std::string name;
  std::string locator;       // the "id:" reference, or the path, that the requests accept
                             // (stat gives the path as asked; a listing's entry its id, else
                             // its display path)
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
  // What only the entries of a listing of what others shared carry; "" for any other.
  std::string preview_url;
  std::string owner;
  std::string access_type;
};

// The key of the path below the folder that ls -R names each entry by: the tool's own, since
// the library's entries know nothing of the folder a listing was asked for.
inline constexpr std::string_view kRelativePathKey = "relative_path";

// Makes `e` the entry of the library's record (every text of it copied): every field, or
// without `all` those the rows of ls and ls -R show (name, folder flag, size, id, display path)
// and the others as a new entry_info has them. An entry_info filled again for each row of a
// listing keeps its texts' memory, so that a row allocates none of them again.
void fill_entry(entry_info &e, const kvdbx_entry_record &r, bool all = true);
inline entry_info entry_of(const kvdbx_entry_record &r, bool all = true) {
  entry_info e;
  fill_entry(e, r, all);
  return e;
}

// Adds the entry to `array` as an object of the items document's shape; false when memory runs
// out.
bool add_entry_json(json_out &doc, yyjson_mut_val *array, const entry_info &e);

// The items document of the one entry, `{"items":[{...}]}`; "" when memory runs out.
std::string single_entry_document(const entry_info &e);

// One compact JSON object with every field of the entry under the library's keys, a text the
// service gave none of as null, then for ls -R the path below the folder (kRelativePathKey)
// when `relative_path` is given; nullopt when memory runs out. Not yet through the output
// filter.
std::optional<std::string> entry_json(const entry_info &e,
                                      const std::optional<std::string> &relative_path = {});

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
