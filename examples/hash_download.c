/* A download checked with the content hasher.
 *
 * The bytes go from the library to the host piece by piece (here into a hasher and a count; a
 * host writes them into a file as well), and the content hash of what arrived is compared with
 * the "content_hash" that the service sent with the file's metadata. A file whose hash differs
 * did not arrive whole and is not kept.
 *
 * The service is played by the fixture transport's ::kvdbx_transport (kvdbx_fake.h): a download
 * needs the transport with headers and bytes. The second file's metadata names a hash that its
 * bytes do not have, as a transfer that went wrong would show. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "example_document.h"
#include "kvdbx.h"
#include "kvdbx_fake.h"

/* 56 bytes, one block of the content hash. */
#define NOTES "Meeting notes\n- ship the area headers\n- write the guide\n"

static const example_reply replies[] = {
    {"/2/files/download", NULL, "{\"path\":\"/Projects/notes.txt\"}", 200,
     "{\".tag\":\"file\",\"name\":\"notes.txt\",\"path_lower\":\"/projects/notes.txt\","
     "\"path_display\":\"/Projects/notes.txt\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAYa\",\"size\":56,"
     "\"rev\":\"015f3a2b4c5d6e7f800000003\","
     "\"content_hash\":\"77707bf5d9398e335c269ea632bf2d059911c143ba1624383e3cc9eb5be733e9\"}",
     NOTES},
    {"/2/files/download", NULL, "{\"path\":\"/Projects/plan.md\"}", 200,
     "{\".tag\":\"file\",\"name\":\"plan.md\",\"path_lower\":\"/projects/plan.md\","
     "\"path_display\":\"/Projects/plan.md\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAZb\",\"size\":56,"
     "\"rev\":\"015f3a2b4c5d6e7f800000004\","
     "\"content_hash\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"}",
     NOTES},
};

/* [download] */
/* What the download's writer feeds: the hasher, and what a host writes the bytes into. */
typedef struct received {
  kvdbx_content_hasher *hasher;
  uint64_t bytes;
} received;

/* Takes one piece of the file; a non-zero result would stop the download. */
static int take_piece(void *ctx, const void *data, size_t size) {
  received *r = ctx;
  kvdbx_content_hasher_update(r->hasher, data, size);
  r->bytes += size;
  return 0;
}

/* Downloads path and compares the hash of the bytes with the service's: 1 when they match, 0
 * when not, -1 when the download or the hash failed. */
static int download_checked(kvdbx_client *c, const char *path) {
  char hash[65];
  received r;
  int rc;
  r.hasher = kvdbx_content_hasher_new();
  r.bytes = 0;
  if (!r.hasher) return -1;
  rc = kvdbx_client_download(c, path, 0, take_piece, &r);
  if (rc == 0) rc = kvdbx_content_hasher_final(r.hasher, hash);
  kvdbx_content_hasher_free(r.hasher);
  if (rc != 0) return -1;
  /* The download leaves the file's metadata in the stat accessors. */
  printf("%s: %u bytes, content hash %s\n", path, (unsigned)r.bytes, hash);
  return strcmp(hash, kvdbx_client_stat_content_hash(c)) == 0;
}
/* [download] */

int main(void) {
  static const char *const paths[] = {"/Projects/notes.txt", "/Projects/plan.md"};
  kvdbx_fake *service =
      example_service("hash_download", replies, sizeof replies / sizeof replies[0]);
  kvdbx_client *c = kvdbx_client_new();
  kvdbx_transport t;
  int rc = 1;
  size_t i;
  if (!service || !c) goto done;
  kvdbx_client_set_transport(c, kvdbx_fake_http_transport(service, &t));
  kvdbx_client_set_token(c, "sl.example-token");

  for (i = 0; i < sizeof paths / sizeof paths[0]; i++) {
    int same = download_checked(c, paths[i]);
    if (same < 0) {
      fprintf(stderr, "hash_download: %s: %s\n", paths[i], kvdbx_client_last_error(c));
      goto done;
    }
    if (same)
      printf("  the same as the service's: keep it\n");
    else
      printf("  the service's is %s: discard it and download again\n",
             kvdbx_client_stat_content_hash(c));
  }
  rc = 0;

done:
  kvdbx_client_free(c);
  kvdbx_fake_free(service);
  return rc;
}
