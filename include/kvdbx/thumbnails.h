/**
 * @file kvdbx/thumbnails.h
 * @brief Thumbnails: small images of photos and other files, made by the service, with their
 * media info.
 *
 * @par Charter
 * - State: kvdbx_client_thumbnails() fills the client's thumbnail table and its entry table,
 *   entry i for path i; any listing or search on the client empties the thumbnail table.
 * - Errors: the call records one outcome on the client; each path's own failure is read with
 *   kvdbx_client_thumbnail_code() and kvdbx_client_thumbnail_error().
 * - NULL and ownership: as each doc block says; the images belong to the client until its
 *   thumbnail table is replaced.
 */
#ifndef KVDBX_THUMBNAILS_H
#define KVDBX_THUMBNAILS_H

#include "kvdbx/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Thumbnails -------------------------------------------------------------------------------- */

/**
 * @name Thumbnails
 * Small images of photos (and of some other files) made by the service, so that a host shows
 * a tile without downloading the whole file: "files/get_thumbnail_batch" on the content host
 * (https://content.dropboxapi.com), at most 25 paths a request. The service makes thumbnails of
 * files ending in jpg, jpeg, png, tiff, tif, gif, webp, ppm and bmp, up to 20 MB; it needs the
 * scope "files.content.read".
 * @{
 */

/** @brief The most paths kvdbx_client_thumbnails() sends in one request; more are sent in as
 *  many requests as they need. */
#define KVDBX_THUMBNAIL_BATCH 25

/**
 * @brief Gets the thumbnails of files into the client's thumbnail table and their metadata
 * into its entry table, replacing both: thumbnail i and entry i are those of paths[i].
 *
 * Each request is {"entries":[{"path":P,"format":F,"size":S,"mode":M},...]} for up to 25
 * paths (each normalized as for kvdbx_list()), with the format, size and mode as given (their
 * defaults when NULL). Each path has its own outcome, read with kvdbx_client_thumbnail_code():
 * 0 with the image's bytes (decoded from the reply's base64 by the library) in
 * kvdbx_client_thumbnail_data(), or that path's own failure, the others' outcomes unaffected:
 * ::KVDBX_NOT_FOUND ("path/not_found"), ::KVDBX_UNSUPPORTED for a file the service makes no
 * thumbnail of ("unsupported_extension", "unsupported_image", "encrypted_content",
 * "conversion_error"), ::KVDBX_BAD_REQUEST for another fault of the path ("path/not_file",
 * ...), ::KVDBX_PROTOCOL for an answer that is not one ("thumbnail not base64", "bad thumbnail
 * entry"). Entry i has the file's metadata as a listing gives it (kvdbx_client_name(), the rev
 * accessors, the items document); for a failed path it has only a name and a locator, from the
 * path as passed. A photo's or video's media info, when the service gives it (it may not), is
 * read with kvdbx_client_media_width() and the three after it. Started as a listing is: the
 * cancel flag is lowered first, and tested before each request after the first; a missing
 * access token is refused. A temporary link kept for a file whose rev differs is dropped (see
 * kvdbx_locator()).
 *
 * @param c The client.
 * @param paths count paths or "id:" locators of files.
 * @param count The number of paths; 0 empties both tables without a request.
 * @param format "jpeg" (NULL), "png" or "webp".
 * @param size "w64h64" (NULL), "w32h32", "w128h128", "w256h256", "w480h320", "w640h480",
 *   "w960h640", "w1024h768" or "w2048h1536": at most that width and height in pixels.
 * @param mode "strict" (NULL: scaled down to fit the size), "bestfit" (to fit the size or its
 *   transpose), "fitone_bestfit" (to cover the size or its transpose) or "original" (not
 *   resized).
 * @par NULL and 0
 * format, size and mode NULL take their defaults. paths may be NULL when count is 0.
 * @retval 0 Every path has its outcome, a failure of its own included. Records ::KVDBX_OK with
 *   "ok".
 * @retval -KVDBX_INVALID_ARG count is negative, paths is NULL, a path is NULL or names the
 *   root ("a path names no file") or is not valid UTF-8, or format, size or mode is none of
 *   the names above ("unknown thumbnail format", "unknown thumbnail size", "unknown thumbnail
 *   mode"); nothing sent, the tables as they were.
 * @retval -KVDBX_UNSUPPORTED A shared link is set (kvdbx_client_set_shared_link()): the paths
 *   would be the home space's ("inside a shared link: no thumbnails"); nothing sent, the
 *   tables as they were.
 * @retval -KVDBX_PROTOCOL A reply is not a batch's answer ("thumbnail reply does not answer
 *   every path").
 * @retval -KVDBX_CANCELLED kvdbx_client_cancel() was called between two requests.
 * @retval other -::KVDBX_AUTH without an access token (nothing sent), -::KVDBX_OOM, or the
 *   negated code of the failed request (see kvdbx_list()).
 * On a failure after the first request the tables hold the paths of the requests before the
 * failed one; after a failure of the first request they are as they were.
 * @par Ownership
 * The library copies the paths into its requests; they need not outlive the call.
 */
KVDBX_API int kvdbx_client_thumbnails(kvdbx_client *c, const char *const *paths, int count,
                                      const char *format, const char *size, const char *mode);

/**
 * @brief The number of outcomes in the client's thumbnail table.
 * @param c The client.
 * @par NULL and 0
 * NULL gives 0.
 * @return The count: the paths of the last kvdbx_client_thumbnails(); 0 before any, and after a
 *   listing or search replaced the entry table.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_thumbnail_count(const kvdbx_client *c);

/**
 * @brief The image of thumbnail `index`: its bytes in the format asked for.
 * @param c The client.
 * @param index 0 to kvdbx_client_thumbnail_count() - 1.
 * @param size_out Receives the number of bytes (0 when there is no image); may be NULL.
 * @par NULL and 0
 * An index out of range, or a path that failed, gives NULL and a size of 0.
 * @return The bytes, or NULL.
 * @par Ownership
 * The client's; valid until the thumbnail table is replaced: the next kvdbx_client_thumbnails(),
 * any listing or search on the client (which replaces the entry table), kvdbx_client_free().
 */
KVDBX_API const void *kvdbx_client_thumbnail_data(const kvdbx_client *c, int index,
                                                   uint64_t *size_out);

/**
 * @brief The outcome of thumbnail `index`.
 * @param c The client.
 * @param index 0 to kvdbx_client_thumbnail_count() - 1.
 * @par NULL and 0
 * An index out of range gives ::KVDBX_INVALID_ARG.
 * @return 0 when the image is there, else the code of that path's failure (see
 *   kvdbx_client_thumbnails()).
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_thumbnail_code(const kvdbx_client *c, int index);

/**
 * @brief The service's reason for the failure of thumbnail `index`: its tags joined by '/'
 * ("path/not_found", "unsupported_extension"), or the library's ("thumbnail not base64").
 * @param c The client.
 * @param index 0 to kvdbx_client_thumbnail_count() - 1.
 * @par NULL and 0
 * "" for a success and an index out of range.
 * @return The reason. Never NULL.
 * @par Ownership
 * As kvdbx_client_thumbnail_data().
 */
KVDBX_API const char *kvdbx_client_thumbnail_error(const kvdbx_client *c, int index);

/**
 * @brief The width in pixels of the photo or video of thumbnail `index`, from its media info.
 * @param c The client.
 * @param index 0 to kvdbx_client_thumbnail_count() - 1.
 * @par NULL and 0
 * -1 when the service gave no media info (not a photo or video, still being processed, or left
 * out: the service may omit it in this request) or no width, and for an index out of range.
 * @return The width, or -1.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int64_t kvdbx_client_media_width(const kvdbx_client *c, int index);
/** @brief The height in pixels; as kvdbx_client_media_width(). */
KVDBX_API int64_t kvdbx_client_media_height(const kvdbx_client *c, int index);
/** @brief A video's duration in milliseconds; -1 for a photo, otherwise as
 *  kvdbx_client_media_width(). */
KVDBX_API int64_t kvdbx_client_media_duration_ms(const kvdbx_client *c, int index);
/** @brief When the photo or video was taken, "2015-05-12T15:50:38Z" (UTC); "" when not given in
 *  that form or the index is out of range. Never NULL; owned as kvdbx_client_thumbnail_data(). */
KVDBX_API const char *kvdbx_client_media_time_taken(const kvdbx_client *c, int index);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_THUMBNAILS_H */
