/* Lists a folder through the flat API: install a transport, set the access token, list the
 * first page, then append pages until none remains, and read the entries by index.
 *
 * It runs on the fixture transport, which answers from the fixture document in
 * example_fixture.h; a host installs its own HTTP transport instead. */
#include <stdio.h>
#include <stdlib.h>

#include "example_fixture.h"
#include "kvdbx.h"
#include "kvdbx_fake.h"

int main(void) {
  kelvaron_io io;
  char *fixtures = example_fixtures();
  int rc;
  int i;

  if (!fixtures || kvdbx_fake_load(fixtures) != 0) {
    fprintf(stderr, "flat_list: cannot load the fixtures\n");
    return 1;
  }
  free(fixtures);
  kvdbx_set_io(kvdbx_io_fake(&io)); /* the record is copied: it may live on the stack */
  kvdbx_set_token("example-access-token");

  /* kvdbx_list() gives 0 when the first page is in; kvdbx_list_next() then gives 1 while more
   * pages remain and 0 after the last. Failures are negated error codes. */
  rc = kvdbx_list("/Projects");
  if (rc == 0) {
    printf("first page: %d entries\n", kvdbx_count());
    while ((rc = kvdbx_list_next()) == 1) {
    }
  }
  if (rc < 0) {
    fprintf(stderr, "flat_list: %s: %s\n", kvdbx_strerror(-rc), kvdbx_last_error());
    return 1;
  }

  printf("/Projects: %d entries\n", kvdbx_count());
  for (i = 0; i < kvdbx_count(); i++) {
    if (kvdbx_is_folder(i))
      printf("  folder  %-12s %s\n", kvdbx_name(i), kvdbx_id(i));
    else
      printf("  file    %-12s %s  %lld bytes\n", kvdbx_name(i), kvdbx_id(i),
             (long long)kvdbx_size(i));
  }
  kvdbx_set_io(NULL);
  kvdbx_fake_reset();
  return 0;
}
