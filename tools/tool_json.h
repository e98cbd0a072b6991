// The JSON documents that the command-line host writes itself (the -R listing's lines, the one
// entry of ls on a file, the settings document for the handler table), through yyjson.
#ifndef KVDBX_TOOLS_TOOL_JSON_H
#define KVDBX_TOOLS_TOOL_JSON_H

#include <yyjson.h>

#include <optional>
#include <string>

namespace kvdbx_cli {

// Owns a mutable document whose root is an object.
class json_out {
 public:
  json_out();
  json_out(const json_out &) = delete;
  json_out &operator=(const json_out &) = delete;
  ~json_out();
  yyjson_mut_doc *doc() const { return doc_; }
  yyjson_mut_val *root() const { return root_; }
  // Adds a copy of value under key to obj; false when obj is null or memory runs out.
  bool add_text(yyjson_mut_val *obj, const char *key, const std::string &value);
  // The compact text, or nullopt when it cannot be written.
  std::optional<std::string> text() const;

 private:
  yyjson_mut_doc *doc_;
  yyjson_mut_val *root_ = nullptr;
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_JSON_H
