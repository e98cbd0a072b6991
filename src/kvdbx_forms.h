// Checks of the text forms in which the service documents some members of its metadata, so that
// a text that is not of that form is dropped instead of being handed to a host that relies on
// it (to compare a hash, to parse a time, to send a rev back).
//
// Each takes a view with its length, as a decoded JSON string has it: a NUL inside the text is
// a character that no form allows, so "abc\0def" is refused rather than read as "abc".
#ifndef KVDBX_FORMS_H
#define KVDBX_FORMS_H

#include <cstddef>
#include <string_view>

// A content hash: exactly 64 lower-case hexadecimal digits.
inline constexpr size_t kContentHashLength = 64;
// The service's times: "2015-05-12T15:50:38Z", always UTC and always this long.
inline constexpr size_t kServiceTimeLength = 20;
// A rev: at least this many lower-case hexadecimal digits.
inline constexpr size_t kRevMinLength = 9;

// Whether text is exactly 64 lower-case hexadecimal digits.
bool kvdbx_form_content_hash(std::string_view text);

// Whether text is a time in the service's form, YYYY-MM-DDTHH:MM:SSZ: RFC 3339 in UTC with the
// upper-case 'T' and 'Z', whole seconds, a month of 01 to 12, a day that exists in that month
// (29 February only in a leap year of the Gregorian calendar), an hour of 00 to 23, a minute and
// a second of 00 to 59. Refused: fractional seconds, offsets ("+01:00", even "+00:00"),
// lower-case 't' or 'z', a space for the 'T', a leap second (":60"), signs and years not of four
// digits.
//
// The service writes its times in exactly this form (its format "%Y-%m-%dT%H:%M:%SZ", which it
// also demands of the times it is sent), so a host may parse them with that one format; a time
// in any other form did not come from the service as documented, and is dropped rather than
// passed on for a host's parser to misread. Its clock has no leap seconds, which are also what
// hosts' conversions (timegm, std::chrono) cope with least.
bool kvdbx_form_service_time(std::string_view text);

// Whether text is a rev: at least 9 lower-case hexadecimal digits, the service's pattern
// "[0-9a-f]+" with its minimum length. The service sets no maximum; the reply's own limit bounds
// it.
bool kvdbx_form_rev(std::string_view text);

#endif  // KVDBX_FORMS_H
