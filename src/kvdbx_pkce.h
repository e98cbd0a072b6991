// The client side of a login with PKCE (RFC 7636) that needs no network: base64url, the check of
// a code verifier, its S256 challenge, and the service's authorize URL written into a caller's
// buffer. Pure functions: they allocate nothing and record nothing; the caller turns their
// results into its own.
#ifndef KVDBX_PKCE_H
#define KVDBX_PKCE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// The service's page where the user allows the app; it lies on the web origin, not the API's.
inline constexpr char kAuthorizeUrl[] = "https://www.dropbox.com/oauth2/authorize";

// RFC 7636 section 4.1: a verifier has 43 to 128 characters.
inline constexpr size_t kPkceVerifierMin = 43;
inline constexpr size_t kPkceVerifierMax = 128;
// The base64url form of a 32-byte digest, without padding.
inline constexpr size_t kPkceChallengeLength = 43;

// The length of the base64url form of len bytes without padding (RFC 4648 section 5 and
// RFC 7636 appendix A): four characters per three bytes, and two or three for a last group of one
// or two bytes.
constexpr size_t kvdbx_base64url_length(size_t len) {
  return len / 3 * 4 + (len % 3 == 0 ? 0 : len % 3 + 1);
}
static_assert(kvdbx_base64url_length(32) == kPkceChallengeLength);

// Writes the base64url form of len bytes and a NUL into out. -1 when it does not fit out_size
// (out then holds "" if out_size is not 0); data may be null only when len is 0.
int kvdbx_base64url(const uint8_t *data, size_t len, char *out, size_t out_size);

// Whether a text is a code verifier: 43 to 128 characters, each of the unreserved ones
// [A-Za-z0-9-._~]. A NUL inside the view is not one of them.
bool kvdbx_pkce_verifier_valid(std::string_view verifier);

// The S256 challenge of a verifier: base64url of the SHA-256 of its characters, 43 characters
// and a NUL. -1 for a text that is not a verifier (challenge then holds "").
int kvdbx_pkce_challenge(std::string_view verifier, char challenge[kPkceChallengeLength + 1]);

enum class PkceUrlResult {
  kOk,          // buf holds the URL
  kInvalidArg,  // a missing or empty app key, a text that is not a verifier, an empty redirect
  kTooSmall,    // the URL and its NUL need more than buf_size bytes (*needed says how many)
};

// Writes the service's authorize URL for a login with PKCE into buf:
//   https://www.dropbox.com/oauth2/authorize?client_id=KEY&response_type=code
//   &code_challenge=CHALLENGE&code_challenge_method=S256&token_access_type=offline
//   [&redirect_uri=URI]
// with the app key and the redirect URI percent-encoded (everything but RFC 3986's unreserved
// characters, upper-case digits, as the request URLs have it). token_access_type=offline asks
// for a refresh token, so that the login outlives the short-lived access token.
//
// redirect_uri NULL leaves the parameter out (the service then shows the code to the user to
// copy); an empty one is refused, as is a NULL or empty app key or a verifier that
// kvdbx_pkce_verifier_valid refuses. On any result but kOk buf holds "" when buf is not null and
// buf_size is not 0. needed, when not null, receives the bytes the URL and its NUL take, on kOk
// and kTooSmall (0 on kInvalidArg). buf may be null with buf_size 0, to measure.
PkceUrlResult kvdbx_pkce_authorize_url(const char *app_key, const char *code_verifier,
                                       const char *redirect_uri, char *buf, size_t buf_size,
                                       size_t *needed);

#endif  // KVDBX_PKCE_H
