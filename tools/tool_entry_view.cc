// The views of an entry's change fields; see tool_entry_view.h.
#include "tool_entry_view.h"

#include <yyjson.h>

#include <cstdio>

#include "text_table.h"
#include "tool_json.h"
#include "tool_render.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

// The MODIFIED column holds "2015-05-12 17:50:38".
constexpr std::size_t kModifiedWidth = 19;

// Builds the long row from the short one, so the two tables share their other columns. The header
// goes through here as well as the entries, which keeps MODIFIED above its values.
std::string long_line(std::string_view type, std::string_view size, std::string_view modified,
                      std::string_view id, std::string_view name) {
  // The short table's row, with the column put in after the size.
  std::string line = table_line(type, size, id, name);
  // Where the name and id part starts: 6 + 2 + 13 + 2 = 23 when both cells fit their widths. The
  // padded cells are measured rather than the widths added up, so the offset follows whatever
  // length pad gives. The widths and gaps have to match those of table_line, or the column lands
  // inside another one.
  const std::size_t after_size = pad(type, 6, align::left).size() + 2 +
                                 pad(size, 13, align::right).size() + 2;
  line.insert(after_size, pad(modified, kModifiedWidth, align::left) + "  ");
  return line;
}

}  // namespace

std::optional<std::time_t> service_time_seconds(const std::string &utc) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char z = 0;
  int used = 0;
  // %n stores how many characters were read and does not count as a conversion, hence 7 and not 8.
  // Together with the length test it refuses text that stops short or goes on after the Z.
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
  // timegm takes the fields as UTC; mktime would shift them by the local zone.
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

std::string long_table_header() { return long_line("TYPE", "SIZE", "MODIFIED", "ID", "NAME"); }

std::string long_entry_line(const entry_info &e, const std::string &name, bool human) {
  // An entry without an id shows "-" so that its cell is not blank.
  return long_line(e.folder ? "folder" : "file", size_cell(e.folder, e.size, human),
                   e.folder ? "" : local_time_text(e.client_modified),
                   e.id.empty() ? "-" : printable(e.id), printable(name));
}

std::optional<std::string> entry_json(const entry_info &e, const std::string &path) {
  json_out doc;
  yyjson_mut_doc *d = doc.doc();
  yyjson_mut_val *o = doc.root();
  // Texts the service gave none of are null, so that every object has every member.
  auto text_or_null = [&](const char *key, const std::string &value) {
    return value.empty() ? yyjson_mut_obj_add_null(d, o, key) : doc.add_text(o, key, value);
  };
  // The chain stops at the first member that cannot be added, and the half-built object is then
  // dropped instead of written.
  bool ok = doc.add_text(o, "name", e.name) && doc.add_text(o, "path", path) &&
            yyjson_mut_obj_add_bool(d, o, "folder", e.folder) &&
            yyjson_mut_obj_add_int(d, o, "size", e.size) && text_or_null("id", e.id) &&
            text_or_null("path_display", e.path_display) && text_or_null("rev", e.rev) &&
            text_or_null("content_hash", e.content_hash) &&
            text_or_null("client_modified", e.client_modified) &&
            text_or_null("server_modified", e.server_modified) &&
            yyjson_mut_obj_add_bool(d, o, "is_downloadable", e.downloadable) &&
            yyjson_mut_obj_add_bool(d, o, "deleted", e.deleted);
  return ok ? doc.text() : std::nullopt;
}

}  // namespace kvdbx_cli
