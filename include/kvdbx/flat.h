/**
 * @file kvdbx/flat.h
 * @brief The flat API: the functions without the client_ prefix, each working on the default
 * client, kvdbx_default_client(); the whole description of each kvdbx_client_* twin.
 *
 * @par Charter
 * - State: the default client is zeroed when the library is loaded and never freed; the
 *   backend table (kvdbx_backend.h) and the handler table (kvrch.h) run on it too, so a
 *   listing through one face replaces the entry table that the others see.
 * - Errors: 0 or the negated code (-KVDBX_...), with two exceptions: kvdbx_list_next()
 *   returns 1 while pages remain, kvdbx_set_io() 1 when it installed a record and 0 for NULL.
 * - NULL and ownership: as each doc block says; returned texts belong to the library.
 * - Threads: calls on the default client must not overlap; kvdbx_cancel() alone may.
 */
#ifndef KVDBX_FLAT_H
#define KVDBX_FLAT_H

#include "kvdbx/common.h"
#include "kvdbx/transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @name Transport
 * @{
 */

/**
 * @brief Installs a copy of *io as the transport, replacing the one installed before
 * (a ::kvdbx_transport included).
 *
 * The four fields are copied as they are and not examined: a record whose post is NULL is
 * installed, and every request then fails with ::KVDBX_BAD_CONFIG.
 *
 * @param io The transport record, or NULL.
 * @par NULL and 0
 * NULL uninstalls the transport, either record (the stored copy is zeroed); requests then fail with
 * ::KVDBX_BAD_CONFIG ("no kelvaron_io installed").
 * @retval 1 A record was installed.
 * @retval 0 io was NULL.
 * @par Ownership
 * The host's record need not outlive the call; its context and callbacks must stay valid while
 * installed. Records nothing.
 */
KVDBX_API int kvdbx_set_io(const kelvaron_io *io);

/** @brief kvdbx_client_set_transport() on the default client. */
KVDBX_API int kvdbx_set_transport(const kvdbx_transport *t);

/** @} */

/* ---- Credentials ------------------------------------------------------------------------------ */

/**
 * @name Credentials
 * The setters replace what a settings document loaded before (the backend's open operation, a
 * handler operation) had stored, and the other way round.
 * @{
 */

/**
 * @brief Stores a copy of the OAuth access token, replacing the previous one.
 *
 * The token is sent with every service request. It is replaced by a successful token refresh.
 *
 * A token longer than 8184 bytes does not fit the request's authorization value and is sent
 * cut to that length; this setter cannot report it (a settings document with such a token is
 * refused).
 *
 * @param token The access token, or NULL.
 * @par NULL and 0
 * NULL clears the token. The empty text is stored as it is; kvdbx_list() then fails with
 * -::KVDBX_AUTH before sending anything.
 * @par Result
 * Nothing. Records nothing; a copy that fails for lack of memory leaves no token.
 * @par Ownership
 * The library keeps its own copy; token need not outlive the call.
 */
KVDBX_API void kvdbx_set_token(const char *token);

/**
 * @brief Stores copies of the OAuth refresh token and the application key (the OAuth client
 * id), replacing both.
 *
 * When a request is refused with ::KVDBX_AUTH or ::KVDBX_AUTH_EXPIRED and both values are set
 * and not empty, the library asks the token endpoint for a new access token and sends the
 * request once more. The token request carries both percent-encoded in a form of at most 4095
 * bytes; values too long for it are never sent cut short: no refresh is attempted.
 *
 * @param refresh_token The refresh token, or NULL.
 * @param app_key The application key, or NULL.
 * @par NULL and 0
 * NULL clears a value; without both values, or with an empty one, no refresh is attempted and
 * the refused request fails with its own code.
 * @par Result
 * Nothing. Records nothing; a copy that fails for lack of memory leaves that value
 * cleared.
 * @par Ownership
 * The library keeps its own copies; the arguments need not outlive the call.
 */
KVDBX_API void kvdbx_set_refresh(const char *refresh_token, const char *app_key);

/** @} */

/* ---- Last error, cancellation ----------------------------------------------------------------- */

/**
 * @name Last error, cancellation
 * @{
 */

/**
 * @brief The message of the last recorded error.
 *
 * The message is at most 511 bytes; a service's or transport's text in it is cut there. A
 * transport's error text that may hold a form of a credential (by the rule of
 * kvdbx_last_error_summary()) is never recorded: the message is then "transport failure (its
 * text withheld: it may hold a credential)".
 *
 * @par NULL and 0
 * No arguments.
 * @return The message; "" before any error was recorded; "ok" after an operation that records
 * success. Never NULL.
 * @par Ownership
 * The library's own buffer: the pointer stays valid for the life of the library, and its
 * contents change at the next recorded error.
 */
KVDBX_API const char *kvdbx_last_error(void);

/**
 * @brief The code of the last recorded error.
 * @par NULL and 0
 * No arguments.
 * @return One of ::KVDBX_OK to ::KVDBX_CONFLICT; ::KVDBX_OK before any error was recorded.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_last_code(void);

/**
 * @brief The HTTP status that the transport reported for the last request it was given.
 *
 * Every request sets it, the token refresh included, also when the transport then reported
 * that no exchange took place (the status is then 0 unless the transport stored one).
 *
 * @par NULL and 0
 * No arguments.
 * @return The status (its low 32 bits); 0 before any request.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_last_http_code(void);

/**
 * @brief Seconds the service asked the caller to wait.
 *
 * A 429 reply names the wait as the integer "retry_after" member of its "error" object, in
 * whole seconds; the message of the error ("rate limited; retry after 2s") gives the same
 * number.
 *
 * @par NULL and 0
 * No arguments.
 * @return After a service request answered with HTTP 429 (::KVDBX_RATE_LIMITED): the reply's
 * "retry_after" when it is an integer of 0 to 86400, else 60 (the library's fallback, which
 * kvdbx_retry_after_given() tells apart). 0 after a service request answered with any other
 * status, and before any. A request that got no answer leaves it as it was.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_retry_after_s(void);

/**
 * @brief The service's own summary of the last failure, its reply's "error_summary".
 *
 * For example "path/not_found/..", "path/not_file/.." or "too_many_requests/..": the reason
 * behind the recorded code in the service's words, which a host may show after the message; a
 * host that acts on the reason reads the failure record's reason (KVDBX_REASON_*, see
 * kvdbx_client_failure_record()) instead, which the library takes from the reply's error tags,
 * since the summary's wording is for people and may change. Every recorded error sets
 * it, a recorded success ("ok") included: to the "error_summary" string of the reply when the
 * error was mapped from the status of a service reply that is a JSON object holding one, else
 * to "". It is at most 255 bytes, cut on a UTF-8 character boundary.
 *
 * A summary that may hold a form of a credential is never kept: it reads as "". The
 * credentials are the access and refresh tokens that the client holds and the last 16 that it
 * held before (replaced by a refresh, a setter or a settings document; clearing both tokens with
 * the setters lets go of the account and releases them); the application key is no secret. A summary (as cut) counts as holding one when the prefix "sl." of short-lived access
 * tokens is in it, or 16 consecutive characters of a credential (a credential shorter than
 * that whole, as a word of its own: not inside a longer run of letters, digits and "-._~"),
 * compared without regard to ASCII case, are in it as it is, or once or twice percent-decoded
 * (either case of hexadecimal digit, '+' read as a space). That covers the token cut short by
 * a character or more, the "Bearer%20..." and "Bearer+..." values of an authorization
 * parameter and the fields of a token request's form. Fewer than 16 characters of a token of
 * the service (well over a hundred characters) carry too little of it to be of use, while a
 * shorter run would be met by chance in ordinary text that shares a word with a readable
 * token.
 *
 * @par NULL and 0
 * No arguments.
 * @return The summary; "" when the last recorded error came from no service reply, or its reply
 * named none, and before any error was recorded. Never NULL.
 * @par Ownership
 * The library's own buffer: the pointer stays valid for the life of the library, and its
 * contents change at the next recorded error.
 */
KVDBX_API const char *kvdbx_last_error_summary(void);

/**
 * @brief Whether kvdbx_retry_after_s() is the service's own hint or the library's fallback.
 *
 * A host that waits as asked only when the service asked: a 429 without a usable hint (none,
 * a negative or fractional number, a text such as "3", a number above 86400, a reply that is
 * no JSON object, such as a plain-text 429 whose Retry-After header the library never sees) is
 * better treated like a server error, with a short back-off of the host's own.
 *
 * @par NULL and 0
 * No arguments.
 * @retval 1 The last mapped reply was a 429 whose "retry_after" the library took:
 *   kvdbx_retry_after_s() is the service's wait.
 * @retval 0 It was a 429 without a usable hint (kvdbx_retry_after_s() gives the fallback 60),
 *   or no 429 at all. Set at the same moments as kvdbx_retry_after_s().
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_retry_after_given(void);

/**
 * @brief The class of the last recorded error: whether trying again may help.
 *
 * Set with every recorded error. By code: ::KVDBX_OK gives ::KVDBX_FAILURE_NONE;
 * ::KVDBX_RATE_LIMITED and ::KVDBX_TRANSPORT from an HTTP status of 500 and above give
 * ::KVDBX_FAILURE_TRANSIENT; every other code gives ::KVDBX_FAILURE_PERMANENT. A failed
 * exchange (::KVDBX_TRANSPORT with the transport's error text) has the class that the
 * transport's text named with its tag, else ::KVDBX_FAILURE_UNCLASSIFIED. With the curl
 * transport: a time-out gives ::KVDBX_FAILURE_TIMEOUT; a refused, reset or dropped connection,
 * a failed name resolution or TLS handshake, a send or receive error give
 * ::KVDBX_FAILURE_TRANSIENT; a failed certificate verification, a CA file that cannot be read,
 * a reply over the cap or holding a NUL, an interrupted exchange, a refused URL or option give
 * ::KVDBX_FAILURE_PERMANENT.
 *
 * @par NULL and 0
 * No arguments.
 * @return One of ::KVDBX_FAILURE_NONE to ::KVDBX_FAILURE_UNCLASSIFIED; ::KVDBX_FAILURE_NONE
 *   before any error was recorded.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_failure_class(void);

/**
 * @brief Raises the cancel flag of the flat listing.
 *
 * While the flag is raised, kvdbx_list_next() sends nothing and returns -::KVDBX_CANCELLED;
 * kvdbx_list() lowers it before its request, so a flag raised before a new listing starts is
 * forgotten by it. No request in progress is interrupted, so a flag raised during a
 * request takes effect before the next page. The handler table's list operation pages the same
 * way and is cancelled the same way; the backend table has a cancel flag of the host's instead.
 *
 * The one call that may overlap others: the flag is atomic, so a host's UI thread may raise it
 * while another thread lists, as may a transport callback. It is also safe in a signal
 * handler: it only stores to a lock-free atomic flag, and allocates, locks and records nothing.
 *
 * @par NULL and 0
 * No arguments.
 * @par Result
 * Nothing. Records nothing.
 * @par Ownership
 * Returns no text. May be called at any time from any thread.
 */
KVDBX_API void kvdbx_cancel(void);

/** @} */

/* ---- Listing ---------------------------------------------------------------------------------- */

/**
 * @name Listing
 * A listing fills the entry table: kvdbx_list() decodes the first page into it, each
 * kvdbx_list_next() appends a further page, and the accessors read it by index at any time.
 * Deleted entries are not listed.
 * @{
 */

/**
 * @brief Lists the first page (up to 2000 entries) of a folder into the entry table, replacing
 * it.
 *
 * Lowers the cancel flag before the request. Records ::KVDBX_OK with "ok" on success. When the
 * request fails the entry table is left as it was; when the reply fails to decode the table has
 * been emptied (it may hold the entries before the one that failed) and nothing is left to
 * continue.
 *
 * @param path The folder: a path ("/Photos", or "Photos", which gets a leading '/') or an
 *   "id:" reference; both are sent as they are.
 * @par NULL and 0
 * NULL, "" and "/" list the root.
 * @retval 0 The first page is in the entry table; kvdbx_list_next() gives the next ones.
 * @retval -KVDBX_AUTH No access token is set, or it is empty (nothing sent); or the service
 *   refused it.
 * @retval -KVDBX_OOM Memory ran out.
 * @retval -KVDBX_PROTOCOL The reply is not a listing page ("list result holds invalid text" when
 *   a string in it is not valid text, such as a lone surrogate escape), its "has_more" is not a
 *   boolean, or it says more pages follow without a usable (non-empty) cursor.
 * @retval -KVDBX_INVALID_ARG path is not valid UTF-8 (nothing sent).
 * @retval other The negated code of the failed request (::KVDBX_BAD_CONFIG without a transport,
 *   ::KVDBX_TRANSPORT, ::KVDBX_AUTH_EXPIRED, ::KVDBX_NOT_FOUND, ::KVDBX_RATE_LIMITED,
 *   ::KVDBX_BAD_REQUEST).
 * @par Ownership
 * Returns no text; the entry texts are read with the accessors below.
 */
KVDBX_API int kvdbx_list(const char *path);

/**
 * @brief Appends the next page of the current listing to the entry table.
 *
 * Sends the continuation request with the cursor of the last decoded page (for a table that a
 * search filled, kvdbx_client_search(), the search's continuation "files/search/continue_v2",
 * whose matches are appended as that function says). When the request fails, nothing changes; when the reply fails to decode, the entries before the one that failed
 * have been appended while the cursor still names the same page.
 *
 * @par NULL and 0
 * No arguments.
 * @retval 1 A page was appended and more pages remain.
 * @retval 0 A page was appended and it was the last; or nothing is to be continued (no listing,
 *   or its last page was decoded already): nothing is sent and nothing is recorded.
 * @retval -KVDBX_CANCELLED The cancel flag is raised (kvdbx_cancel()); nothing is sent.
 * @retval -KVDBX_OOM Memory ran out.
 * @retval -KVDBX_PROTOCOL The reply is not a listing page, its "has_more" is not a boolean, or
 *   it says more pages follow without a usable cursor, with the very cursor it was asked for
 *   (a service that stops advancing, "list cursor did not advance"), or with a cursor that this
 *   listing was given before (cursors that go round, "list cursor repeats an earlier page's"):
 *   nothing of it is appended, and calling again asks for the same page. The listing keeps a
 *   64-bit digest (FNV-1a) of each cursor it was given, 8 bytes a page; two cursors with the
 *   same digest, a chance of about one in 2^64 for each pair, would end a listing early with
 *   this error.
 * @retval other The negated code of the failed request, as for kvdbx_list().
 * @par Ownership
 * Returns no text. Texts returned by the accessors before the call stay valid (in a listing
 * with ::KVDBX_LIST_PAGES, until a page replaces the table: see there). Success records
 * nothing.
 */
KVDBX_API int kvdbx_list_next(void);

/**
 * @brief Whether the current listing has further pages, that is, whether kvdbx_list_next() would
 * send a continuation request.
 *
 * Lets a host show progress (the entry count after each page, and whether more follow) without
 * calling kvdbx_list_next(). The state is that of the last page decoded by any face: a backend
 * or handler listing replaces it as it replaces the entry table.
 *
 * @par NULL and 0
 * No arguments.
 * @retval 1 The last decoded page said more pages follow, and its cursor is kept.
 * @retval 0 No listing, its last page was decoded, or the entry table was cleared.
 * @par Ownership
 * Returns no text; records nothing.
 */
KVDBX_API int kvdbx_has_more(void);

/**
 * @brief The number of entries in the entry table.
 * @par NULL and 0
 * No arguments.
 * @return The count; 0 before any listing and after the backend's close.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_count(void);

/**
 * @brief The name of entry `index` of the entry table: the service's "name", else the last
 * segment of its display path.
 * @param index 0 to kvdbx_count() - 1.
 * @par NULL and 0
 * An index out of range gives "".
 * @return The name. Never NULL.
 * @par Ownership
 * Belongs to the entry table. Appending a page keeps it; it is released by the next fresh
 * listing that reaches the decoder (kvdbx_list(), kvdbx_fuzz_decode_list_json(), a backend or
 * handler listing) and by the backend's close.
 */
KVDBX_API const char *kvdbx_name(int index);

/**
 * @brief Whether entry `index` of the entry table is a folder.
 * @param index 0 to kvdbx_count() - 1.
 * @par NULL and 0
 * An index out of range gives 0.
 * @return 1 for a folder, 0 for a file.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_is_folder(int index);

/**
 * @brief The size of entry `index` of the entry table, in bytes.
 * @param index 0 to kvdbx_count() - 1.
 * @par NULL and 0
 * An index out of range gives -1.
 * @return The size; -1 for a folder or when the service gave no integer size.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int64_t kvdbx_size(int index);

/**
 * @brief The service's id of entry `index` of the entry table ("id:...").
 * @param index 0 to kvdbx_count() - 1.
 * @par NULL and 0
 * An index out of range, or an entry without an id, gives "".
 * @return The id. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_id(int index);

/**
 * @brief The display path of entry `index` of the entry table (the service's "path_display").
 *
 * Only its last segment, the entry's name, is reliable in case: the service may send the parent
 * part in another case than the folders themselves have. For display, or compared without
 * regard to case; to address the entry, use its locator.
 *
 * @param index 0 to kvdbx_count() - 1.
 * @par NULL and 0
 * An index out of range, or an entry without a display path, gives "".
 * @return The display path. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_path_display(int index);

/**
 * @brief The items document of the entry table: every listed entry as one compact JSON text.
 *
 * `{"items":[{"name":...,"path":...,"folder":...,"size":...,"id":...,"path_display":...},...]}`
 * with one object per entry, in table order. "path" is the entry's locator, which kvdbx_locator()
 * accepts: the "id:" reference when the entry has an id, else its "path_lower", else its
 * display path; "folder"
 * is true or false; "size" is -1 for a folder or an unknown size; "id" and "path_display" are
 * left out when the entry has none. The document is written when first asked for after a page
 * was decoded.
 *
 * @par NULL and 0
 * No arguments.
 * @return The document; `{"items":[]}` when nothing is listed, after a first page that failed
 *   to decode, and when the document cannot be written (memory runs out, or an entry's text is
 *   not valid UTF-8). After a further page that failed to decode, it still lists the pages
 *   before. Never NULL.
 * @par Ownership
 * Owned by the library; valid until a page is decoded or the table is cleared (kvdbx_list(),
 * kvdbx_list_next(), kvdbx_fuzz_decode_list_json(), a backend or handler listing, the backend's
 * close).
 */
KVDBX_API const char *kvdbx_result_json(void);

/** @} */

/* ---- Lookup and link -------------------------------------------------------------------------- */

/**
 * @name Lookup and link
 * Independent of the listing: neither touches the entry table or the paging state.
 * @{
 */

/**
 * @brief Reads the metadata of one file or folder.
 *
 * On success each output is written where its pointer is not NULL: the two texts as by snprintf
 * with their sizes (cut without notice; "" when the service gave none). On failure no output is
 * touched. Records ::KVDBX_OK with "ok" on success.
 *
 * @param path A path ("/a/b.txt", or "a/b.txt", which gets a leading '/') or an "id:"
 *   reference.
 * @param size_out Receives the size in bytes; -1 for a folder or an unknown size.
 * @param is_folder_out Receives 1 for a folder, 0 for a file.
 * @param id_out Receives the service's id.
 * @param id_out_size The size of id_out in bytes.
 * @param path_display_out Receives the display path.
 * @param path_display_out_size The size of path_display_out in bytes.
 * @par NULL and 0
 * path NULL, "" and "/" name the root, which has no metadata: -::KVDBX_UNSUPPORTED, nothing
 * sent. Any output pointer may be NULL; a text output of size 0 is not written.
 * @retval 0 The outputs are written.
 * @retval -KVDBX_UNSUPPORTED path names the root.
 * @retval -KVDBX_PROTOCOL The reply is not a metadata object, describes a deleted item, or its
 *   texts could not be copied.
 * @retval -KVDBX_OOM Memory ran out.
 * @retval -KVDBX_INVALID_ARG path is not valid UTF-8 (nothing sent).
 * @retval other The negated code of the failed request (::KVDBX_NOT_FOUND for a missing path;
 *   see kvdbx_list()).
 * @par Ownership
 * The outputs are the caller's; the library keeps no pointer to them.
 */
KVDBX_API int kvdbx_stat(const char *path, int64_t *size_out, int *is_folder_out, char *id_out,
                         uint64_t id_out_size, char *path_display_out,
                         uint64_t path_display_out_size);

/**
 * @brief Obtains a temporary link to a file's content, into buf.
 *
 * After the argument check buf holds "" until the link is copied, so it holds "" on every later
 * failure. path may lie in buf itself: it is read before buf is written. Records ::KVDBX_OK with
 * "ok" on success.
 *
 * Links are kept: the service's link lives four hours, and for the same path (as normalized:
 * "a.txt" and "/a.txt" are one path, "/A.txt" another) the client hands out the link it got
 * less than four hours less ten minutes ago, without a request, from a small table of at most
 * 32 links per client (the least recently used goes). A kept link goes when the client learns
 * that its file changed (a listing, search or stat gives another rev, or lists it as deleted;
 * the client deleted or moved it, or uploaded another rev of it), when the client's
 * credentials are another account's, with kvdbx_client_forget_link() (for a link the host found
 * gone, HTTP 410) and with kvdbx_client_keep_links(c, 0). The same holds for the backend
 * table's locator and the handler table's stream URL, which run on the default client.
 *
 * @param path A path (a missing leading '/' is added) or an "id:" locator, such as the "path"
 *   of an item of kvdbx_result_json().
 * @param buf Receives the link, NUL-terminated.
 * @param buf_size The size of buf in bytes.
 * @par NULL and 0
 * path NULL, "" and "/" are sent as the empty path, the root. A NULL buf or a buf_size
 * of 0 gives -::KVDBX_INVALID_ARG with buf untouched and nothing sent.
 * @retval 0 buf holds the link.
 * @retval -KVDBX_INVALID_ARG buf is NULL, buf_size is 0, the link and its NUL need more than
 *   buf_size bytes, or path is not valid UTF-8.
 * @retval -KVDBX_PROTOCOL The reply holds no "link" string.
 * @retval -KVDBX_OOM Memory ran out.
 * @retval other The negated code of the failed request (see kvdbx_list()).
 * @par Ownership
 * buf is the caller's; the library keeps no pointer to it.
 */
KVDBX_API int kvdbx_locator(const char *path, char *buf, uint64_t buf_size);

/** @} */

/* ---- Decoder entry points (for exercising the decoders in isolation) ------------------------ */

/**
 * @name Decoder entry points
 * For exercising the decoders in isolation (fuzzing, tests); nothing is sent.
 * @{
 */

/**
 * @brief Decodes bytes as one listing page, as kvdbx_list() decodes its reply, replacing the
 * entry table and the paging state.
 *
 * The bytes are read up to len or the first NUL. On failure the code and message are recorded
 * and the table holds the entries before the one that failed; success records nothing. After a
 * page with "has_more" and a "cursor", kvdbx_list_next() continues from it.
 *
 * @param data The bytes of the page.
 * @param len The number of bytes.
 * @par NULL and 0
 * NULL data gives -1 with nothing changed and nothing recorded. A len of 0 decodes the empty
 * text, which fails (::KVDBX_PROTOCOL).
 * @retval 0 The page was decoded.
 * @retval -1 data is NULL, its copy could not be allocated (nothing changed or recorded), or
 *   the page does not decode (::KVDBX_PROTOCOL or ::KVDBX_OOM recorded).
 * @par Ownership
 * The library copies the bytes; data need not outlive the call.
 */
KVDBX_API int kvdbx_fuzz_decode_list_json(const uint8_t *data, uint64_t len);

/**
 * @brief Builds a locator as the decoder does for an entry.
 * @param id The service's id, with or without its "id:" prefix.
 * @param path A path.
 * @par NULL and 0
 * Either argument may be NULL, which counts as "".
 * @return "id:" followed by id when id is not empty (id as it is when it already begins with
 *   "id:"); else a copy of path; else "". NULL when memory runs out. Records nothing.
 * @par Ownership
 * A new text that the caller owns and releases with free().
 */
KVDBX_API char *kvdbx_fuzz_build_locator(const char *id, const char *path);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_FLAT_H */
