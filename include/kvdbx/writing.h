/**
 * @file kvdbx/writing.h
 * @brief Writing: folders made, deleted, moved and copied; files uploaded piece by piece.
 *
 * @par Charter
 * - State: a write on success leaves the item it made or touched in the stat accessors
 *   (kvdbx_client_stat_path_display(), ...); an upload handle belongs to its client and must
 *   not outlive it.
 * - Errors: recorded on the client (an upload's on its handle's client);
 *   kvdbx_client_write_failure() tells the kind of a refused write.
 * - NULL: a NULL client or handle is refused without effect; a NULL, "" or "/" path names
 *   nothing to write.
 * - Ownership: the library copies what it keeps of the arguments; the caller owns an upload
 *   handle and releases it with kvdbx_upload_free().
 */
#ifndef KVDBX_WRITING_H
#define KVDBX_WRITING_H

#include "kvdbx/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Writing ---------------------------------------------------------------------------------- */

/**
 * @name Writing: folders made, deleted, moved and copied
 * Each call sends one request to the service ("files/create_folder_v2", "files/delete_v2",
 * "files/move_v2", "files/copy_v2"), renewing a rejected access token once as every request
 * does, and works through either transport record. On success the item that the service names
 * in its result (the new folder, the deleted, moved or copied item) is what the stat accessors
 * read (kvdbx_client_stat_path_display(), kvdbx_client_stat_rev(), ...), as after a
 * kvdbx_client_stat(), and ::KVDBX_OK is recorded with "ok". Every call replaces what the last
 * stat kept, a failed one included.
 *
 * A write the service refuses is told apart: ::KVDBX_CONFLICT when something is in the way,
 * ::KVDBX_RATE_LIMITED for too many write operations (kvdbx_client_retry_after_s() gives the
 * wait: the reply's, its Retry-After header's, or 1 second), ::KVDBX_BAD_REQUEST for the other
 * refusals, and kvdbx_client_write_failure() gives the kind of each.
 * @{
 */

/** @brief The kinds of a refused write, as kvdbx_client_write_failure() tells them. */
enum {
  /** The last recorded error is no write refusal (or nothing failed). */
  KVDBX_WRITE_NONE = 0,
  /** Something is in the way, of a kind the service did not name (::KVDBX_CONFLICT). */
  KVDBX_WRITE_CONFLICT = 1,
  /** A file is in the way (::KVDBX_CONFLICT). */
  KVDBX_WRITE_CONFLICT_FILE = 2,
  /** A folder is in the way (::KVDBX_CONFLICT). */
  KVDBX_WRITE_CONFLICT_FOLDER = 3,
  /** A file stands where a parent folder was to be made (::KVDBX_CONFLICT). */
  KVDBX_WRITE_CONFLICT_FILE_ANCESTOR = 4,
  /** The account may not write there (::KVDBX_BAD_REQUEST, "no write permission"). */
  KVDBX_WRITE_NO_PERMISSION = 5,
  /** The account has no room for it (::KVDBX_BAD_REQUEST, "insufficient space"). */
  KVDBX_WRITE_INSUFFICIENT_SPACE = 6,
  /** The service does not take the name (::KVDBX_BAD_REQUEST, "disallowed name"). */
  KVDBX_WRITE_DISALLOWED_NAME = 7,
  /** Too many writes at once in the account (::KVDBX_RATE_LIMITED): try again after the
   *  wait. */
  KVDBX_WRITE_TOO_MANY_OPERATIONS = 8,
  /** A folder would be moved into itself (::KVDBX_BAD_REQUEST, "folder moved into itself"). */
  KVDBX_WRITE_INTO_ITSELF = 9
};

/** @brief Flag of the writing calls: when the target is in the way, the service picks a free
 *  name beside it ("a (1).txt") instead of refusing; the stat accessors give the name taken. */
#define KVDBX_WRITE_AUTORENAME 1u

/**
 * @brief The kind of the client's last recorded error when it is a refused write.
 * @param c The client.
 * @par NULL and 0
 * A NULL c gives ::KVDBX_WRITE_NONE.
 * @return One of the KVDBX_WRITE_* kinds; ::KVDBX_WRITE_NONE when the last recorded error is
 *   of another cause. Every recorded error replaces it.
 * @par Ownership
 * Records nothing.
 */
KVDBX_API int kvdbx_client_write_failure(const kvdbx_client *c);

/**
 * @brief Makes a folder ("files/create_folder_v2").
 * @param c The client.
 * @param path The folder's path; its missing parents are made too.
 * @param flags 0 or ::KVDBX_WRITE_AUTORENAME.
 * @par NULL and 0
 * A NULL c, path NULL, "" or "/" give -::KVDBX_INVALID_ARG with nothing sent.
 * @retval 0 The folder was made; the stat accessors describe it.
 * @retval -KVDBX_CONFLICT Something is in the way: an existing folder
 *   (::KVDBX_WRITE_CONFLICT_FOLDER), a file, a file where a parent was to be.
 * @retval -KVDBX_RATE_LIMITED Too many write operations (or HTTP 429).
 * @retval -KVDBX_BAD_REQUEST No write permission, insufficient space, a disallowed name, or
 *   another refusal.
 * @retval -KVDBX_INVALID_ARG path is refused or not valid UTF-8.
 * @retval other The negated code of the failed request, mapped as for any request
 *   (::KVDBX_AUTH, ::KVDBX_TRANSPORT, ::KVDBX_PROTOCOL for a result without metadata, ...).
 * @par Ownership
 * The library keeps no pointer to path.
 */
KVDBX_API int kvdbx_client_create_folder(kvdbx_client *c, const char *path, uint32_t flags);

/**
 * @brief Deletes a file or a folder with everything in it ("files/delete_v2").
 * @param c The client.
 * @param path The item's path or "id:" locator.
 * @param parent_rev The rev the file must still have, or NULL (or "") to delete whatever is
 *   there; a file whose rev differs is not deleted (::KVDBX_CONFLICT).
 * @par NULL and 0
 * A NULL c, path NULL, "" or "/" give -::KVDBX_INVALID_ARG with nothing sent.
 * @retval 0 The item was deleted; the stat accessors describe what it was.
 * @retval -KVDBX_NOT_FOUND Nothing is at path.
 * @retval -KVDBX_CONFLICT The file's rev is not parent_rev.
 * @retval -KVDBX_RATE_LIMITED Too many write operations (or HTTP 429).
 * @retval -KVDBX_BAD_REQUEST No write permission, or another refusal (too many files).
 * @retval other As for kvdbx_client_create_folder().
 * @par Ownership
 * The library keeps no pointer to path or parent_rev.
 */
KVDBX_API int kvdbx_client_delete(kvdbx_client *c, const char *path, const char *parent_rev);

/**
 * @brief Moves (renames) a file or a folder ("files/move_v2").
 * @param c The client.
 * @param from The item's path or "id:" locator.
 * @param to Its new path.
 * @param flags 0 or ::KVDBX_WRITE_AUTORENAME.
 * @par NULL and 0
 * A NULL c, from or to NULL, "" or "/" give -::KVDBX_INVALID_ARG with nothing sent.
 * @retval 0 Moved; the stat accessors describe the item at its new place.
 * @retval -KVDBX_NOT_FOUND Nothing is at from.
 * @retval -KVDBX_CONFLICT Something is at to.
 * @retval -KVDBX_BAD_REQUEST A folder moved into itself (::KVDBX_WRITE_INTO_ITSELF), no write
 *   permission, insufficient space, a disallowed name, or another refusal.
 * @retval -KVDBX_RATE_LIMITED Too many write operations (or HTTP 429).
 * @retval other As for kvdbx_client_create_folder().
 * @par Ownership
 * The library keeps no pointer to from or to.
 */
KVDBX_API int kvdbx_client_move(kvdbx_client *c, const char *from, const char *to,
                                uint32_t flags);

/** @brief Copies a file or a folder ("files/copy_v2"); as kvdbx_client_move(), from stays. */
KVDBX_API int kvdbx_client_copy(kvdbx_client *c, const char *from, const char *to,
                                uint32_t flags);

/**
 * @brief The "path_display" of the item that the last stat, download or write described.
 * @param c The client.
 * @par NULL and 0
 * "" for a NULL c, before any of them, after a failed one, or when the service sent none.
 * @return The path. Never NULL.
 * @par Ownership
 * Belongs to the client; valid as kvdbx_client_stat_rev()'s text.
 */
KVDBX_API const char *kvdbx_client_stat_path_display(const kvdbx_client *c);
/** @brief The "id" of that item; as kvdbx_client_stat_path_display(). */
KVDBX_API const char *kvdbx_client_stat_id(const kvdbx_client *c);
/** @brief The size of that file in bytes; -1 for a folder, a NULL c, before any stat and
 *  after a failed one. */
KVDBX_API int64_t kvdbx_client_stat_size(const kvdbx_client *c);
/** @brief 1 when that item is a folder; 0 otherwise, for a NULL c and after a failed one. */
KVDBX_API int kvdbx_client_stat_is_folder(const kvdbx_client *c);

/** @} */

/* ---- Uploads ---------------------------------------------------------------------------------- */

/**
 * @name Uploads
 * A file goes up piece by piece through an upload handle, so that a host never holds more than
 * one piece: kvdbx_upload_new() makes the handle, kvdbx_upload_append() sends a piece of a
 * multiple of ::KVDBX_UPLOAD_PIECE bytes, kvdbx_upload_finish() the last piece (of any size,
 * none included) and stores the file. A file given whole to kvdbx_upload_finish() goes in one
 * request ("files/upload"); the first append starts an upload session
 * ("files/upload_session/start"), the next ones append to it
 * ("files/upload_session/append_v2"), and finish commits it ("files/upload_session/finish").
 *
 * Every request goes to the content host (https://content.dropboxapi.com) with its argument as
 * JSON in the "Dropbox-API-Arg" header (ASCII: every other character as a \\uXXXX escape),
 * "Content-Type: application/octet-stream", the piece as the body, and the piece's content hash
 * (as kvdbx_content_hasher computes it) as "content_hash", which the service checks. The
 * library hashes the whole file too, from the pieces it is given, and compares the result's
 * "content_hash" with it. Needs a ::kvdbx_transport. A rejected access token is renewed and the
 * request sent again once.
 *
 * Resuming: the session's id and the offset the service holds are readable
 * (kvdbx_upload_session_id(), kvdbx_upload_offset()); a host may store them and, within the
 * service's 7 days, continue with kvdbx_upload_resume(). A request that failed (a dropped
 * connection) may simply be sent again: when the service answers that it already holds more
 * ("incorrect_offset"), the handle moves to the service's "correct_offset" and sends only what
 * the service lacks.
 *
 * Errors are recorded on the handle's client. A handle is used by one thread at a time, with
 * its client.
 * @{
 */

/** @brief An upload in progress; made by kvdbx_upload_new(), released by kvdbx_upload_free(). */
typedef struct kvdbx_upload kvdbx_upload;

/** @brief The size of which an appended piece is a multiple: 4 MiB. */
#define KVDBX_UPLOAD_PIECE 4194304u
/** @brief The most bytes one request carries: 150 MiB. */
#define KVDBX_UPLOAD_MAX_REQUEST 157286400u

/** @brief Modes of kvdbx_upload_options::mode. */
enum {
  /** An existing file is a conflict (::KVDBX_CONFLICT); the default. */
  KVDBX_UPLOAD_ADD = 0,
  /** An existing file is replaced. */
  KVDBX_UPLOAD_OVERWRITE = 1,
  /** The file is replaced only while it has the rev kvdbx_upload_options::rev, else a
   *  conflict. */
  KVDBX_UPLOAD_UPDATE = 2
};

/** @brief How an upload stores its file. A sized record: zero it, set struct_size. */
typedef struct kvdbx_upload_options {
  uint32_t struct_size; /**< sizeof(kvdbx_upload_options) as the host was built. */
  uint32_t mode;        /**< ::KVDBX_UPLOAD_ADD, ::KVDBX_UPLOAD_OVERWRITE or
                             ::KVDBX_UPLOAD_UPDATE. */
  uint32_t flags;       /**< 0 or ::KVDBX_WRITE_AUTORENAME. */
  uint32_t reserved;    /**< 0. */
  const char *rev;      /**< The rev of ::KVDBX_UPLOAD_UPDATE; ignored by the other modes. */
  const char *client_modified; /**< The file's own time, "YYYY-MM-DDTHH:MM:SSZ", or NULL. */
} kvdbx_upload_options;

/** @brief The smallest struct_size of a ::kvdbx_upload_options that the library takes. */
#define KVDBX_UPLOAD_OPTIONS_MIN_SIZE 32u

/**
 * @brief Makes an upload handle for a file at path. Sends nothing.
 * @param c The client whose transport carries the requests; it must outlive the handle.
 * @param path Where the file goes.
 * @param opts How it is stored, or NULL for the defaults (add, no autorename).
 * @par NULL and 0
 * NULL for a NULL c. A NULL, "" or "/" path, a mode outside the three, an update without a rev,
 * a struct_size below ::KVDBX_UPLOAD_OPTIONS_MIN_SIZE: NULL with ::KVDBX_INVALID_ARG recorded.
 * @return The handle, or NULL (::KVDBX_INVALID_ARG, ::KVDBX_OOM recorded, a text that is not
 *   UTF-8 included).
 * @par Ownership
 * The caller frees the handle with kvdbx_upload_free(); the handle copies path and the texts of
 * opts.
 */
KVDBX_API kvdbx_upload *kvdbx_upload_new(kvdbx_client *c, const char *path,
                                         const kvdbx_upload_options *opts);

/**
 * @brief Makes a handle that continues a stored upload session.
 * @param c As for kvdbx_upload_new().
 * @param path As for kvdbx_upload_new().
 * @param opts As for kvdbx_upload_new().
 * @param session_id The session's id as kvdbx_upload_session_id() gave it.
 * @param offset The bytes the service holds, as kvdbx_upload_offset() gave it; the next piece
 *   given is the file's bytes from there.
 * @par NULL and 0
 * As kvdbx_upload_new(); a NULL or empty session_id or a negative offset too. The whole
 * file's hash is not checked at finish unless offset is 0 (the handle sees no earlier bytes).
 * @return The handle, or NULL as for kvdbx_upload_new().
 * @par Ownership
 * As kvdbx_upload_new(); session_id is copied.
 */
KVDBX_API kvdbx_upload *kvdbx_upload_resume(kvdbx_client *c, const char *path,
                                            const kvdbx_upload_options *opts,
                                            const char *session_id, int64_t offset);

/**
 * @brief Sends the file's next piece: its bytes from kvdbx_upload_offset() on. The first piece
 * starts the session.
 * @param u The handle.
 * @param data The piece.
 * @param size Its length: a multiple of ::KVDBX_UPLOAD_PIECE, at most
 *   ::KVDBX_UPLOAD_MAX_REQUEST.
 * @par NULL and 0
 * A NULL u gives -::KVDBX_INVALID_ARG; a NULL data, a size of 0 or of the wrong multiple, a
 * finished handle: -::KVDBX_INVALID_ARG recorded, nothing sent.
 * @retval 0 The service holds the piece; the offset grew by size.
 * @retval 1 The service holds a different number of bytes than this piece ends at, outside
 *   the piece: the offset moved there (kvdbx_upload_offset()); the host gives the bytes from
 *   there next. Records ::KVDBX_OK with "offset moved".
 * @retval -KVDBX_TRANSPORT No exchange took place (or HTTP 5xx): the offset did not move, the
 *   same piece may be sent again.
 * @retval -KVDBX_NOT_FOUND The session is unknown or has expired.
 * @retval -KVDBX_BAD_REQUEST The session is closed, the file too large, the piece's hash did
 *   not match, or another refusal.
 * @retval -KVDBX_UNSUPPORTED Only a ::kelvaron_io is installed; -KVDBX_BAD_CONFIG: none.
 * @retval other The negated code of the failed request, mapped as for any request.
 * @par Ownership
 * The library keeps no pointer to data.
 */
KVDBX_API int kvdbx_upload_append(kvdbx_upload *u, const void *data, size_t size);

/**
 * @brief Sends the file's last piece and stores the file: in one request when nothing was
 * appended, else as the session's commit.
 * @param u The handle.
 * @param data The last piece (the whole file when nothing was appended), or NULL when size is
 *   0.
 * @param size Its length, at most ::KVDBX_UPLOAD_MAX_REQUEST; 0 for none (an empty file).
 * @par NULL and 0
 * A NULL u gives -::KVDBX_INVALID_ARG; a NULL data with a size, a size too large, a finished
 * handle: -::KVDBX_INVALID_ARG recorded, nothing sent.
 * @retval 0 The file is stored; the stat accessors describe it (its path as the service took
 *   it, kvdbx_client_stat_path_display()). The handle is finished. Records ::KVDBX_OK, "ok".
 * @retval 1 As for kvdbx_upload_append(): the service holds bytes outside this piece.
 * @retval -KVDBX_CONFLICT Something is in the way (mode add, or update of another rev).
 * @retval -KVDBX_RATE_LIMITED Too many write operations (or HTTP 429).
 * @retval -KVDBX_BAD_REQUEST No write permission, insufficient space, a disallowed name, a
 *   content hash the service did not match, or another refusal.
 * @retval -KVDBX_PROTOCOL The result's content hash is not the whole file's as the handle
 *   hashed it, or the result is not file metadata.
 * @retval other As for kvdbx_upload_append(); after a failed exchange the same call may be
 *   made again.
 * @par Ownership
 * The library keeps no pointer to data.
 */
KVDBX_API int kvdbx_upload_finish(kvdbx_upload *u, const void *data, size_t size);

/**
 * @brief The upload session's id.
 * @param u The handle.
 * @par NULL and 0
 * "" for a NULL u and before the session started.
 * @return The id. Never NULL.
 * @par Ownership
 * Belongs to the handle; valid until kvdbx_upload_free(). A host that stores it copies it.
 */
KVDBX_API const char *kvdbx_upload_session_id(const kvdbx_upload *u);

/** @brief The bytes of the file the service holds (0 before the first piece, -1 for a NULL
 *  u): where the next piece begins. */
KVDBX_API int64_t kvdbx_upload_offset(const kvdbx_upload *u);

/** @brief Releases a handle; NULL is ignored. The session stays at the service until it
 *  expires. */
KVDBX_API void kvdbx_upload_free(kvdbx_upload *u);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_WRITING_H */
