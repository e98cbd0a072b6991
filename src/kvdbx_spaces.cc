// The spaces a user reaches besides the home folder: a team's space through the path root (the
// "Dropbox-API-Path-Root" header), the files and folders others shared with the user, and the
// folders and files behind a shared link.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kvdbx_internal.h"
#include "kvdbx_json.h"

using kvdbx::MutDoc;
using kvdbx::OwnedText;
using kvdbx::ReadDoc;

namespace {

constexpr char kEmpty[] = "";

// The form of a namespace id as the service gives it (digits today): 1 to 64 of the characters
// A-Z a-z 0-9 _ -. Anything else is not passed into a header or a message.
bool namespace_id_form(const char *id) {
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

// A header carries printable ASCII alone.
bool printable_ascii(const char *text) {
  for (const char *p = text; *p; p++)
    if (*p < 0x20 || *p > 0x7E) return false;
  return true;
}

// Replaces the path root with `text` (owned, or null for none).
void put_path_root(kvdbx_client *c, char *text) {
  std::free(c->path_root);
  c->path_root = text;
}

}  // namespace

int kvdbx_path_root_carried(kvdbx_client *c) {
  if (!c->path_root || c->transport_installed) return 0;
  kvdbx_set_err(c, KVDBX_UNSUPPORTED, "a path root needs a kvdbx_transport");
  return -1;
}

void kvdbx_record_path_root_error(kvdbx_client *c, int code, yyjson_val *root) {
  yyjson_val *error = root ? kvdbx::member(root, "error") : nullptr;
  const char *tag = yyjson_is_obj(error) ? kvdbx::member_str(error, ".tag") : nullptr;
  if (tag && std::strcmp(tag, "invalid_root") == 0) {
    yyjson_val *info = kvdbx::member(error, "invalid_root");
    const char *now =
        yyjson_is_obj(info) ? kvdbx::member_str(info, "root_namespace_id") : nullptr;
    if (namespace_id_form(now))
      kvdbx_set_err(c, code, "path root invalid: the account's root namespace is now %s", now);
    else
      kvdbx_set_err(c, code, "path root invalid");
  } else if (tag && std::strcmp(tag, "no_permission") == 0) {
    kvdbx_set_err(c, code, "path root refused: no permission for that namespace");
  } else {
    kvdbx_set_err(c, code, "path root refused");
  }
  if (root) kvdbx_keep_summary(c, kvdbx::member_str(root, "error_summary"));
}

extern "C" {

int kvdbx_client_set_path_root(kvdbx_client *c, const char *path_root_json) {
  if (!c) return kNoClient;
  if (!path_root_json || !*path_root_json) {
    put_path_root(c, nullptr);
    return 0;
  }
  ReadDoc doc = ReadDoc::parse(path_root_json);
  yyjson_val *root = doc.object();
  if (!root && doc.out_of_memory()) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -KVDBX_OOM;
  }
  if (!root) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "path root not a JSON object");
    return -KVDBX_INVALID_ARG;
  }
  MutDoc out;
  yyjson_mut_val *copy = out ? yyjson_val_mut_copy(out.get(), root) : nullptr;
  if (copy) yyjson_mut_doc_set_root(out.get(), copy);
  char *text = copy ? out.write() : nullptr;
  if (!text) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -KVDBX_OOM;
  }
  if (!printable_ascii(text)) {
    std::free(text);
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "path root not printable ASCII");
    return -KVDBX_INVALID_ARG;
  }
  put_path_root(c, text);
  return 0;
}

int kvdbx_client_use_team_space(kvdbx_client *c) {
  if (!c) return kNoClient;
  // The account is asked without the path root: an outdated one would be refused, and the
  // answer is the same in every space.
  OwnedText held(c->path_root);
  c->path_root = nullptr;
  OwnedText reply;
  int64_t status = 0;
  auto restore = [&] {
    c->path_root = held.release();
    return -kvdbx_failure_code(c);
  };
  if (kvdbx_rpc_get_current_account(c, reply.out(), &status) != 0) return restore();
  ReadDoc doc = ReadDoc::parse(reply.get());
  if (doc.out_of_memory()) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return restore();
  }
  yyjson_val *info = doc.object() ? kvdbx::member(doc.object(), "root_info") : nullptr;
  if (!yyjson_is_obj(info)) info = nullptr;
  const char *root_id = info ? kvdbx::member_str(info, "root_namespace_id") : nullptr;
  const char *home_id = info ? kvdbx::member_str(info, "home_namespace_id") : nullptr;
  if (!namespace_id_form(root_id) || !namespace_id_form(home_id)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "account reply without root_info");
    return restore();
  }
  const bool team = std::strcmp(root_id, home_id) != 0;
  OwnedText root_copy(kvdbx_strdup(root_id));
  OwnedText home_copy(kvdbx_strdup(home_id));
  char *header = nullptr;
  if (team && root_copy) {
    const size_t n = std::strlen(root_id) + sizeof "{\".tag\":\"root\",\"root\":\"\"}";
    header = static_cast<char *>(std::malloc(n));
    if (header) std::snprintf(header, n, "{\".tag\":\"root\",\"root\":\"%s\"}", root_id);
  }
  if (!root_copy || !home_copy || (team && !header)) {
    std::free(header);
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return restore();
  }
  std::free(c->root_namespace_id);
  c->root_namespace_id = root_copy.release();
  std::free(c->home_namespace_id);
  c->home_namespace_id = home_copy.release();
  put_path_root(c, header);
  return team ? 1 : 0;
}

const char *kvdbx_client_root_namespace_id(const kvdbx_client *c) {
  return c && c->root_namespace_id ? c->root_namespace_id : kEmpty;
}

const char *kvdbx_client_home_namespace_id(const kvdbx_client *c) {
  return c && c->home_namespace_id ? c->home_namespace_id : kEmpty;
}

}  // extern "C"
