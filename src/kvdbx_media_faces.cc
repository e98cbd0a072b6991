// The client interface's thumbnails, their media details and downloads: adapters over the
// operations (kvdbx_thumbnails.cc, kvdbx_download.cc) and readers of the thumbnail table they
// fill.
#include <cstddef>
#include <cstdint>

#include "kvdbx_faces.h"
#include "kvdbx_ops.h"
#include "kvdbx_thumbnails.h"

namespace {

const kvdbx_thumbnail *thumb_at(const kvdbx_client *c, int index) {
  if (!c || index < 0 || index >= c->thumb_count) return nullptr;
  return &c->thumbs[index];
}

constexpr char kEmpty[] = "";

}  // namespace

extern "C" {

int kvdbx_client_thumbnails(kvdbx_client *c, const char *const *paths, int count,
                            const char *format, const char *size, const char *mode) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_thumbnails(c, paths, count, format, size, mode));
}

int kvdbx_client_thumbnail_count(const kvdbx_client *c) { return c ? c->thumb_count : 0; }

const void *kvdbx_client_thumbnail_data(const kvdbx_client *c, int index, uint64_t *size_out) {
  const kvdbx_thumbnail *t = thumb_at(c, index);
  if (size_out) *size_out = t && t->data ? t->size : 0;
  return t ? t->data : nullptr;
}

int kvdbx_client_thumbnail_code(const kvdbx_client *c, int index) {
  const kvdbx_thumbnail *t = thumb_at(c, index);
  return t ? t->code : KVDBX_INVALID_ARG;
}

const char *kvdbx_client_thumbnail_error(const kvdbx_client *c, int index) {
  const kvdbx_thumbnail *t = thumb_at(c, index);
  return t && t->message ? t->message : kEmpty;
}

int64_t kvdbx_client_media_width(const kvdbx_client *c, int index) {
  const kvdbx_thumbnail *t = thumb_at(c, index);
  return t ? t->width : -1;
}

int64_t kvdbx_client_media_height(const kvdbx_client *c, int index) {
  const kvdbx_thumbnail *t = thumb_at(c, index);
  return t ? t->height : -1;
}

int64_t kvdbx_client_media_duration_ms(const kvdbx_client *c, int index) {
  const kvdbx_thumbnail *t = thumb_at(c, index);
  return t ? t->duration_ms : -1;
}

const char *kvdbx_client_media_time_taken(const kvdbx_client *c, int index) {
  const kvdbx_thumbnail *t = thumb_at(c, index);
  return t && t->time_taken ? t->time_taken : kEmpty;
}

}  // extern "C"

extern "C" int kvdbx_client_download(kvdbx_client *c, const char *path, int64_t offset,
                                     int (*write)(void *ctx, const void *data, size_t size),
                                     void *ctx) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_download(c, path, offset, write, ctx));
}
