// Operations of the account and its credentials: the current account's name and e-mail
// address, the revocation of the credentials, the credentials handed back to the host as a
// settings document, and the setters that replace them. Each gives 0 on success, -1 with the
// failure recorded (the faces turn it into their results with kvdbx_result); none records "ok".
#ifndef KVDBX_OPS_ACCOUNT_H
#define KVDBX_OPS_ACCOUNT_H

#include <cstdint>

#include "kvdbx_client_record.h"

// The account's display name and e-mail address, each copied with its NUL into its buffer (a
// size of 0 asks for nothing); both buffers are "" until success and after any failure. A text
// that does not fit is "buffer too small for the account's name or e-mail" (KVDBX_INVALID_ARG),
// a reply that is not an object or holds a NUL in either text KVDBX_PROTOCOL.
int kvdbx_op_account(kvdbx_client *c, char *name_buf, uint64_t name_size, char *email_buf,
                     uint64_t email_size);
// Revokes the access token (and with it the refresh token): a missing one is "no access_token"
// (KVDBX_AUTH, nothing sent). On success both are let go of, the lifetime forgotten and the
// credentials' serial raised.
int kvdbx_op_revoke(kvdbx_client *c);
// The credentials as a settings document ("access_token", "refresh_token", "app_key",
// "expires_in", each only when held), copied with its NUL into buf, which is "" after any
// failure: a text that is not UTF-8 is KVDBX_BAD_CONFIG, a buffer too small (or none)
// KVDBX_INVALID_ARG with the size it needs in the message.
int kvdbx_op_credentials(kvdbx_client *c, char *buf, uint64_t buf_size);
// Replaces the access token (null clears it), or the refresh token and app key; the replaced
// credential is remembered so that no echo of it passes into a message. A client left with
// neither token forgets every remembered credential. A copy that memory cannot hold clears the
// value, as null does.
void kvdbx_op_set_token(kvdbx_client *c, const char *token);
void kvdbx_op_set_refresh(kvdbx_client *c, const char *refresh_token, const char *app_key);

#endif  // KVDBX_OPS_ACCOUNT_H
