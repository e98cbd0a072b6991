// The operation of the handler table's stream URL: the request's members that name its entry
// and its size, the refusals of a request that names none, and the link asked for.
#include "kvdbx_ops_stream.h"

#include "kvdbx_errors.h"
#include "kvdbx_json.h"
#include "kvdbx_ops.h"

using kvdbx::ReadDoc;

namespace {

// The members that may name the entry, the first that is text winning.
constexpr const char *kLocatorKeys[] = {"path", "id", "Path"};

}  // namespace

int kvdbx_op_stream_url(kvdbx_client *c, const char *request, char *link, uint64_t link_size,
                        int64_t *size_out, const char **refusal) {
  *size_out = -1;
  if (!request) {
    *refusal = "no entry";
    return kOpBadRequest;
  }
  ReadDoc req = ReadDoc::parse(request);
  yyjson_val *root = req.object();
  if (!root) {
    *refusal = "bad entry";
    return kOpBadRequest;
  }
  yyjson_val *chosen = nullptr;
  for (const char *key : kLocatorKeys) {
    chosen = kvdbx::member(root, key);
    if (yyjson_is_str(chosen)) break;
    chosen = nullptr;
  }
  if (!chosen) {
    *refusal = "entry missing path";
    return kOpBadRequest;
  }
  // Cut at its NUL the text would name another item.
  if (kvdbx::str_holds_nul(chosen)) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "entry path holds a NUL");
    return -1;
  }
  int64_t size = -1;
  kvdbx::as_int64(kvdbx::member(root, "size"), &size);
  if (kvdbx_op_link(c, yyjson_get_str(chosen), link, link_size) != 0) return -1;
  *size_out = size;
  return 0;
}
