// PKCE's pieces: base64url against RFC 4648's vectors, the verifier's alphabet and length, the
// S256 challenge of RFC 7636 appendix B, and the authorize URL written into a bounded buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kvdbx_pkce.h"
#include "kvdbx_sha256.h"

namespace {

using namespace std::string_literals;

// RFC 7636 appendix B: the verifier is the base64url form of these 32 octets, and its challenge
// the base64url form of the verifier's SHA-256, which the appendix also gives as octets.
constexpr uint8_t kRfcVerifierOctets[32] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                            125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                            191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
constexpr uint8_t kRfcChallengeOctets[32] = {19,  211, 30,  150, 26,  26,  216, 236, 47,  22,  177,
                                             12,  76,  152, 46,  8,   118, 168, 120, 173, 109, 241,
                                             68,  86,  110, 225, 137, 74,  203, 112, 249, 195};
// 32 octets make 43 characters without padding: ten groups of three give 40, and the two octets
// left over give 3. That is also the shortest verifier accepted, so this one string serves both as
// an encoder vector and as a valid verifier in the tests below.
constexpr char kRfcVerifier[] = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr char kRfcChallenge[] = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Encodes through a buffer of exactly the predicted length plus one for the NUL, so a length
// function that answers too low shows up as a refusal. "<refused>" can't be mistaken for output,
// since '<' is outside the base64url alphabet.
std::string base64url(const std::string &bytes) {
  // Filled with 'x' so that the terminator must come from the encoder and not from zeroed memory.
  std::vector<char> out(kvdbx_base64url_length(bytes.size()) + 1, 'x');
  if (kvdbx_base64url(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out.data(),
                      out.size()) != 0) {
    return "<refused>";
  }
  return out.data();
}

// The row lengths cover all three remainders modulo 3: a lone last byte gives 2 characters, two
// give 3, and a full group gives 4. For "f", 0x66 splits into 011001 and 10 padded to 100000,
// which are 25 and 32, so "Zg".
TEST(Base64Url, RfcVectorsWithoutPadding) {
  struct Case {
    // A std::string carries its own length, so the row holding a single NUL has size 1. Built from
    // a plain literal it would be empty, and the case would repeat the first row.
    std::string bytes;
    const char *text;
  };
  // In "\xfb\xff" the bits group as 111110, 111111 and 1111 padded to 111100, that is 62, 63 and
  // 60, hence '-', '_' and '8'.
  const Case cases[] = {
      // RFC 4648 section 10, padding left off as RFC 7636 appendix A does.
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      // The two characters in which base64url differs from base64 ('+' and '/'), and a NUL.
      {"\xfb\xff"s, "-_8"},
      {"\xff\xff\xfe"s, "___-"},
      {"\0"s, "AA"},
      {std::string(reinterpret_cast<const char *>(kRfcVerifierOctets), 32), kRfcVerifier},
      {std::string(reinterpret_cast<const char *>(kRfcChallengeOctets), 32), kRfcChallenge},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::strlen(c.text), kvdbx_base64url_length(c.bytes.size()));
    EXPECT_EQ(c.text, base64url(c.bytes));
  }
  // All 256 byte values, against Python's base64.urlsafe_b64encode with its padding removed.
  std::string all;
  // 256 bytes are 85 full groups and one byte over, so the text has 340 + 2 = 342 characters. The
  // last byte, 0xff, gives the closing "_w".
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  EXPECT_EQ(
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-P0BBQkNE"
      "RUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn-AgYKDhIWGh4iJ"
      "iouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq-wsbKztLW2t7i5uru8vb6_wMHCw8TFxsfIycrLzM3O"
      "z9DR0tPU1dbX2Nna29zd3t_g4eLj5OXm5-jp6uvs7e7v8PHy8_T19vf4-fr7_P3-_w",
      base64url(all));
}

// A refused call must still leave an empty string when there is room for one, so a caller that
// ignores the result doesn't read stale bytes.
TEST(Base64Url, RefusesAnOutputWithoutRoomForTheNul) {
  const uint8_t bytes[] = {'f', 'o', 'o'};
  char out[5];
  std::memset(out, 'x', sizeof out);
  // The array has five bytes but the call is told four, which leaves out[4] as a guard against a
  // write past the stated size.
  EXPECT_EQ(-1, kvdbx_base64url(bytes, 3, out, 4));  // "Zm9v" needs 5 bytes with its NUL
  EXPECT_EQ('\0', out[0]);
  EXPECT_EQ('x', out[4]);
  // With size 0 there is no room even for the empty string, so the call has to fail without
  // writing through the null pointer.
  EXPECT_EQ(-1, kvdbx_base64url(bytes, 3, nullptr, 0));
  EXPECT_EQ(0, kvdbx_base64url(bytes, 3, out, 5));
  EXPECT_STREQ("Zm9v", out);
  // Null input is accepted with length 0, and one byte is then enough because the output is only
  // the NUL.
  EXPECT_EQ(0, kvdbx_base64url(nullptr, 0, out, 1));
  EXPECT_STREQ("", out);
}

TEST(PkceVerifier, LengthAndAlphabet) {
  const std::string unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  struct Case {
    const char *what;
    std::string verifier;
    bool valid;
  };
  // Each row with a forbidden character is 43 bytes long, for example 41 + 2 for UTF-8 and 40 + 3
  // for "%7E". The length is therefore valid, and only the alphabet check can reject it. Keep that
  // total when adding a row. The full alphabet is 66 characters, inside the 43 to 128 range.
  const Case cases[] = {
      {"RFC 7636 appendix B", kRfcVerifier, true},
      {"shortest", std::string(43, 'a'), true},
      {"one short", std::string(42, 'a'), false},
      {"longest", std::string(128, '~'), true},
      {"one long", std::string(129, 'a'), false},
      {"empty", "", false},
      {"every unreserved character", unreserved, true},
      {"a space", std::string(42, 'a') + " ", false},
      {"a plus", "+" + std::string(42, 'a'), false},
      {"a slash", std::string(20, 'a') + "/" + std::string(22, 'a'), false},
      {"padding", std::string(42, 'a') + "=", false},
      {"percent-encoded", std::string(40, 'a') + "%7E", false},
      {"a NUL inside", std::string(21, 'a') + '\0' + std::string(21, 'a'), false},
      {"UTF-8", std::string(41, 'a') + "\xc3\xa9", false},
      {"a control character", std::string(42, 'a') + "\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.valid, kvdbx_pkce_verifier_valid(c.verifier));
  }
}

// The hash is checked before the encoded challenge, so a failure shows which of the two stages
// broke. The input to SHA-256 is the verifier's 43 ASCII characters, not the 32 octets they
// encode.
TEST(PkceChallenge, S256OfRfc7636AppendixB) {
  uint8_t digest[kSha256DigestSize];
  kvdbx_sha256_digest(kRfcVerifier, std::strlen(kRfcVerifier), digest);
  EXPECT_EQ(0, std::memcmp(kRfcChallengeOctets, digest, sizeof digest));

  char challenge[kPkceChallengeLength + 1];
  // ASSERT stops the test here on failure, because the array was never initialised and the next
  // line reads it as a string.
  ASSERT_EQ(0, kvdbx_pkce_challenge(kRfcVerifier, challenge));
  EXPECT_STREQ(kRfcChallenge, challenge);
}

TEST(PkceChallenge, OfTheLengthLimitsAndRefused) {
  struct Case {
    std::string verifier;
    int rc;
    const char *challenge;  // from Python: base64url(sha256(verifier)) without padding
  };
  // The accepted rows sit on both limits, 43 and 4 + 124 = 128 characters. The refused ones are
  // one character outside each limit, and one of valid length with a bad character.
  const Case cases[] = {
      {std::string(43, 'A'), 0, "DwBzhbb51LfusnSGBa_hqYSgo7-j8BTQnip4TOnlzRo"},
      {"~._-" + std::string(124, 'z'), 0, "Oz3zrOV0iarFzXPgw6dXct9-PJBqvyl1BRUfFMYWpvk"},
      {std::string(42, 'A'), -1, ""},
      {std::string(129, 'A'), -1, ""},
      {std::string(42, 'A') + "+", -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verifier);
    char challenge[kPkceChallengeLength + 1];
    // With this fill, the empty string expected after a refusal can only come from the call
    // itself.
    std::memset(challenge, 'x', sizeof challenge);
    EXPECT_EQ(c.rc, kvdbx_pkce_challenge(c.verifier, challenge));
    EXPECT_STREQ(c.challenge, challenge);
  }
}

constexpr char kUrlPrefix[] =
    "https://www.dropbox.com/oauth2/authorize?client_id=";
// The challenge is fixed text, so an expected URL made from these pieces holds only for
// kRfcVerifier. The encoded app key goes before this piece and the optional redirect_uri after it;
// the tests compare whole strings, so parameter order matters.
constexpr char kUrlMiddle[] =
    "&response_type=code&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
    "&code_challenge_method=S256&token_access_type=offline";

struct Built {
  PkceUrlResult result;
  std::string text;
  size_t needed;
};

// Runs one URL build and checks the buffer rules on every call: nothing written past buf_size, and
// a NUL within it whenever the size isn't 0. The tests that use it need only compare the returned
// values.
Built build(const char *app_key, const char *verifier, const char *redirect_uri,
            size_t buf_size = 4096) {
  std::vector<char> buf(buf_size + 1, '#');  // one guard byte past the size given
  // An arbitrary non-zero start value, so a needed of 0 after invalid arguments proves that the
  // call stored it.
  size_t needed = 12345;
  const PkceUrlResult result = kvdbx_pkce_authorize_url(app_key, verifier, redirect_uri,
                                                        buf.data(), buf_size, &needed);
  EXPECT_EQ('#', buf[buf_size]) << "wrote past buf_size";
  if (buf_size > 0) {
    EXPECT_NE(nullptr, std::memchr(buf.data(), '\0', buf_size)) << "left unterminated";
  }
  return {result, buf_size > 0 ? std::string(buf.data()) : "<none>", needed};
}

TEST(PkceAuthorizeUrl, ParametersAndEncoding) {
  struct Case {
    const char *what;
    const char *app_key;
    const char *redirect_uri;
    std::string url;
  };
  // Encoding works byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9, and a space becomes %20,
  // not '+'. An '&' or '=' in the key becomes %26 or %3D, so it can't start a second
  // code_challenge parameter.
  const Case cases[] = {
      {"no redirect URI", "k3y0abc", nullptr,
       std::string(kUrlPrefix) + "k3y0abc" + kUrlMiddle},
      {"a loopback redirect URI", "k3y0abc", "http://127.0.0.1:53682/cb?x=1&y",
       std::string(kUrlPrefix) + "k3y0abc" + kUrlMiddle +
           "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fcb%3Fx%3D1%26y"},
      // Everything but the unreserved characters, with upper-case digits (Python's
      // urllib.parse.quote with safe="-._~" gives the same).
      {"an app key that needs encoding", "abc 1+2/\xc3\xa9~._-", nullptr,
       std::string(kUrlPrefix) + "abc%201%2B2%2F%C3%A9~._-" + kUrlMiddle},
      {"parameters inside the key stay inside it", "k&code_challenge=evil#", "x y",
       std::string(kUrlPrefix) + "k%26code_challenge%3Devil%23" + kUrlMiddle +
           "&redirect_uri=x%20y"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Built b = build(c.app_key, kRfcVerifier, c.redirect_uri);
    EXPECT_EQ(PkceUrlResult::kOk, b.result);
    EXPECT_EQ(c.url, b.text);
    // On success too, needed counts the NUL.
    EXPECT_EQ(c.url.size() + 1, b.needed);
  }
}

TEST(PkceAuthorizeUrl, InvalidArgumentsAreToldFromASmallBuffer) {
  // These strings are named because the table keeps only their c_str() pointers, which would
  // dangle if they came from temporaries.
  const std::string long_verifier(129, 'a');
  const std::string verifier_128(128, 'a');
  struct Case {
    const char *what;
    const char *app_key;
    const char *verifier;
    const char *redirect_uri;
    PkceUrlResult result;
  };
  const Case cases[] = {
      {"null app key", nullptr, kRfcVerifier, nullptr, PkceUrlResult::kInvalidArg},
      {"empty app key", "", kRfcVerifier, nullptr, PkceUrlResult::kInvalidArg},
      {"null verifier", "key", nullptr, nullptr, PkceUrlResult::kInvalidArg},
      {"short verifier", "key", "abc", nullptr, PkceUrlResult::kInvalidArg},
      {"long verifier", "key", long_verifier.c_str(), nullptr, PkceUrlResult::kInvalidArg},
      {"verifier with a space", "key", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjX ", nullptr,
       PkceUrlResult::kInvalidArg},
      {"empty redirect URI", "key", kRfcVerifier, "", PkceUrlResult::kInvalidArg},
      {"longest verifier", "key", verifier_128.c_str(), nullptr, PkceUrlResult::kOk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A buffer too small for any URL: invalid arguments are still told apart from it.
    const Built small = build(c.app_key, c.verifier, c.redirect_uri, 8);
    // A row's result is the one for a large buffer. With 8 bytes a valid row turns into kTooSmall,
    // while an invalid one keeps kInvalidArg, so arguments are judged before size.
    const PkceUrlResult expected_small =
        c.result == PkceUrlResult::kOk ? PkceUrlResult::kTooSmall : c.result;
    EXPECT_EQ(expected_small, small.result);
    EXPECT_EQ("", small.text);
    const Built big = build(c.app_key, c.verifier, c.redirect_uri);
    EXPECT_EQ(c.result, big.result);
    if (c.result == PkceUrlResult::kOk) {
      // The size reported by the failed attempt is exactly what the successful one uses, so a
      // caller can measure, allocate and call again.
      EXPECT_EQ(big.text.size() + 1, small.needed);
    } else {
      EXPECT_EQ(0u, small.needed);
      EXPECT_EQ("", big.text);
      EXPECT_EQ(0u, big.needed);
    }
  }
}

// The URL fits exactly when the buffer has room for it and its NUL; one byte less is too small,
// and says how much is needed. A null buffer of size 0 measures.
TEST(PkceAuthorizeUrl, BufferSizeAtTheEdge) {
  const std::string want = std::string(kUrlPrefix) + "key" + kUrlMiddle + "&redirect_uri=a%2Fb";
  size_t needed = 0;
  EXPECT_EQ(PkceUrlResult::kTooSmall,
            kvdbx_pkce_authorize_url("key", kRfcVerifier, "a/b", nullptr, 0, &needed));
  EXPECT_EQ(want.size() + 1, needed);
  // A null buffer with a non-zero size must not be written to; 100 bytes is also shorter than this
  // URL.
  EXPECT_EQ(PkceUrlResult::kTooSmall,
            kvdbx_pkce_authorize_url("key", kRfcVerifier, "a/b", nullptr, 100, &needed));
  EXPECT_EQ(want.size() + 1, needed);

  // Size 1 holds only the NUL of an empty string, and want.size() holds every character but not
  // the NUL. The braces in size_t{1} give the list one element type, which its deduction needs.
  for (size_t size : {size_t{1}, want.size() - 1, want.size()}) {
    SCOPED_TRACE(size);
    const Built b = build("key", kRfcVerifier, "a/b", size);
    EXPECT_EQ(PkceUrlResult::kTooSmall, b.result);
    // Too small a buffer yields an empty string, never a truncated URL that could pass for a whole
    // one.
    EXPECT_EQ("", b.text);
    EXPECT_EQ(want.size() + 1, b.needed);
  }
  const Built exact = build("key", kRfcVerifier, "a/b", want.size() + 1);
  EXPECT_EQ(PkceUrlResult::kOk, exact.result);
  EXPECT_EQ(want, exact.text);

  // needed may be null; a buffer of size 0 is not touched.
  char untouched = '#';
  EXPECT_EQ(PkceUrlResult::kTooSmall,
            kvdbx_pkce_authorize_url("key", kRfcVerifier, nullptr, &untouched, 0, nullptr));
  EXPECT_EQ('#', untouched);
  // Invalid arguments take precedence over size even when there is no room at all and nowhere to
  // report the length.
  EXPECT_EQ(PkceUrlResult::kInvalidArg,
            kvdbx_pkce_authorize_url(nullptr, kRfcVerifier, nullptr, &untouched, 0, nullptr));
  EXPECT_EQ('#', untouched);
}

}  // namespace
