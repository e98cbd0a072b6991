/**
 * @file kvdbx/search.h
 * @brief Search: files and folders found by name and content, into the client's entry table.
 *
 * @par Charter
 * - State: a search replaces the client's entry table as a listing does; its pages are
 *   appended with kvdbx_client_list_next() (kvdbx/client.h).
 * - Errors: recorded on the client; NULL: as each doc block says; the texts of the matches
 *   belong to the entry table, as kvdbx_name()'s do.
 */
#ifndef KVDBX_SEARCH_H
#define KVDBX_SEARCH_H

#include "kvdbx/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Search ---------------------------------------------------------------------------------- */

/**
 * @name Search
 * Finding files and folders by name and content without walking the tree: the service's
 * "files/search_v2", paged with "files/search/continue_v2".
 *
 * The service's own limits hold: a search gives at most 10,000 matches in all, over all its
 * pages (a host that needs more narrows the query, the folder or the categories); a file added,
 * renamed or changed shortly before may not be found yet, since the service indexes with a
 * short delay; and the service may leave out some matches. It may also give an item again on a
 * later page: the table lists each item once (the same id, or without one the same path), so a
 * page may add fewer entries than it had matches.
 * @{
 */

/** @brief kvdbx_client_search() categories: images (jpg, png, gif, ...). */
#define KVDBX_SEARCH_IMAGE 0x001u
/** @brief Documents (doc, docx, txt, ...). */
#define KVDBX_SEARCH_DOCUMENT 0x002u
/** @brief PDF files. */
#define KVDBX_SEARCH_PDF 0x004u
/** @brief Spreadsheets (xlsx, xls, csv, ...). */
#define KVDBX_SEARCH_SPREADSHEET 0x008u
/** @brief Presentations (ppt, pptx, key, ...). */
#define KVDBX_SEARCH_PRESENTATION 0x010u
/** @brief Audio (mp3, wav, mid, ...). */
#define KVDBX_SEARCH_AUDIO 0x020u
/** @brief Video (mov, wmv, mp4, ...). */
#define KVDBX_SEARCH_VIDEO 0x040u
/** @brief Folders. */
#define KVDBX_SEARCH_FOLDER 0x080u
/** @brief Paper documents. */
#define KVDBX_SEARCH_PAPER 0x100u
/** @brief Files in none of the categories above. */
#define KVDBX_SEARCH_OTHERS 0x200u

/**
 * @brief Searches the user's Dropbox, or one folder of it, into the client's entry table,
 * replacing it: the first page of matches; kvdbx_client_list_next() appends the others.
 *
 * The request is "files/search_v2" with the body {"query":Q,"options":{...}}, where the options
 * hold "path" (the folder, normalized as for kvdbx_list()), "max_results" and
 * "file_categories" (the service's names of the categories, such as "image") only when given;
 * with none of them there are no options. Each match's metadata becomes an entry with every
 * field a listing gives (the accessors, the rev and hash accessors, the items document); an item
 * that an earlier page of the search gave is passed over. Starts a listing as
 * kvdbx_client_list() does: lowers the cancel flag first, refuses a missing access token. Its
 * further pages are "files/search/continue_v2" with the page's cursor, under the same rules of
 * kvdbx_client_list_next() (cancel flag, a cursor that must advance), until a new listing or
 * search replaces the table. A temporary link kept for a match whose rev differs is dropped
 * (see kvdbx_locator()).
 *
 * @param c The client.
 * @param query What to look for, 1 to 1000 characters of UTF-8; the service matches it
 *   against names and, for some files, content.
 * @param path The folder to search below, as for kvdbx_list().
 * @param categories 0 for any, or ::KVDBX_SEARCH_IMAGE to ::KVDBX_SEARCH_OTHERS combined with
 *   |: only matches in one of these categories.
 * @param max_results Matches a page, 1 to 1000; 0 leaves it to the service (100).
 * @par NULL and 0
 * path NULL, "" and "/" search the whole Dropbox (no "path" sent). A NULL or empty query is
 * refused ("no query").
 * @retval 0 The first page is in the entry table. Records ::KVDBX_OK with "ok".
 * @retval -KVDBX_INVALID_ARG The query is missing, longer than 1000 characters or not valid
 *   UTF-8, categories holds an unknown bit ("unknown search categories"), max_results is
 *   outside 0 to 1000, or path is not valid UTF-8; nothing sent.
 * @retval -KVDBX_UNSUPPORTED A shared link is set (kvdbx_client_set_shared_link()): the search
 *   would be of the home space ("inside a shared link: no search"); nothing sent.
 * @retval -KVDBX_PROTOCOL The reply is not a page of matches ("search result missing
 *   matches[]", and the page rules of kvdbx_list_next()).
 * @retval other As kvdbx_list(): -::KVDBX_AUTH without an access token (nothing sent), the
 *   negated code of the failed request (::KVDBX_NOT_FOUND for a folder that does not exist).
 * @par Ownership
 * Returns no text; the entry texts are read with the accessors. The library copies the query
 * and path into its request.
 */
KVDBX_API int kvdbx_client_search(kvdbx_client *c, const char *query, const char *path,
                                  uint32_t categories, int max_results);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_SEARCH_H */
