/**
 * @file kvdbx/client.h
 * @brief The client interface: clients, their credentials and settings, the last error, listings,
 * the entry table, metadata and temporary links.
 *
 * @par Charter
 * - State: a ::kvdbx_client holds one caller's transport, credentials, entry table, paging
 *   state and last error; clients share nothing. kvdbx_client_new() makes one,
 *   kvdbx_client_free() releases it; kvdbx_default_client() is the one that the flat API
 *   (kvdbx/flat.h) and the two tables (kvdbx_backend.h, kvrch.h) run on.
 * - A kvdbx_client_* function whose doc block names a flat function ("kvdbx_list() on client
 *   c") is that function on the client given; the pair's whole description is at the flat
 *   name, in kvdbx/flat.h.
 * - Errors: status results are 0 or -KVDBX_*, with the code and a message recorded on the
 *   client (kvdbx_client_last_code(), kvdbx_client_last_error()).
 * - NULL: a NULL client is refused without effect (see the group's text); each doc block says
 *   what a NULL argument does.
 * - Ownership: returned texts belong to the client, valid until what each doc block names;
 *   what the caller owns is written into the caller's buffers, with explicit sizes.
 * - Threads: one thread at a time on a client; kvdbx_client_cancel() alone may overlap.
 */
#ifndef KVDBX_CLIENT_H
#define KVDBX_CLIENT_H

#include "kvdbx/common.h"
#include "kvdbx/transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Clients ---------------------------------------------------------------------------------- */

/**
 * @name Clients
 * A client holds everything a caller's requests read and write. Each kvdbx_client_* function
 * below is the flat function of the same name without client_ (kvdbx_client_list() and
 * kvdbx_list(), ...), working on the client given: same arguments after the client, same
 * results, same texts and the same rules for how long a returned text stays valid, counted in
 * calls on that client only. The flat function is that call on kvdbx_default_client().
 *
 * A NULL client is refused without effect: functions that return an int status give
 * -::KVDBX_INVALID_ARG, kvdbx_client_set_io() gives 0, the text accessors give "" (the items
 * document `{"items":[]}`), kvdbx_client_count() gives 0, kvdbx_client_size() gives -1, and
 * nothing is recorded anywhere.
 *
 * Threads: a client is used by one thread at a time, like an SQLite connection in multi-thread
 * mode; it may move from thread to thread between calls. Clients share no state and take no
 * lock, so different clients run fully in parallel. kvdbx_client_cancel() alone may be called
 * while another thread works on the client.
 * @{
 */

/**
 * @brief Makes a new client: no transport, no credentials, an empty entry table, nothing
 * recorded.
 * @par NULL and 0
 * No arguments.
 * @return The client, or NULL when memory runs out.
 * @par Ownership
 * The caller owns the client and releases it with kvdbx_client_free().
 */
KVDBX_API kvdbx_client *kvdbx_client_new(void);

/**
 * @brief Releases a client and every text it owns (credentials, entry table, cursor, items
 * document).
 *
 * Texts the client handed out are released with it. Its transport is not touched: the host
 * releases what it installed (a curl transport, a fixture instance) after the client.
 *
 * @param c The client.
 * @par NULL and 0
 * NULL does nothing; so does the default client, which is never freed.
 * @par Result
 * Nothing.
 * @par Ownership
 * c must not be used again, nor by a thread that might still cancel it.
 */
KVDBX_API void kvdbx_client_free(kvdbx_client *c);

/**
 * @brief The default client: the one the flat API, the storage-backend table and the handler
 * table run on.
 * @par NULL and 0
 * No arguments.
 * @return The same client at every call. Never NULL.
 * @par Ownership
 * The library's; it lives as long as the library and is never freed (kvdbx_client_free()
 * ignores it).
 */
KVDBX_API kvdbx_client *kvdbx_default_client(void);

/** @brief kvdbx_set_io() on client c. */
KVDBX_API int kvdbx_client_set_io(kvdbx_client *c, const kelvaron_io *io);
/** @brief kvdbx_set_token() on client c. */
KVDBX_API void kvdbx_client_set_token(kvdbx_client *c, const char *token);
/** @brief kvdbx_set_refresh() on client c. */
KVDBX_API void kvdbx_client_set_refresh(kvdbx_client *c, const char *refresh_token,
                                        const char *app_key);

/**
 * @brief Loads a settings document into the client, with the access token required, as the
 * backend table's open operation and every handler operation do for the default client.
 *
 * The document is a JSON object with the optional string members "access_token" (required
 * here, not empty), "refresh_token", "app_key", "Path" and "ID"; other members are ignored and
 * only a name's first member counts. Once the text is read as such an object, the five stored
 * values are replaced by the document's (a value it lacks is cleared), also when the access
 * token then turns out to be missing. Success records nothing.
 *
 * @param c The client.
 * @param settings_json The settings document, NUL-terminated.
 * @par NULL and 0
 * A NULL or empty text gives -::KVDBX_BAD_CONFIG ("empty settings") with the stored values
 * kept.
 * @retval 0 The settings are stored.
 * @retval -KVDBX_BAD_CONFIG The text is not a JSON object ("settings not a JSON object"; stored
 *   values kept), holds a NUL or too long a token (stored values kept), or names no access
 *   token ("access_token required").
 * @par Ownership
 * The client copies what it keeps; the text need not outlive the call.
 */
KVDBX_API int kvdbx_client_load_settings(kvdbx_client *c, const char *settings_json);

/** @brief kvdbx_last_error() of client c. */
KVDBX_API const char *kvdbx_client_last_error(const kvdbx_client *c);
/** @brief kvdbx_last_code() of client c. */
KVDBX_API int kvdbx_client_last_code(const kvdbx_client *c);
/** @brief kvdbx_last_http_code() of client c. */
KVDBX_API int kvdbx_client_last_http_code(const kvdbx_client *c);
/** @brief kvdbx_retry_after_s() of client c. */
KVDBX_API int kvdbx_client_retry_after_s(const kvdbx_client *c);
/** @brief kvdbx_last_error_summary() of client c. */
KVDBX_API const char *kvdbx_client_last_error_summary(const kvdbx_client *c);
/** @brief kvdbx_retry_after_given() of client c. */
KVDBX_API int kvdbx_client_retry_after_given(const kvdbx_client *c);
/** @brief kvdbx_failure_class() of client c; ::KVDBX_FAILURE_NONE for NULL. */
KVDBX_API int kvdbx_client_failure_class(const kvdbx_client *c);

/**
 * @brief Raises the client's cancel flag: its listing stops before its next page.
 *
 * While the flag is raised, kvdbx_client_list_next() sends nothing and returns
 * -::KVDBX_CANCELLED, and kvdbx_client_list_all() stops before its next page with the same
 * code. No request in progress is interrupted (a transport of the host's may be: the curl
 * transport has an abort flag of its own).
 *
 * When the flag is lowered: only by the start of a listing on the client
 * (kvdbx_client_list(), kvdbx_client_list_all(), and for the default client kvdbx_list() and
 * the handler table's list), as the very first thing that call does. A cancel that arrives at
 * any later moment of that call, while its first page is requested say, is kept and stops the
 * listing before its second page. A start refused for want of an access token lowers nothing.
 * A cancel raised when the listing has no further page stays raised, without effect, until the
 * next listing start lowers it.
 *
 * @param c The client.
 * @par NULL and 0
 * NULL does nothing.
 * @par Result
 * Nothing. Records nothing.
 * @par Ownership
 * Returns no text. Async-signal-safe, and may be called from any thread while another uses the
 * client (a single lock-free atomic store), and from inside a transport callback.
 */
KVDBX_API void kvdbx_client_cancel(kvdbx_client *c);

/** @brief kvdbx_list() on client c. */
KVDBX_API int kvdbx_client_list(kvdbx_client *c, const char *path);
/** @brief kvdbx_list_next() on client c. */
KVDBX_API int kvdbx_client_list_next(kvdbx_client *c);

/**
 * @brief Lists every page of a folder into the client's entry table: kvdbx_client_list(), then
 * kvdbx_client_list_next() until no page remains, as the handler table's list operation does.
 *
 * @param c The client.
 * @param path The folder, as for kvdbx_list().
 * @par NULL and 0
 * As kvdbx_list().
 * @retval 0 The whole folder is in the entry table; kvdbx_client_result_json() gives its items
 *   document. Records ::KVDBX_OK with "ok".
 * @retval -KVDBX_CANCELLED kvdbx_client_cancel() was called during the listing; the table holds
 *   the pages listed so far.
 * @retval other As kvdbx_list() and kvdbx_list_next(): the table holds the pages listed before
 *   the one that failed.
 * @par Ownership
 * Returns no text; the entry texts are read with the accessors.
 */
KVDBX_API int kvdbx_client_list_all(kvdbx_client *c, const char *path);

/** @brief kvdbx_has_more() of client c. */
KVDBX_API int kvdbx_client_has_more(const kvdbx_client *c);
/** @brief kvdbx_count() of client c. */
KVDBX_API int kvdbx_client_count(const kvdbx_client *c);
/** @brief kvdbx_name() of client c. */
KVDBX_API const char *kvdbx_client_name(const kvdbx_client *c, int index);
/** @brief kvdbx_is_folder() of client c. */
KVDBX_API int kvdbx_client_is_folder(const kvdbx_client *c, int index);
/** @brief kvdbx_size() of client c. */
KVDBX_API int64_t kvdbx_client_size(const kvdbx_client *c, int index);
/** @brief kvdbx_id() of client c. */
KVDBX_API const char *kvdbx_client_id(const kvdbx_client *c, int index);
/** @brief kvdbx_path_display() of client c. */
KVDBX_API const char *kvdbx_client_path_display(const kvdbx_client *c, int index);
/** @brief kvdbx_result_json() of client c. */
KVDBX_API const char *kvdbx_client_result_json(kvdbx_client *c);

/**
 * @brief Writes the object of entry `index` as the items document has it
 * (kvdbx_client_result_json()), so that a host can print a long listing page by page without
 * the whole document: `{"items":[` + the objects of entries 0 to count - 1 joined with ',' +
 * `]}` is that document, byte for byte.
 *
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @param buf Receives the object and a NUL when they fit in buf_size bytes; else "" when
 *   buf_size is not 0.
 * @param buf_size The size of buf in bytes.
 * @par NULL and 0
 * A NULL client, or an index out of range, gives -::KVDBX_INVALID_ARG. A NULL buf with a
 * buf_size of 0 only measures; a NULL buf with any other size gives -::KVDBX_INVALID_ARG.
 * @return The length of the object's text in bytes, without the NUL: buf holds it when this is
 *   less than buf_size. Records nothing.
 * @retval -KVDBX_INVALID_ARG No such entry, or a NULL buf with a size.
 * @retval -KVDBX_PROTOCOL A text of the entry is not valid UTF-8, which JSON cannot carry (the
 *   items document is then `{"items":[]}`).
 * @par Ownership
 * buf is the caller's; the library keeps no pointer to it.
 */
KVDBX_API int64_t kvdbx_client_item_json(const kvdbx_client *c, int index, char *buf,
                                         uint64_t buf_size);

/** @brief kvdbx_stat() on client c. */
KVDBX_API int kvdbx_client_stat(kvdbx_client *c, const char *path, int64_t *size_out,
                                int *is_folder_out, char *id_out, uint64_t id_out_size,
                                char *path_display_out, uint64_t path_display_out_size);
/** @brief kvdbx_locator() on client c. */
KVDBX_API int kvdbx_client_locator(kvdbx_client *c, const char *path, char *buf,
                                   uint64_t buf_size);

/**
 * @brief Drops the client's kept temporary links of a file (see kvdbx_locator()), so that the
 * next kvdbx_client_locator() asks the service for a new one: for a link that the host found
 * gone (HTTP 410 Gone) or refused before its time.
 *
 * A kept link is dropped when it was asked for with this path (as normalized), or its file has
 * this id ("id:...") or this path (without regard to ASCII case). Sends nothing.
 *
 * @param c The client.
 * @param path A path or an "id:" locator, as passed to kvdbx_client_locator().
 * @par NULL and 0
 * path NULL, "" and "/" name the root, which has no link: nothing is dropped.
 * @return The number of links dropped (0 when none was kept); -::KVDBX_INVALID_ARG for a NULL
 *   client. Records nothing.
 * @par Ownership
 * The dropped links' texts are released (wiped first); texts already copied out stay the
 * caller's.
 */
KVDBX_API int kvdbx_client_forget_link(kvdbx_client *c, const char *path);

/**
 * @brief Switches the keeping of temporary links on (the default of every client) or off.
 *
 * Off, every kvdbx_client_locator() asks the service, as a host that keeps links of its own
 * wants; switching off drops the links kept so far. Sends nothing.
 *
 * @param c The client.
 * @param keep 1 to keep links, 0 to ask for each one anew.
 * @par NULL and 0
 * keep 0 switches off; any other value on.
 * @return 1 when links were kept before the call, 0 when not; -::KVDBX_INVALID_ARG for a NULL
 *   client. Records nothing.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_keep_links(kvdbx_client *c, int keep);

/**
 * @brief Checks that the client's credentials work: the current-account request
 * ("/2/users/get_current_account"), with the token refresh of every request; the reply is not
 * kept.
 *
 * @param c The client.
 * @par NULL and 0
 * No further arguments.
 * @retval 0 The service accepted the credentials. Records nothing.
 * @retval other The negated code of the failed request (::KVDBX_BAD_CONFIG without a transport,
 *   ::KVDBX_AUTH, ::KVDBX_AUTH_EXPIRED, ::KVDBX_TRANSPORT, ...; see kvdbx_list()).
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_check(kvdbx_client *c);

/** @} */

/**
 * @name Records of an entry and of a failure
 * An entry of the client's table, the item of its last stat, and its last recorded failure, each
 * taken in one call into a record of the host's. Each record begins with its size: the host sets
 * struct_size to the size of the record it was built with (sizeof, normally), the library fills
 * the fields that lie wholly within that size and sets struct_size to the number of bytes it
 * filled. A host built with an older, shorter record thus gets the fields it knows; one built
 * with a later, longer record gets this library's fields, the rest of its record untouched, and
 * sees from struct_size which fields were filled. Later versions only append fields.
 * @{
 */

/** @brief The size of this library's ::kvdbx_entry_record in bytes. */
#define KVDBX_ENTRY_RECORD_SIZE 112u
/** @brief The size of this library's ::kvdbx_failure_record in bytes. */
#define KVDBX_FAILURE_RECORD_SIZE 48u
/** @brief The smallest struct_size a record call accepts: the size field and the first one
 *  after it. */
#define KVDBX_RECORD_MIN_SIZE 8u

/**
 * @brief One file or folder: every field the entry accessors give, its name and its locator.
 *
 * No text is NULL: a text the entry lacks is "" (as the accessors give it).
 */
typedef struct kvdbx_entry_record {
  /** Set by the host to its record's size; set by the library to the bytes it filled. */
  uint32_t struct_size;
  int32_t is_folder;            /**< 1 for a folder, 0 for a file. */
  const char *name;             /**< The entry's name. */
  /** A path or "id:" reference that the requests accept (the items document's "path"): the
   *  "id:" reference when the entry has an id. */
  const char *locator;
  const char *id;               /**< The service's "id", or "". */
  const char *path_display;     /**< The service's "path_display", or "". */
  int64_t size;                 /**< Bytes; -1 for a folder or when unknown. */
  const char *rev;              /**< As kvdbx_client_rev(). */
  const char *content_hash;     /**< As kvdbx_client_content_hash(). */
  const char *client_modified;  /**< As kvdbx_client_client_modified(). */
  const char *server_modified;  /**< As kvdbx_client_server_modified(). */
  int32_t is_downloadable;      /**< As kvdbx_client_is_downloadable(). */
  int32_t is_deleted;           /**< As kvdbx_client_is_deleted(). */
  const char *preview_url;      /**< As kvdbx_client_preview_url(). */
  const char *owner;            /**< As kvdbx_client_owner(). */
  const char *access_type;      /**< As kvdbx_client_access_type(). */
} kvdbx_entry_record;

/**
 * @brief Fills a record with entry `index` of the client's entry table.
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @param out The host's record, its struct_size set (see the group's rule).
 * @par NULL and 0
 * A NULL c or out, a struct_size below ::KVDBX_RECORD_MIN_SIZE, or an index out of range gives
 * -::KVDBX_INVALID_ARG, and out is left as it is.
 * @retval 0 The fields that fit are filled and struct_size says how many bytes.
 * @retval -KVDBX_INVALID_ARG As above. Records nothing either way.
 * @par Ownership
 * The texts belong to the entry table, as for kvdbx_name(): valid until the table is replaced
 * or emptied (the next listing, kvdbx_client_free()).
 */
KVDBX_API int kvdbx_client_entry_record(const kvdbx_client *c, int index,
                                        kvdbx_entry_record *out);

/**
 * @brief Fills a record with the item of the client's last stat, download or write: what the
 * stat accessors (kvdbx_client_stat_rev(), kvdbx_client_stat_id(), ...) give, with its name and
 * locator. For a kvdbx_client_stat() the name is the display path's last segment and the
 * locator the "id:" reference when the item has an id, else the path as passed.
 * @param c The client.
 * @param out The host's record, its struct_size set (see the group's rule).
 * @par NULL and 0
 * A NULL c or out, or a struct_size below ::KVDBX_RECORD_MIN_SIZE, gives -::KVDBX_INVALID_ARG,
 * and out is left as it is. Before any stat, and after a failed one, there is no item:
 * -::KVDBX_INVALID_ARG, out left as it is.
 * @retval 0 The fields that fit are filled and struct_size says how many bytes; is_deleted,
 *   preview_url, owner and access_type are 0 and "" (no stat gives them).
 * @retval -KVDBX_INVALID_ARG As above. Records nothing either way.
 * @par Ownership
 * The texts belong to the client, as kvdbx_client_stat_rev()'s: valid until its next stat,
 * download or write, kvdbx_client_free() included.
 */
KVDBX_API int kvdbx_client_stat_record(const kvdbx_client *c, kvdbx_entry_record *out);

/**
 * @brief The client's last recorded outcome: what kvdbx_client_last_code(),
 * kvdbx_client_failure_class(), kvdbx_client_last_error(),
 * kvdbx_client_last_error_summary(), kvdbx_client_last_http_code(),
 * kvdbx_client_retry_after_s(), kvdbx_client_retry_after_given() and
 * kvdbx_client_write_failure() give, and the failure's reason (KVDBX_REASON_*), which a host
 * decides on instead of the message's or the summary's wording.
 *
 * No text is NULL.
 */
typedef struct kvdbx_failure_record {
  /** Set by the host to its record's size; set by the library to the bytes it filled. */
  uint32_t struct_size;
  int32_t code;               /**< The KVDBX_* code; ::KVDBX_OK after a success. */
  int32_t failure_class;      /**< One of the KVDBX_FAILURE_* classes. */
  int32_t http_status;        /**< The last exchange's HTTP status; 0 when none. */
  int32_t retry_after_s;      /**< Seconds the service asked to wait (or the fallback). */
  int32_t retry_after_given;  /**< 1 when retry_after_s is the service's own wait. */
  const char *message;        /**< The message ("ok" after a success). */
  const char *summary;        /**< The service's "error_summary", or "". */
  int32_t write_failure;      /**< One of the KVDBX_WRITE_* kinds. */
  /** One of the KVDBX_REASON_* reasons: what the service's reply named; ::KVDBX_REASON_NONE
   *  after a success. */
  int32_t reason;
} kvdbx_failure_record;

/**
 * @brief Fills a record with the client's last recorded outcome, in one call.
 * @param c The client.
 * @param out The host's record, its struct_size set (see the group's rule).
 * @par NULL and 0
 * A NULL c or out, or a struct_size below ::KVDBX_RECORD_MIN_SIZE, gives -::KVDBX_INVALID_ARG,
 * and out is left as it is.
 * @retval 0 The fields that fit are filled and struct_size says how many bytes.
 * @retval -KVDBX_INVALID_ARG As above. Records nothing either way.
 * @par Ownership
 * The texts belong to the client and lie in it until kvdbx_client_free(); the next outcome it
 * records (any later call on it that records one) replaces what they say, as it replaces
 * kvdbx_client_last_error()'s text.
 */
KVDBX_API int kvdbx_client_failure_record(const kvdbx_client *c, kvdbx_failure_record *out);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_CLIENT_H */
