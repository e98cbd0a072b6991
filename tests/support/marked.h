// Memory that an operation writes its outputs into, filled with a mark beforehand so that
// untouched bytes show.
#ifndef KVDBX_TESTS_MARKED_H
#define KVDBX_TESTS_MARKED_H

#include <cstddef>
#include <cstring>
#include <string>

namespace kvdbx_test {

// True when each of the n bytes at p holds `mark`.
inline bool filled_with(const void *p, size_t n, unsigned char mark) {
  const auto *bytes = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; i++)
    if (bytes[i] != mark) return false;
  return true;
}

// A value whose bytes all hold a mark until an operation writes it.
template <typename T>
struct Marked {
  static constexpr unsigned char kMark = 0xAB;
  Marked() { std::memset(static_cast<void *>(&value), kMark, sizeof value); }
  bool untouched() const { return filled_with(&value, sizeof value, kMark); }
  std::string state() const { return untouched() ? "untouched" : "written"; }
  // The NUL-terminated text at the start, or "<untouched>" when no NUL was written.
  std::string text() const {
    const char *bytes = reinterpret_cast<const char *>(&value);
    if (!std::memchr(bytes, '\0', sizeof value)) return "<untouched>";
    return bytes;
  }
  T value;
};

}  // namespace kvdbx_test

#endif
