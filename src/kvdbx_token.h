// The token endpoint's requests: the refresh of a rejected access token, and the reply of any
// token request (a refresh, a login's exchange) taken into the client's credentials.
#ifndef KVDBX_TOKEN_H
#define KVDBX_TOKEN_H

#include <cstddef>

#include "kvdbx_client_record.h"

// 0 when a new access token is stored; -1 otherwise, recording nothing when no refresh could be
// attempted (absent or empty credentials, or a form body that would not fit).
int kvdbx_try_refresh(kvdbx_client *c);
// The refresh form: kRefreshFormStart, the percent-encoded refresh token, kRefreshFormKey and
// the percent-encoded app key, of at most kMaxRefreshForm bytes.
inline constexpr char kRefreshFormStart[] = "grant_type=refresh_token&refresh_token=";
inline constexpr char kRefreshFormKey[] = "&client_id=";
inline constexpr size_t kMaxRefreshForm = 4095;
// Whether a refresh form of this refresh token and app key fits kMaxRefreshForm.
bool kvdbx_refresh_form_fits(const char *refresh_token, const char *app_key);

// The request a token-endpoint reply answers, which words its errors.
enum class TokenGrant { kRefresh, kLogin };
// Posts a form to the token endpoint and takes its reply: 0 with the new access token stored
// (and the refresh token and lifetime the reply gives; for a login also the app key); -1 with
// the service's failure recorded: 429 and 5xx as the service's (rate limited with its hint, or
// transport), "invalid_grant" as KVDBX_AUTH_EXPIRED, any other refusal as KVDBX_AUTH, with the
// reply's "error_description" as the summary. Nothing is stored on -1.
int kvdbx_token_request(kvdbx_client *c, const char *form, TokenGrant grant,
                        const char *app_key = nullptr);

#endif  // KVDBX_TOKEN_H
