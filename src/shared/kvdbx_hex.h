// Hexadecimal digits, one rule for the library and the tool (both build from src/shared/). Header
// only: the library's copy is inline and hidden, so nothing of it is exported.
#ifndef KVDBX_SHARED_HEX_H
#define KVDBX_SHARED_HEX_H

namespace kvdbx_shared {

// The value of a hexadecimal digit in either case, or -1.
constexpr int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace kvdbx_shared

#endif  // KVDBX_SHARED_HEX_H
