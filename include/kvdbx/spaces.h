/**
 * @file kvdbx/spaces.h
 * @brief Spaces: a team's space through the path root, what others shared with the user, and
 * what a shared link points to.
 *
 * @par Charter
 * - State: the path root and the shared link are settings of the client, sent with each
 *   following request; the listing of what others shared fills its entry table.
 * - Errors: recorded on the client; a path root needs a ::kvdbx_transport.
 * - NULL: a NULL client is refused; NULL clears a setting where its doc block says so.
 * - Ownership: the client keeps its own copies; a shared link's password is a credential,
 *   kept out of every message and wiped when let go.
 */
#ifndef KVDBX_SPACES_H
#define KVDBX_SPACES_H

#include "kvdbx/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Spaces ------------------------------------------------------------------------------------ */

/**
 * @name Spaces: a team's space, what others shared, shared links
 * Besides the user's home folder a client reaches a team's space (through the path root), the
 * files and folders that others shared with the user, and what a shared link points to.
 * @{
 */

/**
 * @brief Sets the path root of client c: the space that every following request's paths are
 * relative to, sent compactly as the header "Dropbox-API-Path-Root" with every request to the
 * api and content hosts (not the token endpoint, not the notify host).
 *
 * The service's forms are {".tag":"home"}, {".tag":"root","root":"<root namespace id>"} (the
 * team's space, see kvdbx_client_use_team_space()) and
 * {".tag":"namespace_id","namespace_id":"<id>"}. A header can carry only a ::kvdbx_transport:
 * with a path root set and only a ::kelvaron_io installed, every request to those hosts fails
 * with -::KVDBX_UNSUPPORTED ("a path root needs a kvdbx_transport") and nothing is sent, so that
 * a host never lists the home space while it believes it lists the team's.
 *
 * A request whose path root the service refuses is answered with HTTP 422, which fails with
 * ::KVDBX_BAD_REQUEST: "path root invalid: the account's root namespace is now <id>" (the
 * account's root changed; set the new one, or call kvdbx_client_use_team_space() again),
 * "path root invalid" when the reply names no usable id, "path root refused: no permission for
 * that namespace", or "path root refused" for any other reason. The service's summary is kept,
 * and the failure's reason is ::KVDBX_REASON_INVALID_ROOT or ::KVDBX_REASON_ROOT_NO_PERMISSION
 * when the reply's error is tagged so.
 *
 * @param c The client.
 * @param path_root_json A JSON object text, or NULL.
 * @par NULL and 0
 * NULL or "" clears the path root: the user's home, no header. A NULL c gives
 * -::KVDBX_INVALID_ARG.
 * @retval 0 The path root is set (or cleared). Records nothing.
 * @retval -KVDBX_INVALID_ARG The text is not a JSON object ("path root not a JSON object"), or
 *   written compactly it holds a character outside printable ASCII, which a header cannot
 *   carry ("path root not printable ASCII"); the path root is as it was.
 * @retval -KVDBX_OOM Memory ran out; the path root is as it was.
 * @par Ownership
 * The client keeps its own copy; the text need not outlive the call.
 */
KVDBX_API int kvdbx_client_set_path_root(kvdbx_client *c, const char *path_root_json);

/**
 * @brief Makes client c use its account's team space, when it has one: reads the "root_info" of
 * the current-account request ("/2/users/get_current_account", sent without a path root).
 *
 * When its "root_namespace_id" differs from its "home_namespace_id", the path root becomes
 * {".tag":"root","root":"<root namespace id>"}; when they are the same (no team space) the path
 * root is cleared. Either way kvdbx_client_root_namespace_id() and
 * kvdbx_client_home_namespace_id() give the two ids afterwards.
 *
 * @param c The client.
 * @par NULL and 0
 * A NULL c gives -::KVDBX_INVALID_ARG.
 * @retval 1 The account has a team space, and the path root names it. Records nothing.
 * @retval 0 It has none; the path root is cleared. Records nothing.
 * @retval -KVDBX_PROTOCOL The reply holds no "root_info" with both ids in their form (1 to 64
 *   of A-Z a-z 0-9 _ -): "account reply without root_info".
 * @retval other The negated code of the failed request (as for kvdbx_client_check()). On any
 *   failure the path root and the ids are as they were.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_use_team_space(kvdbx_client *c);

/**
 * @brief The account's root namespace id as kvdbx_client_use_team_space() last read it.
 * @param c The client.
 * @par NULL and 0
 * "" for a NULL c and before a successful kvdbx_client_use_team_space().
 * @return The id. Never NULL.
 * @par Ownership
 * Belongs to the client; valid until its next successful kvdbx_client_use_team_space() or
 * kvdbx_client_free().
 */
KVDBX_API const char *kvdbx_client_root_namespace_id(const kvdbx_client *c);

/** @brief The account's home namespace id, as kvdbx_client_root_namespace_id(). */
KVDBX_API const char *kvdbx_client_home_namespace_id(const kvdbx_client *c);

/** @brief kvdbx_client_list_shared(): the files that others shared with the user. */
#define KVDBX_SHARED_FILES 1u
/** @brief kvdbx_client_list_shared(): the folders that others shared with the user. */
#define KVDBX_SHARED_FOLDERS 2u

/**
 * @brief Lists what others shared with the user into the client's entry table, replacing it:
 * the files ("/2/sharing/list_received_files", pages of 300), the folders
 * ("/2/sharing/list_folders", pages of 1000), or both, the files first.
 *
 * Each entry has its name, its id (a file's "id", a folder's "shared_folder_id"), the display
 * path where it is mounted in the user's space ("" when it is not), and the folder flag; its
 * locator (the items document's "path") is its lower-case path when mounted, else a file's id.
 * kvdbx_client_preview_url(), kvdbx_client_owner() and kvdbx_client_access_type() give what only
 * these entries have. kvdbx_client_list_next() lists the further pages (each kind's
 * "/continue" with the page's cursor), and with both kinds the folders' first page after the
 * files' last; it returns 1 while pages remain, the folders included. The paging rules of a
 * folder listing hold: a cursor that repeats an earlier page's is ::KVDBX_PROTOCOL, and the
 * cancel flag stops before the next page. Starts a listing as kvdbx_client_list() does: lowers
 * the cancel flag, refuses a missing access token. Records ::KVDBX_OK with "ok" on success.
 *
 * @param c The client.
 * @param what ::KVDBX_SHARED_FILES, ::KVDBX_SHARED_FOLDERS, or both.
 * @par NULL and 0
 * A NULL c, a what of 0 or one with another bit gives -::KVDBX_INVALID_ARG, nothing sent.
 * @retval 0 The first page is in the entry table.
 * @retval other As kvdbx_list().
 * @par Ownership
 * The entries' texts belong to the entry table, as for kvdbx_name().
 */
KVDBX_API int kvdbx_client_list_shared(kvdbx_client *c, uint32_t what);

/**
 * @brief The web preview URL of entry `index` of a listing of what others shared.
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * "" for an index out of range and for entries of other listings.
 * @return The URL. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_client_preview_url(const kvdbx_client *c, int index);
/** @brief The display name of the (first) owner of entry `index` of a listing of what others
 *  shared; "" when the service gave none. As kvdbx_client_preview_url(). */
KVDBX_API const char *kvdbx_client_owner(const kvdbx_client *c, int index);
/** @brief The user's access type to entry `index` of a listing of what others shared, as the
 *  service names it ("viewer", "editor", "owner", ...); "" when it gave none. As
 *  kvdbx_client_preview_url(). */
KVDBX_API const char *kvdbx_client_access_type(const kvdbx_client *c, int index);

/**
 * @brief Makes the following listings, stats and downloads of client c address paths inside a
 * shared link ("/" or "" its root: the linked folder, or the linked file itself).
 *
 * A listing is "/2/files/list_folder" with {"path":P,"limit":..,"shared_link":{"url":..,
 * "password":..}}, one level at a time: the service has no recursive mode for links, so
 * ::KVDBX_LIST_RECURSIVE gives -::KVDBX_INVALID_ARG. Its entries' locators (and display paths,
 * which the service does not give) are their paths inside the link. A stat is
 * "/2/sharing/get_shared_link_metadata" with "url", "path" (left out for the root) and
 * "link_password"; the root's stat is the linked item's. A download is
 * "/2/sharing/get_shared_link_file" on the content host, with the same members in its
 * Dropbox-API-Arg and Range as for any download. A temporary link (kvdbx_client_locator(), a
 * kept one included), a latest cursor (kvdbx_client_latest_cursor()), a listing of changes
 * (kvdbx_client_list_changes()), a search (kvdbx_client_search()) and thumbnails
 * (kvdbx_client_thumbnails()) are -::KVDBX_UNSUPPORTED inside a link, nothing sent. The link's
 * password is a credential: it is never put into a message or summary, and wiped when let go.
 *
 * @param c The client.
 * @param url The link as the service gave it, an https URL with its query (rlkey) kept; NULL
 *   clears the link and its password.
 * @param password The link's password, or NULL or "" for none.
 * @par NULL and 0
 * A NULL c gives -::KVDBX_INVALID_ARG.
 * @retval 0 The link is set (or cleared). Records nothing.
 * @retval -KVDBX_INVALID_ARG url does not begin with "https://" or holds a character outside
 *   printable ASCII ("shared link not an https URL"), or the password is not valid UTF-8; the
 *   link is as it was.
 * @retval -KVDBX_OOM Memory ran out; the link is as it was.
 * @par Ownership
 * The client keeps its own copies; the texts need not outlive the call.
 */
KVDBX_API int kvdbx_client_set_shared_link(kvdbx_client *c, const char *url,
                                           const char *password);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_SPACES_H */
