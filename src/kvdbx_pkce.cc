// PKCE's pieces: base64url without padding, the verifier's alphabet and length, the S256
// challenge, and the authorize URL written into a bounded buffer.
#include "kvdbx_pkce.h"

#include "kvdbx_sha256.h"

namespace {

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(sizeof kBase64Url == 65);

// RFC 3986's unreserved characters, which are also exactly RFC 7636's verifier alphabet.
constexpr bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Appends to a caller's buffer without ever writing past it, and counts every byte it was asked
// for, so that a buffer too small learns the size it needs.
class BoundedText {
 public:
  BoundedText(char *buf, size_t size) : buf_(buf), size_(size) {}

  void put(char c) {
    if (length_ + 1 < size_) buf_[length_] = c;
    length_++;
  }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  // Percent-encodes everything but the unreserved characters, with upper-case digits.
  void put_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_unreserved(c)) {
        put(ch);
      } else {
        put('%');
        put(kHex[c >> 4]);
        put(kHex[c & 15]);
      }
    }
  }
  // The bytes the text and its NUL take.
  size_t needed() const { return length_ + 1; }
  // Terminates the text when it fits; else leaves "" in a buffer that has room for that.
  bool finish() {
    if (length_ < size_) {
      buf_[length_] = '\0';
      return true;
    }
    if (size_ > 0) buf_[0] = '\0';
    return false;
  }

 private:
  char *buf_;
  size_t size_;
  size_t length_ = 0;
};

}  // namespace

int kvdbx_base64url(const uint8_t *data, size_t len, char *out, size_t out_size) {
  const size_t length = kvdbx_base64url_length(len);
  if (out_size <= length) {
    if (out != nullptr && out_size > 0) out[0] = '\0';
    return -1;
  }
  char *w = out;
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *w++ = kBase64Url[(group >> 18) & 63];
    *w++ = kBase64Url[(group >> 12) & 63];
    *w++ = kBase64Url[(group >> 6) & 63];
    *w++ = kBase64Url[group & 63];
  }
  if (len - i == 1) {
    const uint32_t group = uint32_t{data[i]} << 16;
    *w++ = kBase64Url[(group >> 18) & 63];
    *w++ = kBase64Url[(group >> 12) & 63];
  } else if (len - i == 2) {
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    *w++ = kBase64Url[(group >> 18) & 63];
    *w++ = kBase64Url[(group >> 12) & 63];
    *w++ = kBase64Url[(group >> 6) & 63];
  }
  *w = '\0';
  return 0;
}

bool kvdbx_pkce_verifier_valid(std::string_view verifier) {
  if (verifier.size() < kPkceVerifierMin || verifier.size() > kPkceVerifierMax) return false;
  for (char c : verifier) {
    if (!is_unreserved(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int kvdbx_pkce_challenge(std::string_view verifier, char challenge[kPkceChallengeLength + 1]) {
  if (!kvdbx_pkce_verifier_valid(verifier)) {
    challenge[0] = '\0';
    return -1;
  }
  uint8_t digest[kSha256DigestSize];
  kvdbx_sha256_digest(verifier.data(), verifier.size(), digest);
  return kvdbx_base64url(digest, sizeof digest, challenge, kPkceChallengeLength + 1);
}

PkceUrlResult kvdbx_pkce_authorize_url(const char *app_key, const char *code_verifier,
                                       const char *redirect_uri, char *buf, size_t buf_size,
                                       size_t *needed) {
  if (needed != nullptr) *needed = 0;
  if (buf == nullptr) buf_size = 0;
  BoundedText url(buf, buf_size);
  char challenge[kPkceChallengeLength + 1];
  // A verifier longer than the longest allowed is refused without reading all of it.
  size_t verifier_length = 0;
  if (code_verifier != nullptr) {
    while (verifier_length <= kPkceVerifierMax && code_verifier[verifier_length] != '\0') {
      verifier_length++;
    }
  }
  if (app_key == nullptr || app_key[0] == '\0' || code_verifier == nullptr ||
      (redirect_uri != nullptr && redirect_uri[0] == '\0') ||
      kvdbx_pkce_challenge(std::string_view(code_verifier, verifier_length), challenge) != 0) {
    url.finish();
    return PkceUrlResult::kInvalidArg;
  }
  url.put(kAuthorizeUrl);
  url.put("?client_id=");
  url.put_encoded(app_key);
  url.put("&response_type=code&code_challenge=");
  url.put(challenge);
  url.put("&code_challenge_method=S256&token_access_type=offline");
  if (redirect_uri != nullptr) {
    url.put("&redirect_uri=");
    url.put_encoded(redirect_uri);
  }
  if (needed != nullptr) *needed = url.needed();
  return url.finish() ? PkceUrlResult::kOk : PkceUrlResult::kTooSmall;
}
