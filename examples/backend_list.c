/* Lists a folder through the storage-backend table: open it with a settings document, then ask
 * for one page at a time into the host's own records, handing each page's cursor back for the
 * next, and close it.
 *
 * It runs on the fixture transport, which answers from the fixture document in
 * example_fixture.h; a host installs its own HTTP transport instead. */
#include <stdint.h>
#include <stdio.h>

#include "example_fixture.h"
#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_fake.h"

#define CAPACITY 16

int main(void) {
  const kvdbx_backend_table *backend = kvdbx_backend();
  kvdbx_backend_entry records[CAPACITY];
  kvdbx_backend_list_req req = {0};
  int32_t cancel = 0; /* a host would raise it from elsewhere to stop a long listing */
  kelvaron_io io;
  int page = 0;
  int32_t status;
  uint64_t i;

  if (example_load_fixtures("backend_list") != 0) return 1;
  kvdbx_set_io(kvdbx_io_fake(&io));

  printf("backend \"%s\"\n", backend->name);
  status = backend->open(NULL, "{\"access_token\":\"example-access-token\"}");
  if (status != KVDBX_BE_OK) {
    fprintf(stderr, "backend_list: open: status %d: %s\n", (int)status, kvdbx_last_error());
    return 1;
  }

  req.entry_array = records;
  req.capacity = CAPACITY; /* also the most entries the first page may hold */
  req.cancel_flag = &cancel;
  req.cursor_in = NULL;    /* the first page */
  do {
    status = backend->list(NULL, "/Projects", &req);
    if (status != KVDBX_BE_OK) {
      fprintf(stderr, "backend_list: list: status %d: %s\n", (int)status, kvdbx_last_error());
      return 1;
    }
    page++;
    printf("page %d: %llu %s%s\n", page, (unsigned long long)req.count_out,
           req.count_out == 1 ? "record" : "records", req.has_more_out ? ", more to come" : "");
    for (i = 0; i < req.count_out; i++) {
      const kvdbx_backend_entry *e = &records[i];
      if (e->is_folder)
        printf("  folder  %-12s %s\n", e->name, e->locator);
      else
        printf("  file    %-12s %s  %lld bytes\n", e->name, e->locator, (long long)e->size);
    }
    /* The records' texts and the cursor belong to the library and stay valid until the next
     * list call; the cursor is handed straight back. */
    req.cursor_in = req.next_cursor_out;
  } while (req.has_more_out);

  backend->close(NULL);
  kvdbx_set_io(NULL);
  kvdbx_fake_reset();
  return 0;
}
