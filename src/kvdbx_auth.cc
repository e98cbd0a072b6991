// Logins and accounts on the client interface: the authorize URL, the exchange of its code, the
// credentials handed back to the host, revocation, the account's name and e-mail address, each
// the result of an operation (kvdbx_ops_login.cc, kvdbx_ops_account.cc).
#include <cstdint>

#include "kvdbx_faces.h"
#include "kvdbx_ops_account.h"
#include "kvdbx_ops_login.h"

extern "C" {

int kvdbx_client_auth_url(kvdbx_client *c, const char *app_key, const char *code_verifier,
                          const char *redirect_uri, char *buf, uint64_t buf_size) {
  if (!c) return kNoClient;
  return kvdbx_result(c,
                      kvdbx_op_auth_url(c, app_key, code_verifier, redirect_uri, buf, buf_size));
}

int kvdbx_client_auth_exchange(kvdbx_client *c, const char *app_key, const char *code,
                               const char *code_verifier, const char *redirect_uri) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_login_exchange(c, app_key, code, code_verifier, redirect_uri));
}

int kvdbx_client_credentials(kvdbx_client *c, char *buf, uint64_t buf_size) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_credentials(c, buf, buf_size));
}

uint32_t kvdbx_client_credentials_serial(const kvdbx_client *c) {
  return c ? c->credentials_serial : 0;
}

int kvdbx_client_revoke(kvdbx_client *c) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_revoke(c));
}

int kvdbx_client_account(kvdbx_client *c, char *name_buf, uint64_t name_size, char *email_buf,
                         uint64_t email_size) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_account(c, name_buf, name_size, email_buf, email_size));
}

}  // extern "C"
