#include "text_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kvdbx_hex.h"

namespace kvdbx_cli {
namespace {

struct range {
  char32_t first;
  char32_t last;
};

// Characters that take no cell of their own: combining marks, zero-width spaces and joiners,
// variation selectors.
constexpr range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and the emoji blocks that terminals draw two cells
// wide.
constexpr range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool in(const range (&table)[N], char32_t c) {
  const range *end = table + N;
  const range *it = std::upper_bound(table, end, c,
                                     [](char32_t v, const range &r) { return v < r.first; });
  return it != table && c <= (it - 1)->last;
}

// Decodes one UTF-8 sequence at text[i]; returns its length in bytes, or 0 when the bytes there
// are not a valid sequence (overlong forms and surrogates included).
std::size_t decode(std::string_view text, std::size_t i, char32_t &out) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len;
  char32_t c;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0Fu;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0u) != 0x80u) return 0;
    c = (c << 6) | (b & 0x3Fu);
  }
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  out = c;
  return len;
}

}  // namespace

int hex_digit(char c) { return kvdbx_shared::hex_digit(c); }

std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t &out) {
  return decode(text, i, out);
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Every ASCII character takes one cell.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++width;
      ++i;
      continue;
    }
    char32_t c = 0;
    std::size_t len = decode(text, i, c);
    if (len == 0) {
      width += 1;
      i += 1;
      continue;
    }
    i += len;
    if (in(kZeroWidth, c)) continue;
    width += in(kWide, c) ? 2 : 1;
  }
  return width;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t len = decode(text, i, c);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

// What a text from outside must not bring to a terminal: control characters (C0, DEL and C1),
// the line and paragraph separators, and the characters that reorder or hide what follows them
// (the Arabic letter mark, the left-to-right and right-to-left marks, the bidirectional
// embeddings, overrides and isolates, the tag characters).
constexpr bool hidden_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0xE0000 && c <= 0xE007F);
}

void json_escape(std::string &out, char32_t c) {
  char unit[16];
  auto add = [&](unsigned u) {
    std::snprintf(unit, sizeof unit, "\\u%04x", u);
    out += unit;
  };
  if (c >= 0x10000) {
    add(0xD800 + ((c - 0x10000) >> 10));
    add(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    add(static_cast<unsigned>(c));
  }
}

}  // namespace

// Each hidden control and each byte that is not valid UTF-8 is replaced: by '?' in a text, by
// its \u escape in JSON (a byte by U+FFFD's). Runs of printable ASCII, most of any listing, are
// copied whole.
std::size_t printable_append(std::string_view text, bool json, bool final, std::string &out) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = i;
    // 8 bytes at a time while none is below 0x20 or from 0x7F on (a high bit set in either
    // word; a false alarm only where an earlier byte already rang).
    for (uint64_t x; i + 8 <= n; i += 8) {
      std::memcpy(&x, text.data() + i, 8);
      if ((((x - 0x2020202020202020ull) & ~x) | (x + 0x0101010101010101ull) | x) &
          0x8080808080808080ull)
        break;
    }
    while (i < n && static_cast<unsigned char>(text[i]) >= 0x20 &&
           static_cast<unsigned char>(text[i]) < 0x7F)
      ++i;
    out.append(text.data() + run, i - run);
    if (i == n) break;
    char32_t c = 0;
    const std::size_t len = decode(text, i, c);
    if (len == 0) {
      const auto lead = static_cast<unsigned char>(text[i]);
      // The rest of a character that the next piece may bring.
      if (!final && n - i < 4 && lead >= 0xC2 && lead <= 0xF4) break;
      if (json)
        json_escape(out, 0xFFFD);
      else
        out += '?';
      i += 1;
      continue;
    }
    if (!hidden_control(c))
      out.append(text.data() + i, len);
    else if (json)
      json_escape(out, c);
    else
      out += '?';
    i += len;
  }
  return i;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  printable_append(text, false, true, out);
  return out;
}

std::string json_printable(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  printable_append(json, true, true, out);
  return out;
}

std::string pad(std::string_view text, std::size_t width, align side) {
  const std::size_t cells = display_width(text);
  std::string out;
  if (cells < width && side == align::right) out.append(width - cells, ' ');
  out.append(text);
  if (cells < width && side == align::left) out.append(width - cells, ' ');
  return out;
}

}  // namespace kvdbx_cli
