// The service's text forms: good values and hostile ones for content hashes, times and revs.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kvdbx_forms.h"

namespace {

using namespace std::string_literals;

// The text is a std::string because some cases hold NUL bytes, which a plain C string would end
// at. The what text names the case in failure messages.
struct Case {
  const char *what;
  std::string text;
  bool valid;
};

constexpr char kHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ServiceForms, ContentHash) {
  const std::string hash = kHash;
  // A content hash is exactly 64 lower-case hexadecimal digits. Most of the bad values are built
  // to be 64 bytes long, so that length alone cannot reject them: the "sha256:" prefix is 7 bytes
  // plus 57 digits, and the base64 text is 44 plus 20.
  const Case cases[] = {
      {"SHA-256 of the empty text", hash, true},
      {"every hexadecimal digit", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       true},
      {"empty", "", false},
      {"one digit short", hash.substr(1), false},
      {"one digit long", hash + "0", false},
      {"twice as long", hash + hash, false},
      {"upper case", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", false},
      {"one upper-case digit", "E" + hash.substr(1), false},
      {"not hexadecimal", "g" + hash.substr(1), false},
      {"a NUL inside", hash.substr(0, 32) + '\0' + hash.substr(33), false},
      {"a NUL after", hash.substr(1) + '\0', false},
      {"a space", hash.substr(0, 63) + " ", false},
      {"a prefix", "sha256:" + hash.substr(7), false},
      {"base64", "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU=" + std::string(20, 'a'), false},
      {"UTF-8", hash.substr(0, 62) + "\xc3\xa9", false},
  };
  // The loop uses EXPECT, so one wrong case does not hide those after it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.valid, kvdbx_form_content_hash(c.text));
  }
}

TEST(ServiceForms, ServiceTime) {
  // The one accepted shape is 20 bytes, YYYY-MM-DDTHH:MM:SSZ, with the day checked against month
  // and year: 2000 is divisible by 400 and has a 29 February, 1900 is not and has none. Second 60
  // is refused even where a real leap second occurred. Cases ending in \0 need the s suffix,
  // without which the text would stop before the NUL. The full-width digit takes three bytes and
  // keeps the total at 20; its literal is split so that the following 5 is not read as part of the
  // hex escape.
  const Case cases[] = {
      // The service's own examples and the edges of each field.
      {"the service's example", "2015-05-12T15:50:38Z", true},
      {"midnight on new year", "2000-01-01T00:00:00Z", true},
      {"the last second of a day", "1999-12-31T23:59:59Z", true},
      {"year 0000", "0000-01-01T00:00:00Z", true},
      {"year 9999", "9999-12-31T23:59:59Z", true},
      {"31 January", "2021-01-31T12:00:00Z", true},
      {"30 April", "2021-04-30T12:00:00Z", true},
      {"29 February of a leap year", "2024-02-29T12:00:00Z", true},
      {"29 February of 2000 (divisible by 400)", "2000-02-29T12:00:00Z", true},
      // Fields out of range.
      {"month 13", "2015-13-12T15:50:38Z", false},
      {"month 00", "2015-00-12T15:50:38Z", false},
      {"day 00", "2015-05-00T15:50:38Z", false},
      {"day 32", "2015-05-32T15:50:38Z", false},
      {"31 April", "2021-04-31T12:00:00Z", false},
      {"30 February", "2024-02-30T12:00:00Z", false},
      {"29 February of a common year", "2023-02-29T12:00:00Z", false},
      {"29 February of 1900 (divisible by 100)", "1900-02-29T12:00:00Z", false},
      {"hour 24", "2015-05-12T24:00:00Z", false},
      {"minute 60", "2015-05-12T15:60:38Z", false},
      {"leap second", "2016-12-31T23:59:60Z", false},
      {"second 99", "2015-05-12T15:50:99Z", false},
      // Other forms of RFC 3339 and ISO 8601 that the service does not send.
      {"fractional seconds", "2015-05-12T15:50:38.123Z", false},
      {"fractional seconds, nanoseconds", "2022-02-24T16:50:46.921728694Z", false},
      {"an offset", "2015-05-12T15:50:38+01:00", false},
      {"a zero offset", "2015-05-12T15:50:38+00:00", false},
      {"an offset without Z", "2015-05-12T15:50:38-0000", false},
      {"no zone", "2015-05-12T15:50:38", false},
      {"lower-case t", "2015-05-12t15:50:38Z", false},
      {"lower-case z", "2015-05-12T15:50:38z", false},
      {"a space for T", "2015-05-12 15:50:38Z", false},
      {"no seconds", "2015-05-12T15:50Z", false},
      {"a date only", "2015-05-12", false},
      {"basic format", "20150512T155038Z", false},
      {"a five-digit year", "12015-05-12T15:50:38Z", false},
      {"a signed year", "+2015-05-12T15:50:38Z", false},
      {"a signed month", "2015-+5-12T15:50:38Z", false},
      {"a space in a field", "2015-05- 2T15:50:38Z", false},
      {"slashes", "2015/05/12T15:50:38Z", false},
      // Hostile texts.
      {"empty", "", false},
      {"a NUL inside", "2015-05-12T15:50:38Z"s.replace(10, 1, 1, '\0'), false},
      {"a NUL after", "2015-05-12T15:50:38Z\0"s, false},
      {"a NUL for Z", "2015-05-12T15:50:38\0"s, false},
      {"text after", "2015-05-12T15:50:38Zjunk", false},
      {"text before", " 2015-05-12T15:50:38Z", false},
      {"a newline after", "2015-05-12T15:50:38Z\n", false},
      {"far too long", std::string(1000, '9'), false},
      {"a full-width digit", "\xef\xbc\x92" "5-05-12T15:50:38Z", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The whole text has to fit the form, so a valid time followed by a NUL, a newline or other
    // text is refused, not accepted for its first 20 bytes.
    EXPECT_EQ(c.valid, kvdbx_form_service_time(c.text));
  }
}

TEST(ServiceForms, Rev) {
  // A rev is at least nine lower-case hexadecimal digits: "012345678" passes and the eight digits
  // of "12345678" do not. No upper limit shows up to the 1000 digits tried. The bad characters sit
  // in texts that are long enough, so they are refused for their content and not for their length.
  const Case cases[] = {
      {"the service's example", "a1c10ce0dd78", true},
      {"shortest", "0123456789"s.substr(0, 9), true},
      {"long", std::string(1000, 'f'), true},
      {"every digit", "0123456789abcdef", true},
      {"one short", "12345678", false},
      {"empty", "", false},
      {"upper case", "A1C10CE0DD78", false},
      {"one upper-case digit", "a1c10cE0dd78", false},
      {"not hexadecimal", "a1c10ce0dd7g", false},
      {"a NUL inside", "a1c10c\0e0dd78"s, false},
      {"a NUL after", "a1c10ce0dd78\0"s, false},
      {"a prefix", "rev:a1c10ce0dd78", false},
      {"a space", "a1c10ce0 dd78", false},
      {"a hyphen", "a1c10ce0-dd78", false},
      {"UTF-8", "a1c10ce0dd\xc3\xa9", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The NUL cases have nine or more bytes in all, so a check that measured the length but
    // skipped over the NUL would wrongly accept them.
    EXPECT_EQ(c.valid, kvdbx_form_rev(c.text));
  }
}

}  // namespace
