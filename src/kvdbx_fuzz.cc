// The decoders' face for fuzz targets and tests: a listing page decoded into the default
// client's table, nothing sent.
#include <cstdlib>
#include <cstring>

#include "kvdbx_client_record.h"
#include "kvdbx_parse.h"

int kvdbx_fuzz_decode_list_json(const uint8_t *data, uint64_t len) {
  if (!data) return -1;
  if (len >= SIZE_MAX) return -1;
  char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
  if (!copy) return -1;
  std::memcpy(copy, data, static_cast<size_t>(len));
  copy[len] = '\0';
  int rc = kvdbx_parse_list_result(kvdbx_default_client(), copy, 0);
  std::free(copy);
  return rc;
}
