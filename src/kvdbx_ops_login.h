// Operations of a login with PKCE: the authorize URL the user opens, and the exchange of the
// code the service gives back for the client's credentials. Each gives 0 on success, -1 with
// the failure recorded; neither records "ok".
#ifndef KVDBX_OPS_LOGIN_H
#define KVDBX_OPS_LOGIN_H

#include <cstdint>

#include "kvdbx_client_record.h"

// The authorize URL of a login, copied with its NUL into buf ("" after a refusal of the
// arguments). Refused with KVDBX_INVALID_ARG: no app key, a code verifier that is not 43 to 128
// of the unreserved characters, an empty redirect URI, a buffer too small (the size it needs in
// the message).
int kvdbx_op_auth_url(kvdbx_client *c, const char *app_key, const char *code_verifier,
                      const char *redirect_uri, char *buf, uint64_t buf_size);
// Exchanges a login's code for credentials at the token endpoint, with the arguments of
// kvdbx_op_auth_url (and the code, not empty: "no code"), refused as it refuses them before
// anything is sent. On success the client holds the reply's credentials and the app key.
int kvdbx_op_login_exchange(kvdbx_client *c, const char *app_key, const char *code,
                            const char *code_verifier, const char *redirect_uri);

#endif  // KVDBX_OPS_LOGIN_H
