// Percent decoding of a query or form, one rule for the library and the tool (both build from
// src/shared/, the kvdbx_shared target). Header only: the library's copy is inline and hidden.
#ifndef KVDBX_SHARED_PERCENT_H
#define KVDBX_SHARED_PERCENT_H

#include <cstddef>
#include <string_view>

#include "kvdbx_hex.h"

namespace kvdbx_shared {

// One percent-decoding of `in` into `out` (room for in.size() bytes): %XX in either case, '+'
// as a space; a '%' that no two hexadecimal digits follow stays as it is. The decoded length.
inline std::size_t percent_decode(std::string_view in, char *out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < in.size(); i++) {
    char ch = in[i];
    if (ch == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 &&
        hex_digit(in[i + 2]) >= 0) {
      ch = static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2]));
      i += 2;
    } else if (ch == '+') {
      ch = ' ';
    }
    out[n++] = ch;
  }
  return n;
}

}  // namespace kvdbx_shared

#endif  // KVDBX_SHARED_PERCENT_H
