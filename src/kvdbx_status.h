// The mapping of a reply's HTTP status and body to the library's codes and messages.
#ifndef KVDBX_STATUS_H
#define KVDBX_STATUS_H

#include <cstdint>

#include "kvdbx_client_record.h"

// The code of an HTTP status and reply (0 to 6); records every non-zero code, with the reason
// (KVDBX_REASON_*) that the reply's error tags name, nothing for 0.
int kvdbx_map_http(kvdbx_client *c, int64_t status, const char *reply);
// kvdbx_map_http, telling also whether a renewed access token may turn the failure into a
// success.
int kvdbx_map_reply(kvdbx_client *c, int64_t status, const char *reply, bool *renew);
struct yyjson_val;
// Records the service's path-root refusal (a 422) with the code given: what happened and, for
// an invalid root, the root namespace id the account has now. root is the reply's object or null.
void kvdbx_record_path_root_error(kvdbx_client *c, int code, yyjson_val *root);
// The form of a namespace id as the service gives it (digits today): 1 to 64 of the characters
// A-Z a-z 0-9 _ -. Anything else is not passed into a header or a message.
inline bool kvdbx_namespace_id_form(const char *id) {
  if (!id) return false;
  size_t n = 0;
  for (; id[n]; n++) {
    const char ch = id[n];
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
          ch == '_' || ch == '-'))
      return false;
  }
  return n >= 1 && n <= 64;
}

#endif  // KVDBX_STATUS_H
