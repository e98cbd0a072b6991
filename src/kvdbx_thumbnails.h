// Thumbnails of up to kThumbnailBatch paths a request, into the thumbnail table.
#ifndef KVDBX_SRC_THUMBNAILS_H
#define KVDBX_SRC_THUMBNAILS_H

#include "kvdbx_client_record.h"

// The service takes this many paths a request.
inline constexpr int kThumbnailBatch = KVDBX_THUMBNAIL_BATCH;
// Thumbnails of paths into a fresh entry table and thumbnail table, index for index, in
// requests of kThumbnailBatch paths on the content host; the arguments checked before any
// request ("invalid_arg"). Started as a listing is (kvdbx_op_listing_begin). Records "ok".
int kvdbx_op_thumbnails(kvdbx_client *c, const char *const *paths, int count, const char *format,
                        const char *size, const char *mode);

#endif  // KVDBX_SRC_THUMBNAILS_H
