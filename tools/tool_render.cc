// Rendering of sizes, waits and table rows; see tool_render.h.
#include "tool_render.h"

#include <cmath>
#include <cstdio>

#include "text_table.h"

namespace kvdbx_cli {

std::string human_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char *kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // 1023.95 and more would print as 1024.0: that is the next unit's 1.0.
  while (value >= 1023.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string size_cell(bool folder, int64_t size, bool human) {
  if (folder || size < 0) return "-";
  return human ? human_size(static_cast<uint64_t>(size)) : std::to_string(size);
}

std::string seconds_text(double seconds) {
  char text[32];
  if (seconds == std::floor(seconds))
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  else
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// Column widths: wide enough for sizes in bytes below 10 TB and the service's ids (a longer cell
// pushes the rest of its own line only); the name is last and unpadded.
constexpr std::size_t kTypeWidth = 6;
constexpr std::size_t kSizeWidth = 13;
constexpr std::size_t kIdWidth = 25;
// ls -l's MODIFIED column holds "2015-05-12 17:50:38".
constexpr std::size_t kModifiedWidth = 19;

namespace {

// Appends the cell padded to `width` terminal cells, then the two spaces between columns.
void add_cell(std::string &line, std::string_view text, std::size_t width, align side) {
  const std::size_t cells = display_width(text);
  const std::size_t fill = cells < width ? width - cells : 0;
  if (side == align::right) line.append(fill, ' ');
  line.append(text);
  if (side == align::left) line.append(fill, ' ');
  line.append("  ");
}

}  // namespace

std::string table_line(std::string_view type, std::string_view size, std::string_view id,
                       std::string_view name, std::optional<std::string_view> modified) {
  std::string line;
  line.reserve(kTypeWidth + kSizeWidth + kIdWidth + kModifiedWidth + 8 + name.size() + 1);
  add_cell(line, type, kTypeWidth, align::left);
  add_cell(line, size, kSizeWidth, align::right);
  if (modified) add_cell(line, *modified, kModifiedWidth, align::left);
  add_cell(line, id, kIdWidth, align::left);
  line.append(name);
  line += '\n';
  return line;
}

std::string table_header() { return table_line("TYPE", "SIZE", "ID", "NAME"); }

}  // namespace kvdbx_cli
