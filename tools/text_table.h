// Plain-text tables for the command-line host: column widths measured in terminal cells, so that
// names in any script line up.
#ifndef KVDBX_TOOLS_TEXT_TABLE_H
#define KVDBX_TOOLS_TEXT_TABLE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvdbx_cli {

// Terminal cells that a UTF-8 text occupies: 2 for East Asian wide and full-width characters and
// most emoji, 0 for combining marks and zero-width characters, 1 for everything else (a byte
// that is not valid UTF-8 included). It does not depend on the locale, so every machine prints
// the same table.
std::size_t display_width(std::string_view text);

// The text with control characters (C0, DEL and C1), line separators, bidirectional controls
// and marks (U+061C, U+200E, U+200F), tag characters (U+E0000 to U+E007F) and bytes that are
// not valid UTF-8 replaced by '?', so that a name cannot move the cursor, write to the
// terminal's clipboard, break a line of the table or reorder what follows it.
std::string printable(std::string_view text);

// The same filter for a JSON text: each of those characters inside it becomes its \u escape
// (an invalid byte becomes \ufffd), so the document reads back as the same data, and
// terminal-safe.
std::string json_printable(std::string_view json);

// printable() (or with `json` json_printable()) of text, appended to out, for a text given in
// pieces: gives how many bytes of text were taken. Unless `final`, a character that the end of
// text may have cut (its last 3 bytes at most) is left for the next piece.
std::size_t printable_append(std::string_view text, bool json, bool final, std::string &out);

// Decodes the UTF-8 character at text[i] into out: its length in bytes, or 0 when the bytes
// there are not a valid sequence (overlong forms and surrogates included).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t &out);

// The value of a hexadecimal digit of either case, -1 for any other character.
int hex_digit(char c);

// Whether the text is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);

enum class align { left, right };

// The text padded with spaces to `width` terminal cells, on the right (align::left) or on the
// left (align::right); a text as wide or wider is returned as it is.
std::string pad(std::string_view text, std::size_t width, align side);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TEXT_TABLE_H
