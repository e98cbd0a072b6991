/* Lists a folder through the handler table: one call with the transport, the settings document
 * and the path, which lists every page and replies with the items document, JSON text in the
 * caller's buffer.
 *
 * It runs on the fixture transport, which answers from the fixture document in
 * example_fixture.h; a host passes its own HTTP transport instead. */
#include <stdint.h>
#include <stdio.h>

#include "example_fixture.h"
#include "kvdbx_fake.h"
#include "kvrch.h"

int main(void) {
  const kvrch_handler *handler = kvrch_get();
  static const char settings[] = "{\"access_token\":\"example-access-token\"}";
  char reply[4096];
  kelvaron_io io;
  int32_t rc;

  if (example_load_fixtures("handler_list") != 0) return 1;
  kvdbx_io_fake(&io);

  printf("provider %s\n", handler->provider);
  /* Every operation installs io and loads the settings before its work. */
  rc = handler->validate(&io, settings, reply, (int32_t)sizeof reply);
  if (rc != KVRCH_OK) {
    fprintf(stderr, "handler_list: validate: %d: %s\n", (int)rc, kvdbx_last_error());
    return 1;
  }
  printf("validate: %s\n", reply);

  /* The reply is written only when it fits whole; an error reply is {"error":"..."}. */
  rc = handler->list(&io, settings, "/Projects", reply, (int32_t)sizeof reply);
  if (rc != KVRCH_OK) {
    fprintf(stderr, "handler_list: list: %d: %s\n", (int)rc, kvdbx_last_error());
    return 1;
  }
  printf("list: %s\n", reply);

  kvdbx_set_io(NULL); /* the operations installed io; it stays installed until replaced */
  kvdbx_fake_reset();
  return 0;
}
