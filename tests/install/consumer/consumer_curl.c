/* A host program built against the installed libcurl transport: it creates a transport, installs
 * it and releases it again. Nothing is sent. */
#include <stdio.h>

#include "kvdbx.h"
#include "kvdbx_io_curl.h"

int main(void) {
  kelvaron_io io;
  kvdbx_curl *curl = kvdbx_io_curl_create(NULL, &io);
  if (!curl || !io.post || !io.free) {
    fprintf(stderr, "consumer_curl: no transport\n");
    return 1;
  }
  if (kvdbx_set_io(&io) != 1) return 1;
  kvdbx_set_io(NULL);
  kvdbx_io_curl_destroy(curl);
  printf("curl transport created and released\n");
  return 0;
}
