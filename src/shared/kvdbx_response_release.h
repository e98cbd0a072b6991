// Releases what a transport put into a kvdbx_http_response when every block came from malloc:
// each header's name and value, the header array, the body and the error text. For every
// transport of the project (the fixture transport, the curl transport) and for the test and
// fuzz doubles, which fill responses the same way. Header-only, so that it needs no more than
// kvdbx.h.
#ifndef KVDBX_RESPONSE_RELEASE_H
#define KVDBX_RESPONSE_RELEASE_H

#include <cstdlib>

#include "kvdbx.h"

// The headers alone, emptied (a reply's interim head is dropped this way).
inline void kvdbx_release_owned_headers(kvdbx_http_response *resp) {
  for (size_t i = 0; i < resp->header_count; i++) {
    std::free(const_cast<char *>(resp->headers[i].name));
    std::free(const_cast<char *>(resp->headers[i].value));
  }
  std::free(resp->headers);
  resp->headers = nullptr;
  resp->header_count = 0;
}

inline void kvdbx_release_owned_response(kvdbx_http_response *resp) {
  kvdbx_release_owned_headers(resp);
  std::free(resp->body);
  std::free(resp->error);
}

#endif  // KVDBX_RESPONSE_RELEASE_H
