// How the command-line host shows what says whether an entry changed: the MODIFIED column of
// ls -l (the file's time in the local time zone), the fields of stat, and the one JSON object
// per entry of stat --json and ls -l --json, with every field.
#ifndef KVDBX_TOOLS_TOOL_ENTRY_VIEW_H
#define KVDBX_TOOLS_TOOL_ENTRY_VIEW_H

#include <ctime>
#include <optional>
#include <string>

namespace kvdbx_cli {

struct entry_info;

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

// One compact JSON object with every field of the entry ("path" is given by the caller: the
// locator, or the path below the folder for ls -R); nullopt when it cannot be written.
std::optional<std::string> entry_json(const entry_info &e, const std::string &path);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_ENTRY_VIEW_H
