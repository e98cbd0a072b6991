// The client interface's search and listing of what others shared: adapters over the operations
// that start them (kvdbx_ops.cc), which continue them with the search's and the sharing
// listings' own pages (kvdbx_search.cc, kvdbx_spaces.cc).
#include <cstdint>

#include "kvdbx_faces.h"
#include "kvdbx_ops.h"
#include "kvdbx_spaces.h"

extern "C" {

int kvdbx_client_search(kvdbx_client *c, const char *query, const char *path,
                        uint32_t categories, int max_results) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_search_begin(c, query, path, categories, max_results));
}

int kvdbx_client_list_shared(kvdbx_client *c, uint32_t what) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_shared_begin(c, what));
}

}  // extern "C"
