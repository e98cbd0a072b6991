// JSON output; see tool_json.h.
#include "tool_json.h"

#include <cstdlib>

namespace kvdbx_cli {

// Builds a yyjson document with an object as its root and writes it as text; when allocation fails
// the root stays null, and adding text or writing then reports failure.
json_out::json_out() : doc_(yyjson_mut_doc_new(nullptr)) {
  root_ = doc_ ? yyjson_mut_obj(doc_) : nullptr;
  if (root_) yyjson_mut_doc_set_root(doc_, root_);
}

json_out::~json_out() { yyjson_mut_doc_free(doc_); }

bool json_out::add_text(yyjson_mut_val *obj, const char *key, const std::string &value) {
  return obj && yyjson_mut_obj_add_strncpy(doc_, obj, key, value.data(), value.size());
}

std::optional<std::string> json_out::text() const {
  if (!root_) return std::nullopt;
  std::size_t len = 0;
  char *t = yyjson_mut_write(doc_, 0, &len);
  if (t == nullptr) return std::nullopt;
  std::string out(t, len);
  // yyjson's default allocator made this buffer, so the caller frees it.
  std::free(t);
  return out;
}

}  // namespace kvdbx_cli
