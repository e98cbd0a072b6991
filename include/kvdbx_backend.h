/**
 * @file kvdbx_backend.h
 * @brief The storage-backend table, for hosts that mount storage services as backends.
 *
 * @par Charter
 * - State: kvdbx_backend() returns one constant table. Its five operations are reached only
 *   through it, and each takes the host's context first (the library ignores it). They share the
 *   library's one client state with the flat API and the handler table: open replaces the stored
 *   credentials, and list replaces the entry table that kvdbx_count() and the other accessors
 *   see.
 * - Set-up: install a transport with kvdbx_set_io(), and load the credentials with open (the
 *   flat setters such as kvdbx_set_token() do as well).
 * - Binary interface: the records below are laid out for a 64-bit little-endian host with
 *   natural alignment; their layout, fixed values and status numbers are the contract.
 * - Errors: results are backend status numbers (::KVDBX_BE_OK and the other `KVDBX_BE_*`), not
 *   the library's error codes. The library's code and message of a failure stay readable through
 *   kvdbx_last_code() and kvdbx_last_error(); the statuses ::KVDBX_BE_BAD_ARG and
 *   ::KVDBX_BE_OOM record nothing.
 * - NULL: each operation says what a NULL argument does.
 * - Ownership: texts in entry records and kvdbx_backend_list_req::next_cursor_out belong to the
 *   library. After a list call they stay valid until the next fresh listing (a backend list,
 *   kvdbx_list(), a handler list) or close; after a stat call they point into static buffers
 *   that the next successful stat overwrites. The host's records stay the host's.
 * - Threads: none; calls must not overlap.
 */
#ifndef KVDBX_BACKEND_H
#define KVDBX_BACKEND_H

#include "kvdbx.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief Backend status numbers, the results of the table's operations. 1 and 2 are never
 * returned.
 */
enum {
  /** Success. */
  KVDBX_BE_OK = 0,
  /** The service reported that the path does not exist (::KVDBX_NOT_FOUND). */
  KVDBX_BE_NOT_FOUND = 3,
  /** Authentication failed (::KVDBX_AUTH, ::KVDBX_AUTH_EXPIRED); list and locator only. */
  KVDBX_BE_AUTH = 4,
  /** Any other failure; stat also gives it for a failed authentication. */
  KVDBX_BE_FAILED = 5,
  /** stat of the root. */
  KVDBX_BE_UNSUPPORTED = 6,
  /** list: the host's cancel flag was raised. */
  KVDBX_BE_CANCELLED = 7,
  /** open: the settings were rejected. */
  KVDBX_BE_BAD_SETTINGS = 8,
  /** list: no request, a capacity of 0 or no entry array; stat: no record. */
  KVDBX_BE_BAD_ARG = 9,
  /** list: the path could not be prepared (memory ran out). */
  KVDBX_BE_OOM = 10
};

/** @brief kvdbx_backend_entry::struct_size of every entry record, its size in bytes. */
#define KVDBX_BACKEND_ENTRY_SIZE 72u
/** @brief kvdbx_backend_entry::flags of every entry record, before ::KVDBX_BACKEND_FLAG_HAS_ID. */
#define KVDBX_BACKEND_FLAGS 0x21u
/** @brief Added to kvdbx_backend_entry::flags when the entry has an id. */
#define KVDBX_BACKEND_FLAG_HAS_ID 0x10u

/**
 * @brief One file or folder, written by list (one per entry, into the host's array) and by stat.
 *
 * Every record is zeroed before it is filled. The texts belong to the library (see the charter
 * for until when).
 */
typedef struct kvdbx_backend_entry {
  uint32_t struct_size;       /**< ::KVDBX_BACKEND_ENTRY_SIZE (72). */
  /** ::KVDBX_BACKEND_FLAGS (0x21), with ::KVDBX_BACKEND_FLAG_HAS_ID (0x31 in all) when the
   *  entry has an id. */
  uint32_t flags;
  const char *name;           /**< The entry's name. Never NULL. */
  /** A path or "id:" reference, accepted by the locator operation: the "id:" reference when the
   *  entry has an id. Never NULL. */
  const char *locator;
  int32_t is_folder;          /**< 1 for a folder, 0 for a file. */
  int64_t size;               /**< Bytes; -1 for a folder or when unknown. */
  int64_t reserved_a;         /**< Always -1. */
  uint64_t reserved_b;        /**< Always 0. */
  const char *id;             /**< The service's id ("id:..."); NULL when the entry has none. */
  const char *locator_copy;   /**< The same text as @ref locator. */
} kvdbx_backend_entry;

/**
 * @brief The host's list request. The host's record may continue after these fields; the
 * library touches only the fields below marked as written.
 */
typedef struct kvdbx_backend_list_req {
  uint64_t host_header;             /**< The host's own; never touched. */
  /** The cursor of the page to list, a next_cursor_out of an earlier call; NULL or "" asks for
   *  the first page of the path. */
  const char *cursor_in;
  kvdbx_backend_entry *entry_array; /**< The host's records, at least @ref capacity of them. */
  /** The number of records in entry_array; the first page's limit is this number, at most
   *  2000. */
  uint64_t capacity;
  uint64_t count_out;               /**< Written: the number of records filled. */
  int32_t has_more_out;             /**< Written: 1 when more pages remain, else 0. */
  /** Written: the cursor of the next page, or NULL when none remains; owned by the library. */
  const char *next_cursor_out;
  /** The host's cancel flag, or NULL; read before each record is written, and non-zero
   *  cancels. */
  const int32_t *cancel_flag;
} kvdbx_backend_list_req;

/**
 * @brief The storage-backend table: three fixed words and five operations.
 *
 * Each operation takes the host's context first; the library ignores it.
 */
typedef struct kvdbx_backend_table {
  uint64_t struct_size; /**< 72, the size of the table in bytes. */
  const char *name;     /**< "dropbox". A static text. */
  uint64_t word_a;      /**< Always 11. */
  uint64_t word_b;      /**< Always 0. */
  /**
   * @brief Loads a settings document, replacing the stored credentials.
   *
   * The document is a strict JSON object with the string members "access_token" (required, not
   * empty), "refresh_token" and "app_key" (for the token refresh, see kvdbx_set_refresh()),
   * "Path" and "ID". Once the text is an object, all five stored values are replaced, a member
   * that is absent or not a string clearing its value, before the access token is checked. An
   * object whose member texts hold a NUL character, or whose access token is longer than 8184
   * bytes (more than a request's authorization value carries), is refused and the stored values
   * stay.
   *
   * @param ctx The host's context; ignored.
   * @param settings_json The settings document.
   * @par NULL and 0
   * NULL is taken as `{}`, which lacks the access token: 8.
   * @par Result
   * ::KVDBX_BE_OK (records nothing), or ::KVDBX_BE_BAD_SETTINGS for an empty text, a text that
   * is not a strict JSON object (the stored credentials then stay), or a missing or empty
   * "access_token"; ::KVDBX_BAD_CONFIG and the reason are recorded.
   * @par Ownership
   * The library copies what it keeps; the text need not outlive the call.
   */
  int32_t (*open)(void *ctx, const char *settings_json);
  /**
   * @brief Lists one page of a folder into the host's records.
   *
   * With no cursor_in the first page of path is asked for, with a limit of
   * kvdbx_backend_list_req::capacity, at most 2000 (the service's range is 1 to 2000); with
   * one, the page it names (path is then ignored). The page is decoded into the entry table,
   * replacing it, and one record per entry (at most capacity) is written into entry_array,
   * pointing at the table's texts; then count_out, has_more_out and next_cursor_out are
   * written. Success records nothing.
   *
   * The service's limit is approximate: a page may hold more entries than capacity. Then
   * has_more_out is 1 and next_cursor_out a cursor of the library's own for the rest of the
   * page: passed back as cursor_in, it hands out the next entries of the same page without a
   * request, until the page is handed out and next_cursor_out is the service's cursor again.
   * Every entry reaches the host once, in order. Such a cursor is good only while the entry
   * table holds that page: after another listing (any face) it is sent to the service like any
   * cursor, which refuses it.
   *
   * When the call fails, has_more_out and next_cursor_out are left as they were, and the cursor
   * handed out by the last successful call stays valid: a host retries a page by calling again
   * with the same request. count_out is left as it was, except that a cancelled call sets it to
   * 0, and so does a call whose next cursor cannot be copied (none of its records counts as
   * handed out; the same call hands them out again). A page whose "has_more" is not a boolean,
   * or that says more follow without a usable cursor, with the very cursor_in it answers, or
   * with a cursor this listing was given before (cursors that go round), is a failure
   * (::KVDBX_PROTOCOL recorded). A listing is the chain of calls that pass back the cursor
   * handed out last; any other cursor_in starts a listing of its own there.
   *
   * @param ctx The host's context; ignored.
   * @param path The folder: a path (a missing leading '/' is added) or an "id:" reference.
   * @param req The host's request.
   * @par NULL and 0
   * A NULL path, "" and "/" list the root. A NULL req, a capacity of 0 or a NULL entry_array
   * give ::KVDBX_BE_BAD_ARG, with nothing sent.
   * @par Result
   * ::KVDBX_BE_OK; ::KVDBX_BE_NOT_FOUND; ::KVDBX_BE_AUTH; ::KVDBX_BE_FAILED for any other failed
   * request, a page that fails to decode, or a next cursor that cannot be copied (count_out
   * 0); ::KVDBX_BE_CANCELLED (records ::KVDBX_CANCELLED); ::KVDBX_BE_BAD_ARG; ::KVDBX_BE_OOM.
   * @par Ownership
   * The records' texts and next_cursor_out belong to the library: valid until the next fresh
   * listing (a backend list, kvdbx_list(), a handler list) or close.
   */
  int32_t (*list)(void *ctx, const char *path, kvdbx_backend_list_req *req);
  /**
   * @brief Reads the metadata of one file or folder into *out, as kvdbx_stat() does.
   *
   * The record's name is the last segment of the whole display path (of path when the service
   * gave none), cut to 511 bytes at a UTF-8 character boundary; its locator the "id:" reference
   * when the entry has an id, else path as given. A locator longer than 1023 bytes or an id
   * longer than 255 is never cut (a cut one would name another item): the stat fails instead.
   * path may be a text of an earlier stat record (its locator or id), which lie in the buffers
   * that this call rewrites. Records ::KVDBX_OK with "ok" on success; on failure *out and the
   * static buffers are untouched.
   *
   * @param ctx The host's context; ignored.
   * @param path A path or "id:" reference.
   * @param out The record to fill.
   * @par NULL and 0
   * A NULL path, "" and "/" name the root: ::KVDBX_BE_UNSUPPORTED. A NULL out gives
   * ::KVDBX_BE_BAD_ARG, with nothing sent.
   * @par Result
   * ::KVDBX_BE_OK, ::KVDBX_BE_NOT_FOUND, ::KVDBX_BE_FAILED for any other failure (a failed
   * authentication included; an id too long for the record, ::KVDBX_PROTOCOL recorded; a path
   * too long to be the record's locator, ::KVDBX_INVALID_ARG recorded), ::KVDBX_BE_UNSUPPORTED
   * or ::KVDBX_BE_BAD_ARG.
   * @par Ownership
   * The record's texts point into static buffers of the library (name up to 511 bytes, locator
   * up to 1023, id up to 255, each with its NUL) that the next successful stat overwrites.
   */
  int32_t (*stat)(void *ctx, const char *path, kvdbx_backend_entry *out);
  /**
   * @brief Obtains a temporary link to a file's content into buf, as kvdbx_locator() does.
   *
   * @param ctx The host's context; ignored.
   * @param path A path or locator, such as kvdbx_backend_entry::locator.
   * @param buf Receives the link, NUL-terminated.
   * @param buf_size The size of buf in bytes.
   * @par NULL and 0
   * As for kvdbx_locator(): a NULL path, "" and "/" are sent as the root; a NULL buf or a
   * buf_size of 0 give ::KVDBX_BE_FAILED with buf untouched.
   * @par Result
   * ::KVDBX_BE_OK, ::KVDBX_BE_NOT_FOUND, ::KVDBX_BE_AUTH, or ::KVDBX_BE_FAILED for any other
   * failure (a link too long for buf included).
   * @par Ownership
   * buf is the caller's.
   */
  int32_t (*locator)(void *ctx, const char *path, char *buf, uint64_t buf_size);
  /**
   * @brief Empties the listing state: the entry table, the paging state, the backend cursor and
   * the items document. Credentials, transport and last error stay.
   *
   * @param ctx The host's context; ignored.
   * @par NULL and 0
   * Takes nothing else.
   * @par Result
   * Nothing. Records nothing.
   * @par Ownership
   * Every text handed out by list and by the flat accessors is released.
   */
  void (*close)(void *ctx);
} kvdbx_backend_table;

/**
 * @name Backend table
 * @{
 */

/**
 * @brief Returns the storage-backend table.
 * @par NULL and 0
 * No arguments.
 * @return The table; the same pointer at every call. Never NULL.
 * @par Ownership
 * A constant table of the library, valid for its life; never freed or written.
 */
KVDBX_API const kvdbx_backend_table *kvdbx_backend(void);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_BACKEND_H */
