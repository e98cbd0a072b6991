// The service's text forms: content hashes, times and revs.
#include "kvdbx_forms.h"

namespace {

constexpr bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One lookup a character: a listing checks a 64-digit content hash and a rev for every file.
constexpr auto kLowerHex = [] {
  struct Table {
    bool of[256] = {};
  } t;
  for (int c = 0; c < 256; c++) t.of[c] = is_lower_hex(static_cast<char>(c));
  return t;
}();

constexpr bool all_lower_hex(std::string_view text) {
  bool all = true;
  for (char c : text) all &= kLowerHex.of[static_cast<unsigned char>(c)];
  return all;
}

// The number written by `width` digits at `at`, or -1 when one of them is not a digit.
constexpr int digits_at(std::string_view text, size_t at, size_t width) {
  int value = 0;
  for (size_t i = at; i < at + width; i++) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

constexpr bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int days_in_month(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool kvdbx_form_content_hash(std::string_view text) {
  return text.size() == kContentHashLength && all_lower_hex(text);
}

bool kvdbx_form_service_time(std::string_view text) {
  // 0123456789012345678 9
  // YYYY-MM-DDTHH:MM:SS Z
  if (text.size() != kServiceTimeLength) return false;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2);
  const int hour = digits_at(text, 11, 2);
  const int minute = digits_at(text, 14, 2);
  const int second = digits_at(text, 17, 2);
  if (year < 0 || month < 1 || month > 12) return false;
  if (day < 1 || day > days_in_month(year, month)) return false;
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

bool kvdbx_form_rev(std::string_view text) {
  return text.size() >= kRevMinLength && all_lower_hex(text);
}
