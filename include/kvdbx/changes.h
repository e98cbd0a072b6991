/**
 * @file kvdbx/changes.h
 * @brief Changes: each entry's rev, content hash and times, listings with options, downloads, and
 * the cursors that tell a host what changed since its last listing.
 *
 * @par Charter
 * - State: the texts of an entry belong to the client's entry table, as kvdbx_name()'s do;
 *   those of the last stat or download to the client, until its next stat.
 * - Cursors: kvdbx_client_cursor() is the client's text, to be copied by a host that stores
 *   it; kvdbx_client_latest_cursor() writes into the caller's buffer.
 * - Errors: recorded on the client; a stored cursor that the service no longer continues is
 *   -::KVDBX_BAD_REQUEST with the reason ::KVDBX_REASON_RESET (::kvdbx_failure_record).
 * - NULL: each doc block says what a NULL argument does; a NULL client is refused without
 *   effect.
 */
#ifndef KVDBX_CHANGES_H
#define KVDBX_CHANGES_H

#include "kvdbx/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Changes ---------------------------------------------------------------------------------- */

/**
 * @name Changes
 * What tells a host whether an item changed and whether a file is the same: the texts the
 * service gives of each entry (its "rev", "content_hash", "client_modified" and
 * "server_modified", and whether its bytes can be downloaded), listings that take the whole
 * tree at once or keep deleted entries, and cursors with which a host that keeps a mirror or a
 * cache learns what changed since its last listing:
 *
 * 1. list the folder (kvdbx_client_list_with() with ::KVDBX_LIST_DELETED, paging with
 *    kvdbx_client_list_next()), then store kvdbx_client_cursor(); or, without listing, store
 *    the cursor of kvdbx_client_latest_cursor();
 * 2. wait for a change with kvdbx_client_longpoll(), honouring the wait it asks for;
 * 3. list what changed with kvdbx_client_list_changes() from the stored cursor (and
 *    kvdbx_client_list_next()): added and modified entries with their metadata, deleted ones
 *    marked by kvdbx_client_is_deleted(); store the new kvdbx_client_cursor() and go to 2.
 *
 * A stored cursor that the service no longer continues fails with -::KVDBX_BAD_REQUEST, the
 * message "cursor reset: list the folder afresh" and the reason ::KVDBX_REASON_RESET in the
 * failure record (kvdbx_client_failure_record()): the host lists the folder afresh (step 1).
 *
 * The texts are the service's as it sent them, and only in the form it documents: a rev is at
 * least 9 lower-case hexadecimal digits; a content hash is 64 lower-case hexadecimal digits (see
 * kvdbx/content_hash.h); a time is RFC 3339 in UTC in the form "2015-05-12T15:50:38Z" (whole
 * seconds, upper-case 'T' and 'Z', a date that exists). A text that is absent, or not of its
 * form, reads as "". None of these fields is in the items document or the backend record, which
 * stay as they are. The texts an index accessor returns belong to the entry table, as for
 * kvdbx_name().
 * @{
 */

/** @brief kvdbx_client_list_with() flag: the whole tree below the folder in one paged listing
 *  (the service's "recursive"). The entries' display paths say where each lies. */
#define KVDBX_LIST_RECURSIVE 1u
/** @brief kvdbx_client_list_with() and kvdbx_client_latest_cursor() flag: deleted entries are
 *  kept, marked by kvdbx_client_is_deleted(), instead of being passed over (the service's
 *  "include_deleted"). */
#define KVDBX_LIST_DELETED 2u
/** @brief kvdbx_client_list_with() flag: each page of the listing replaces the entry table
 *  instead of being appended, so that a listing of any size holds one page (up to 2000 entries)
 *  at a time. Shapes only the table, not the request.
 *
 *  Each kvdbx_client_list_next() that succeeds leaves the next page alone in the table: the
 *  index accessors, kvdbx_client_count() and kvdbx_client_item_json() address that page from
 *  index 0, kvdbx_client_result_json() describes it, and the previous page's texts are released
 *  (texts an accessor returned before the call are valid until it succeeds). Paging is as
 *  without the flag: the cursor, kvdbx_client_has_more(), the cancel flag, and the refusal of a
 *  page whose cursor does not advance or repeats one that any earlier page of the listing gave.
 *  A page that fails, whether its request, its paging state or one of its entries, changes
 *  nothing: the table, cursor and document still hold the previous page whole, and calling
 *  again asks for the same page. Not for kvdbx_client_latest_cursor(), which refuses it. */
#define KVDBX_LIST_PAGES 4u

/**
 * @brief Lists the first page of a folder with options into the entry table, as
 * kvdbx_client_list() does.
 *
 * The request is the folder's listing with "recursive" and "include_deleted" set as the flags
 * say; kvdbx_client_list_next() pages on under the same flags. With ::KVDBX_LIST_RECURSIVE the
 * service lists the folder itself first (not the root), then every entry below it, each folder
 * before its contents; with ::KVDBX_LIST_DELETED deleted entries are in the table with their
 * name, locator and display path, no size, kvdbx_client_is_deleted() 1 and
 * kvdbx_client_is_downloadable() 0. The items document lists every entry of the table, deleted
 * ones included, in its usual members.
 *
 * @param c The client.
 * @param path The folder, as for kvdbx_list().
 * @param flags 0, or ::KVDBX_LIST_RECURSIVE, ::KVDBX_LIST_DELETED and ::KVDBX_LIST_PAGES
 *   combined with |.
 * @par NULL and 0
 * path as for kvdbx_list(). flags 0 is kvdbx_client_list(), the same request to the byte; so is
 *   ::KVDBX_LIST_PAGES alone.
 * @retval 0 The first page is in the entry table. Records ::KVDBX_OK with "ok".
 * @retval -KVDBX_INVALID_ARG flags holds a bit other than these three ("unknown listing flags"),
 *   or path is not valid UTF-8; nothing sent.
 * @retval other As kvdbx_list().
 * @par Ownership
 * Returns no text; the entry texts are read with the accessors.
 */
KVDBX_API int kvdbx_client_list_with(kvdbx_client *c, const char *path, uint32_t flags);

/**
 * @brief The "rev" of entry `index` of the client's entry table: the service's revision of a
 * file, which changes with every change of its content.
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * An index out of range, a folder, a deleted entry, or a rev absent or not of its form, gives "".
 * @return The rev. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_client_rev(const kvdbx_client *c, int index);

/**
 * @brief The "content_hash" of entry `index`: 64 lower-case hexadecimal digits, to compare
 * with a kvdbx_content_hasher's hash of the bytes a host holds or downloaded.
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * As for kvdbx_client_rev(): "" when there is none in its form.
 * @return The hash. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_client_content_hash(const kvdbx_client *c, int index);

/**
 * @brief The "client_modified" time of entry `index`: when the file was last modified where it
 * was uploaded from, as its uploader said ("2015-05-12T15:50:38Z", UTC).
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * As for kvdbx_client_rev(): "" when there is none in its form.
 * @return The time. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_client_client_modified(const kvdbx_client *c, int index);

/**
 * @brief The "server_modified" time of entry `index`: when the service last stored a change of
 * the file, in the form of kvdbx_client_client_modified().
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * As for kvdbx_client_rev(): "" when there is none in its form.
 * @return The time. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_client_server_modified(const kvdbx_client *c, int index);

/**
 * @brief Whether the bytes of entry `index` can be downloaded: 0 only when the service says so
 * ("is_downloadable": false, as for documents that exist only on the service), and for deleted
 * entries.
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * An index out of range gives 0.
 * @return 1 or 0. Folders give 1: the service says nothing of them.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_is_downloadable(const kvdbx_client *c, int index);

/**
 * @brief Whether entry `index` is a deleted entry (a listing with ::KVDBX_LIST_DELETED, or the
 * changes since a cursor).
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * An index out of range gives 0.
 * @return 1 for an entry the service lists as deleted, else 0.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_is_deleted(const kvdbx_client *c, int index);

/**
 * @brief The "rev" of the item of the client's last kvdbx_client_stat().
 *
 * kvdbx_client_stat() (and for the default client kvdbx_stat() and the backend table's stat)
 * keeps the texts that its outputs do not carry; these five accessors read them. Every stat
 * replaces them: after a stat that failed, the texts read "" and
 * kvdbx_client_stat_is_downloadable() gives 0.
 *
 * @param c The client.
 * @par NULL and 0
 * "" before any stat, after a failed one, for a folder, or when the rev is absent or not of its
 * form.
 * @return The rev. Never NULL.
 * @par Ownership
 * Belongs to the client; valid until its next stat, kvdbx_client_free() included.
 */
KVDBX_API const char *kvdbx_client_stat_rev(const kvdbx_client *c);
/** @brief The "content_hash" of the last stat's file; as kvdbx_client_stat_rev(). */
KVDBX_API const char *kvdbx_client_stat_content_hash(const kvdbx_client *c);
/** @brief The "client_modified" time of the last stat's file; as kvdbx_client_stat_rev(). */
KVDBX_API const char *kvdbx_client_stat_client_modified(const kvdbx_client *c);
/** @brief The "server_modified" time of the last stat's file; as kvdbx_client_stat_rev(). */
KVDBX_API const char *kvdbx_client_stat_server_modified(const kvdbx_client *c);
/** @brief Whether the last stat's item can be downloaded: as kvdbx_client_is_downloadable(),
 *  and 0 before any stat and after a failed one. */
KVDBX_API int kvdbx_client_stat_is_downloadable(const kvdbx_client *c);

/**
 * @brief Downloads a file's content, handing its bytes to write as they arrive
 * ("files/download" on the content host, https://content.dropboxapi.com).
 *
 * One request: a POST without a body, the file named by the header "Dropbox-API-Arg:
 * {"path":LOCATOR}" (the path normalized as for kvdbx_stat(), every character outside ASCII
 * written as a \\uXXXX escape), and "Range: bytes=OFFSET-" when offset is above 0, which the
 * service must answer with 206. The bytes never lie whole in memory: each piece goes to write.
 * The reply's "Dropbox-API-Result" header is the file's metadata, which the stat accessors
 * (kvdbx_client_stat_rev(), kvdbx_client_stat_content_hash(), ...) read afterwards, as after a
 * kvdbx_client_stat(); it is decoded before the first byte is written. A rejected access token
 * is renewed and the request sent again once, as for every request; nothing is written before.
 * Needs a ::kvdbx_transport: a ::kelvaron_io cannot carry it. Records ::KVDBX_OK with "ok" on
 * success.
 *
 * @param c The client.
 * @param path A path or an "id:" locator of a file.
 * @param offset The first byte wanted: 0 for the whole file, the length already held to resume.
 * @param write Receives each piece (ctx, the bytes, their number, never 0); a non-zero return
 *   stops the download.
 * @param ctx Passed unchanged to write.
 * @par NULL and 0
 * A NULL c, path NULL, "" or "/", a negative offset or a NULL write give -::KVDBX_INVALID_ARG
 * with nothing sent. With a shared link set (kvdbx_client_set_shared_link()) the path is inside
 * the link, "/" (or NULL or "") its linked file, and the request is
 * "/2/sharing/get_shared_link_file".
 * @retval 0 Every byte from offset on went to write; the stat accessors describe the file.
 * @retval -KVDBX_UNSUPPORTED Only a ::kelvaron_io is installed; nothing sent.
 * @retval -KVDBX_BAD_CONFIG No transport is installed; nothing sent.
 * @retval -KVDBX_CANCELLED write returned non-zero.
 * @retval -KVDBX_PROTOCOL An offset above 0 was answered with 200 (the whole file) instead of
 *   206, an offset of 0 with 206, or a success without a usable "Dropbox-API-Result": nothing
 *   written.
 * @retval -KVDBX_INVALID_ARG An argument is refused, path is not valid UTF-8, or the access
 *   token holds a control character, which a header cannot carry (nothing sent).
 * @retval other The negated code of the failed request, mapped as for any request
 *   (::KVDBX_NOT_FOUND for a missing path, ::KVDBX_BAD_REQUEST for a folder or an offset past
 *   the end (HTTP 416), ::KVDBX_RATE_LIMITED, ::KVDBX_TRANSPORT, ...); what was written
 *   before a transport failed is the file's start, from which a later call resumes.
 * @par Ownership
 * The pieces are valid only during write's call. The library keeps no pointer to path or ctx.
 * After a download that failed once its bytes had begun, the stat accessors still describe the
 * file (its rev tells a later resume whether the file changed); after any other failure they
 * read "" as after a failed stat.
 */
KVDBX_API int kvdbx_client_download(kvdbx_client *c, const char *path, int64_t offset,
                                    int (*write)(void *ctx, const void *data, size_t size),
                                    void *ctx);

/**
 * @brief The cursor of the client's last decoded page: after the last page of a listing, the
 * cursor to store, from which kvdbx_client_list_changes() lists what changed since.
 * @param c The client.
 * @par NULL and 0
 * "" when no page is decoded, its reply had no cursor, or the table was cleared.
 * @return The cursor. Never NULL.
 * @par Ownership
 * Belongs to the client; valid until the next page is decoded or the table cleared. A host
 * that stores it copies it.
 */
KVDBX_API const char *kvdbx_client_cursor(const kvdbx_client *c);

/**
 * @brief The cursor of a folder as it is now, without listing it ("get_latest_cursor"): the
 * changes after this moment are what kvdbx_client_list_changes() gives from it.
 *
 * After the argument check buf holds "" until the cursor is copied. Records ::KVDBX_OK with
 * "ok" on success.
 *
 * @param c The client.
 * @param path The folder, as for kvdbx_list().
 * @param flags As for kvdbx_client_list_with(): the changes from the cursor cover the whole tree
 *   with ::KVDBX_LIST_RECURSIVE, and include deleted entries with ::KVDBX_LIST_DELETED (both
 *   are always sent, as true or false). ::KVDBX_LIST_PAGES, which shapes a listing's table and
 *   not what a cursor covers, is an unknown bit here.
 * @param buf Receives the cursor, NUL-terminated.
 * @param buf_size The size of buf in bytes: the cursor's length and 1. The library sets no
 *   limit of its own: it copies the service's text whole, or refuses it. The service's
 *   cursors run to a few hundred bytes; 16384 bytes, the command-line host's buffer, leave
 *   ample room. A buffer too small costs a request: the same call with a larger one asks for
 *   a new cursor.
 * @par NULL and 0
 * path NULL, "" and "/" name the root. A NULL buf or a buf_size of 0 gives
 * -::KVDBX_INVALID_ARG ("bad buffer") with buf untouched and nothing sent.
 * @retval 0 buf holds the cursor.
 * @retval -KVDBX_INVALID_ARG The buffer is refused, the cursor and its NUL need more than
 *   buf_size bytes ("cursor buffer too small"), flags holds an unknown bit, or path is not
 *   valid UTF-8.
 * @retval -KVDBX_PROTOCOL The reply holds no cursor, or an empty one.
 * @retval other The negated code of the failed request (see kvdbx_list()).
 * @par Ownership
 * buf is the caller's; the library keeps no pointer to it.
 */
KVDBX_API int kvdbx_client_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags,
                                         char *buf, uint64_t buf_size);

/**
 * @brief Lists what changed since a stored cursor into the entry table, replacing it: the
 * first page of the continuation from the cursor; kvdbx_client_list_next() gives the others.
 *
 * Added and modified entries come with their metadata; deleted entries (for a cursor made with
 * ::KVDBX_LIST_DELETED) are kept and marked by kvdbx_client_is_deleted(). After the last page,
 * kvdbx_client_cursor() is the cursor to store for the next time. Starts a listing as
 * kvdbx_client_list() does: lowers the cancel flag first, and refuses a missing access token.
 *
 * @param c The client.
 * @param cursor The stored cursor (kvdbx_client_cursor(), kvdbx_client_latest_cursor()).
 * @par NULL and 0
 * A NULL or empty cursor gives -::KVDBX_INVALID_ARG ("no cursor"), nothing sent.
 * @retval 0 The first page of changes is in the entry table. Records ::KVDBX_OK with "ok".
 * @retval -KVDBX_BAD_REQUEST The service no longer continues the cursor: the message is
 *   "cursor reset: list the folder afresh" and the failure's reason ::KVDBX_REASON_RESET; list
 *   the folder afresh. Any other conflict keeps "conflict".
 * @retval -KVDBX_INVALID_ARG The cursor is missing or not valid UTF-8.
 * @retval other As kvdbx_list().
 * @par Ownership
 * The library copies the cursor into its request; it need not outlive the call.
 */
KVDBX_API int kvdbx_client_list_changes(kvdbx_client *c, const char *cursor);

/**
 * @brief Waits until something changes below a stored cursor's folder, or timeout_s passes
 * ("files/list_folder/longpoll" on the notify host, https://notify.dropboxapi.com).
 *
 * The request carries no authorization (the notify host refuses one), only the cursor and the
 * time-out: it needs a transport but no access token, and there is no token refresh. The
 * service may hold the reply timeout_s seconds and up to 90 s more; the transport must allow it
 * that long (see ::kelvaron_io). A change is learnt, not listed: list it with
 * kvdbx_client_list_changes() from the same cursor. Records ::KVDBX_OK with "ok" on success.
 *
 * @param c The client.
 * @param cursor The stored cursor.
 * @param timeout_s How long the service may wait, 30 to 480 seconds.
 * @param changes_out Receives 1 when something changed, 0 when the time passed without one.
 * @param backoff_s_out Receives the seconds the service asks the host to wait before its next
 *   long-poll (its "backoff", 0 to 86400, more is cut to 86400), 0 when it asks for none.
 * @par NULL and 0
 * Either output may be NULL; both are set to 0 first. A NULL or empty cursor gives
 * -::KVDBX_INVALID_ARG ("no cursor"), nothing sent.
 * @retval 0 The outputs are written.
 * @retval -KVDBX_INVALID_ARG The cursor is missing or not valid UTF-8, or timeout_s is outside
 *   30 to 480 ("longpoll timeout must be 30 to 480 seconds"); nothing sent.
 * @retval -KVDBX_BAD_REQUEST A reset cursor (as for kvdbx_client_list_changes()), or another
 *   refusal.
 * @retval -KVDBX_PROTOCOL The reply holds no boolean "changes".
 * @retval other The negated code of the failed request (::KVDBX_BAD_CONFIG without a
 *   transport, ::KVDBX_TRANSPORT, ::KVDBX_RATE_LIMITED, ...).
 * @par Ownership
 * Returns no text; the library keeps no pointer to the outputs.
 */
KVDBX_API int kvdbx_client_longpoll(kvdbx_client *c, const char *cursor, int timeout_s,
                                    int *changes_out, int *backoff_s_out);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_CHANGES_H */
