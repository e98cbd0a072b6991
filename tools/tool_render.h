// How the command-line host shows sizes, waits and entries: the one human-readable size
// formatter (ls -h and the download's progress bar), the seconds of a wait, and the table's
// columns (tool_entry writes an entry's row into them).
#ifndef KVDBX_TOOLS_TOOL_RENDER_H
#define KVDBX_TOOLS_TOOL_RENDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvdbx_cli {

// "512 B" below 1 KiB, else the size in the largest binary unit (KiB to EiB) that keeps it at
// 1.0 or more, with one decimal, rounded: 1048575 bytes is "1.0 MiB", never "1024.0 KiB".
std::string human_size(uint64_t bytes);

// The size column: "-" for a folder or an unknown (negative) size; bytes, or with `human`
// human_size.
std::string size_cell(bool folder, int64_t size, bool human);

// A wait as announced: "2 s", "1.1 s".
std::string seconds_text(double seconds);

// One row of the ls table: type, size, id and name in fixed-width columns, the name last and
// unpadded, ending in a newline; with `modified`, ls -l's MODIFIED column after the size.
std::string table_line(std::string_view type, std::string_view size, std::string_view id,
                       std::string_view name,
                       std::optional<std::string_view> modified = std::nullopt);
// The table's header row.
std::string table_header();

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_RENDER_H
