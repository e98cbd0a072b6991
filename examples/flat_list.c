/* Lists a folder through the flat API: install a transport, set the access token, list the
 * first page, then append pages until none remains, and read the entries by index.
 *
 * It runs on the fixture transport, which answers from the fixture document in
 * example_fixture.h; a host installs its own HTTP transport instead.
 *
 * The reference (docs/mainpage.md) shows its two marked parts, set_up() and list_folder(). */
#include <stdio.h>

#include "example_fixture.h"
#include "kvdbx.h"
#include "kvdbx_fake.h"

/* [setup] */
/* Installs the transport and the access token, once, before the first request. */
static void set_up(void) {
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io)); /* or a transport of the host's own; the record is copied */
  kvdbx_set_token("example-access-token");
}
/* [setup] */

/* [list] */
/* Lists every page of a folder and prints its entries; 0 or the negated error code. */
static int list_folder(const char *path) {
  int i;
  /* kvdbx_list() gives 0 when the first page is in; kvdbx_list_next() then gives 1 while more
   * pages remain and 0 after the last. Failures are negated error codes. */
  int rc = kvdbx_list(path);
  if (rc == 0) {
    printf("first page: %d entries\n", kvdbx_count());
    while ((rc = kvdbx_list_next()) == 1) {
    }
  }
  if (rc < 0) {
    fprintf(stderr, "%s: %s\n", kvdbx_strerror(-rc), kvdbx_last_error());
    return rc;
  }

  printf("%s: %d entries\n", path, kvdbx_count());
  for (i = 0; i < kvdbx_count(); i++) {
    if (kvdbx_is_folder(i))
      printf("  folder  %-12s %s\n", kvdbx_name(i), kvdbx_id(i));
    else
      printf("  file    %-12s %s  %lld bytes\n", kvdbx_name(i), kvdbx_id(i),
             (long long)kvdbx_size(i));
  }
  return 0;
}
/* [list] */

int main(void) {
  int rc;

  if (example_load_fixtures("flat_list") != 0) return 1;

  set_up();
  rc = list_folder("/Projects");

  kvdbx_set_io(NULL);
  kvdbx_fake_reset();
  return rc == 0 ? 0 : 1;
}
