// Releases what a transport put into a kvdbx_http_response when every block came from malloc:
// each header's name and value, the header array, the body and the error text. For the
// transports built with the library (the fixture transport) and for the test and fuzz doubles,
// which fill responses the same way. Header-only, so that it needs no more than kvdbx.h.
#ifndef KVDBX_RESPONSE_RELEASE_H
#define KVDBX_RESPONSE_RELEASE_H

#include <cstdlib>

#include "kvdbx.h"

inline void kvdbx_release_owned_response(kvdbx_http_response *resp) {
  for (size_t i = 0; i < resp->header_count; i++) {
    std::free(const_cast<char *>(resp->headers[i].name));
    std::free(const_cast<char *>(resp->headers[i].value));
  }
  std::free(resp->headers);
  std::free(resp->body);
  std::free(resp->error);
}

#endif  // KVDBX_RESPONSE_RELEASE_H
