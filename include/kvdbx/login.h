/**
 * @file kvdbx/login.h
 * @brief Logins: the authorization-code grant with PKCE, the renewed credentials handed back to
 * the host, revocation, and the account the credentials belong to.
 *
 * @par Charter
 * - State: the credentials live in the client. kvdbx_client_credentials() writes them out as
 *   a settings document and kvdbx_client_load_settings() (kvdbx/client.h) takes it back;
 *   kvdbx_client_credentials_serial() tells the host when to store them again.
 * - Errors: recorded on the client; the token endpoint's failures are told apart below (busy
 *   service, refused login).
 * - NULL: each doc block says what a NULL argument does; a NULL client is refused without
 *   effect.
 * - Ownership: the credentials are the user's secrets. They are written into the caller's
 *   buffer, which the caller wipes once they are stored; the library keeps its own copies and
 *   keeps them out of every message and summary.
 */
#ifndef KVDBX_LOGIN_H
#define KVDBX_LOGIN_H

#include "kvdbx/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Logins ---------------------------------------------------------------------------------- */

/**
 * @name Logins
 * Getting a login and keeping it alive: the OAuth 2.0 authorization-code grant with PKCE
 * (RFC 7636, method S256) for an app without a secret, the credentials handed back to the host
 * whenever the library renewed them, revocation, and the account they belong to.
 *
 * A login, step by step: the host makes a code verifier (43 to 128 characters of A-Z a-z 0-9
 * - . _ ~, from a secure random source: 32 random bytes in base64url give 43), writes the
 * authorize URL with kvdbx_client_auth_url() and shows it to the user, who allows the app in a
 * browser and is shown a code (or is sent to the redirect URI with it); the host hands the code
 * and the same verifier to kvdbx_client_auth_exchange(), after which the client holds an access
 * token, a refresh token and the app key. kvdbx_client_credentials() writes them as a settings
 * document for the host to store, and kvdbx_client_load_settings() takes that document back in
 * a later run.
 *
 * The access token lives a few hours; every request renews it with the refresh token when the
 * service rejects it (once per request), and a reply that brings a new refresh token replaces
 * the old one. kvdbx_client_credentials_serial() changes then, so that the host knows to store
 * the credentials again. A reply whose tokens the client could not send (an empty access token,
 * a refresh token too long for the refresh form of 4095 bytes) is refused with
 * ::KVDBX_PROTOCOL when it arrives, and the credentials stay as they were.
 *
 * The host holds the credentials like a password: the access and refresh tokens open the user's
 * files to whoever has them. Store them readable by the user alone (a file of mode 0600, the
 * platform's key store), never log or print them, and wipe copies once they are stored. The
 * library keeps them out of its messages and summaries.
 *
 * The app needs the scopes of the requests it makes: "files.metadata.read" for listings and
 * metadata, "files.content.read" for temporary links, "account_info.read" for the account
 * (kvdbx_client_check(), kvdbx_client_account()). A request refused for a missing scope is not
 * renewed (a renewed token has the same scopes): it fails with ::KVDBX_AUTH, the message
 * "missing scope SCOPE", the summary "missing_scope/SCOPE" and the reason
 * ::KVDBX_REASON_MISSING_SCOPE.
 *
 * Failures of the token endpoint (a refresh or an exchange): a 429 is ::KVDBX_RATE_LIMITED with
 * the service's hint in kvdbx_retry_after_s(), a status of 500 and above is ::KVDBX_TRANSPORT,
 * each with a message that begins "token endpoint: " ("token endpoint: HTTP 503"): the service
 * is busy, the login is fine, and asking again later mends it. "invalid_grant" is
 * ::KVDBX_AUTH_EXPIRED ("refresh invalid_grant: the login must be renewed"): the refresh token
 * was revoked or has expired, and only a new login mends it. Any other refusal is ::KVDBX_AUTH.
 * The summary of a refusal is the service's "error_description".
 * @{
 */

/**
 * @brief Writes the service's authorize URL for a login with PKCE into buf.
 *
 * The URL is https://www.dropbox.com/oauth2/authorize (the service's web origin, not its API
 * origin) with the parameters client_id (the app key), response_type=code, code_challenge (the
 * base64url form, without padding, of the SHA-256 of the verifier), code_challenge_method=S256,
 * token_access_type=offline (which asks for a refresh token) and redirect_uri when one is
 * given; the app key and the redirect URI are percent-encoded. Sends nothing.
 *
 * @param c The client, which records a failure.
 * @param app_key The app key (the OAuth client id), not empty.
 * @param code_verifier The code verifier: 43 to 128 characters of A-Z a-z 0-9 - . _ ~. The
 *   host keeps it for kvdbx_client_auth_exchange() and shows it to no one.
 * @param redirect_uri Where the service sends the user with the code, as registered for the
 *   app; not empty.
 * @param buf Receives the URL and a NUL.
 * @param buf_size The size of buf; about 200 bytes and the encoded key and URI suffice.
 * @par NULL and 0
 * A NULL redirect_uri leaves the parameter out: the service then shows the code to the user,
 * who copies it into the host. A NULL or empty app key, a NULL verifier or an empty redirect
 * URI is refused.
 * @retval 0 buf holds the URL. Records nothing.
 * @retval -KVDBX_INVALID_ARG An argument is refused ("no app_key", "code_verifier must be 43 to
 *   128 of the characters A-Z a-z 0-9 - . _ ~", "empty redirect_uri"), or buf is NULL or too
 *   small ("buffer too small: the authorize URL needs N bytes"). buf holds "" when it has room.
 * @par Ownership
 * buf is the caller's; the library keeps no pointer to it or to the arguments.
 */
KVDBX_API int kvdbx_client_auth_url(kvdbx_client *c, const char *app_key,
                                    const char *code_verifier, const char *redirect_uri,
                                    char *buf, uint64_t buf_size);

/**
 * @brief Exchanges a login's code for its credentials at the token endpoint.
 *
 * Posts the form grant_type=authorization_code, code, client_id (the app key), code_verifier
 * and, when given, redirect_uri (each percent-encoded) to the token endpoint, without
 * authorization. On success the client holds the reply's access token, its refresh token (none
 * when the reply has none) and the app key, as if set by kvdbx_client_set_token() and
 * kvdbx_client_set_refresh(), and its "expires_in"; kvdbx_client_credentials_serial() changes.
 * A code serves one exchange, a failed one too.
 *
 * @param c The client; its transport carries the request.
 * @param app_key The app key of kvdbx_client_auth_url().
 * @param code The code the user was shown (or the redirect carried), not empty.
 * @param code_verifier The verifier whose challenge the authorize URL carried.
 * @param redirect_uri The redirect URI of the authorize URL, or NULL when it had none.
 * @par NULL and 0
 * As kvdbx_client_auth_url(); a NULL or empty code is refused ("no code"). Nothing is sent for
 * a refused argument.
 * @retval 0 The client holds the new credentials. Records nothing.
 * @retval -KVDBX_AUTH_EXPIRED The service refused the code with "invalid_grant" (wrong, used or
 *   expired, or a verifier that does not match its challenge): "login invalid_grant: the code
 *   was refused, log in again", with the service's "error_description" as the summary.
 * @retval -KVDBX_AUTH Any other refusal ("login failed HTTP 400"), the description as summary.
 * @retval -KVDBX_RATE_LIMITED The token endpoint answered 429 (kvdbx_retry_after_s() gives its
 *   hint).
 * @retval -KVDBX_TRANSPORT No exchange took place, or the token endpoint answered 500 or above.
 * @retval -KVDBX_PROTOCOL The reply is 200 without a usable "access_token" string (missing,
 *   empty, holding a NUL or longer than 8184 bytes: "login response missing access_token"), or
 *   with a "refresh_token" that the client could not send back: one holding a NUL or longer than
 *   8184 bytes ("login response refresh_token unusable"), or one too long for the refresh form,
 *   which carries at most 4095 bytes: "grant_type=refresh_token&refresh_token=" (39 bytes), the
 *   refresh token percent-encoded, "&client_id=" (11 bytes) and the app key percent-encoded
 *   ("login response refresh_token too long for a refresh form of 4095 bytes"). A refresh
 *   refuses such a reply in the same way ("refresh response ...") and keeps the credentials.
 * @retval -KVDBX_INVALID_ARG An argument is refused.
 * @retval other -::KVDBX_BAD_CONFIG without a transport, -::KVDBX_OOM.
 * On any failure the client's credentials are as they were.
 * @par Ownership
 * The client copies what it keeps; the arguments need not outlive the call.
 */
KVDBX_API int kvdbx_client_auth_exchange(kvdbx_client *c, const char *app_key, const char *code,
                                         const char *code_verifier, const char *redirect_uri);

/**
 * @brief Writes the client's current credentials as a settings document that
 * kvdbx_client_load_settings() accepts.
 *
 * The document is a compact JSON object with, in this order, "access_token" (when the client
 * has a non-empty one), "refresh_token" and "app_key" (when set), and "expires_in", the access
 * token's lifetime in seconds as the service last gave it (when it gave one; loading the
 * document keeps it, so that a document written again after loading is the same text). A
 * host stores it after a login, and again whenever kvdbx_client_credentials_serial() has
 * changed since it last stored it.
 *
 * The document holds the tokens: the host keeps it like a password (see the group's text) and
 * wipes buf once it is stored.
 *
 * @param c The client.
 * @param buf Receives the document and a NUL.
 * @param buf_size The size of buf: 16384 bytes hold any credentials the service issues.
 * @par NULL and 0
 * A NULL buf, or a size of 0, is too small.
 * @retval 0 buf holds the document. Records nothing.
 * @retval -KVDBX_INVALID_ARG buf is too small ("buffer too small: the credentials need N
 *   bytes"); buf holds "" when it has room.
 * @retval -KVDBX_BAD_CONFIG A credential set through a setter is not valid UTF-8, which JSON
 *   cannot carry; buf holds "".
 * @par Ownership
 * buf is the caller's; the library keeps no pointer to it.
 */
KVDBX_API int kvdbx_client_credentials(kvdbx_client *c, char *buf, uint64_t buf_size);

/**
 * @brief A number that changes whenever the library itself replaces a credential of the
 * client: a refresh that brings a new access token (or refresh token, or lifetime), an
 * exchange, a revocation.
 *
 * A host reads it after storing the credentials and compares it after its requests: when it
 * differs, the credentials are to be stored again. The setters and kvdbx_client_load_settings()
 * leave it as it is (the host knows what it set itself); a failed refresh or exchange leaves it
 * too.
 *
 * @param c The client.
 * @par NULL and 0
 * A NULL client gives 0.
 * @return The serial: 0 for a new client, then counting up (wrapping after 2^32 changes).
 * @par Ownership
 * Returns no text; records nothing.
 */
KVDBX_API uint32_t kvdbx_client_credentials_serial(const kvdbx_client *c);

/**
 * @brief Revokes the client's access token at the service ("/2/auth/token/revoke"), with the
 * refresh of every request: the service then disables the refresh token too, and every access
 * token made from it.
 *
 * On success the client forgets its access and refresh tokens (the app key stays), and
 * kvdbx_client_credentials_serial() changes; the host then deletes what it stored.
 *
 * @param c The client.
 * @par NULL and 0
 * No further arguments.
 * @retval 0 The token is revoked. Records nothing.
 * @retval -KVDBX_AUTH The client has no access token ("no access_token"; nothing sent), or the
 *   service refused it (revoked already, say).
 * @retval other The negated code of the failed request, as for kvdbx_list(); the credentials
 *   are kept, and the revocation can be tried again.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_revoke(kvdbx_client *c);

/**
 * @brief The display name and e-mail address of the account the credentials belong to: the
 * current-account request ("/2/users/get_current_account"), with the refresh of every request,
 * like kvdbx_client_check().
 *
 * @param c The client.
 * @param name_buf Receives the account's "display_name" and a NUL ("" when the reply has none).
 * @param name_size The size of name_buf.
 * @param email_buf Receives the account's "email" and a NUL ("" when the reply has none).
 * @param email_size The size of email_buf.
 * @par NULL and 0
 * A size of 0 leaves that text out (the buffer may then be NULL). Both 0 make the call a
 * kvdbx_client_check().
 * @retval 0 The buffers hold the texts. Records nothing.
 * @retval -KVDBX_INVALID_ARG A text does not fit its buffer, or a buffer is NULL with a size;
 *   both buffers hold "". 256 bytes hold any name or address the service allows.
 * @retval -KVDBX_PROTOCOL The reply is not an object, or a text holds a NUL.
 * @retval other The negated code of the failed request, as for kvdbx_client_check(); a missing
 *   scope is -::KVDBX_AUTH with the summary "missing_scope/account_info.read" and the reason
 *   ::KVDBX_REASON_MISSING_SCOPE.
 * On any failure the buffers with room hold "".
 * @par Ownership
 * The buffers are the caller's; the library keeps no pointer to them.
 */
KVDBX_API int kvdbx_client_account(kvdbx_client *c, char *name_buf, uint64_t name_size,
                                   char *email_buf, uint64_t email_size);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_LOGIN_H */
