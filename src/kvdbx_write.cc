// Writing: folders made, items deleted, moved and copied, and the refusals of every write told
// apart. The service names a refusal as a chain of tagged unions ({".tag":"path","path":
// {".tag":"conflict","conflict":{".tag":"file"}}}); the chain is walked, not the summary text,
// which the service words for people.
#include <cstdio>
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_links.h"
#include "kvdbx_ops.h"
#include "kvdbx_parse.h"
#include "kvdbx_requests.h"
#include "kvdbx_write.h"

using kvdbx::MutDoc;
using kvdbx::OwnedText;
using kvdbx::ReadDoc;

namespace {

// A refusal the service names by one tag, wherever it stands in the chain.
struct Refusal {
  std::string_view tag;
  int kind;
  int code;
  const char *message;
};
constexpr Refusal kRefusals[] = {
    {"no_write_permission", KVDBX_WRITE_NO_PERMISSION, KVDBX_BAD_REQUEST, "no write permission"},
    {"insufficient_space", KVDBX_WRITE_INSUFFICIENT_SPACE, KVDBX_BAD_REQUEST,
     "insufficient space"},
    {"insufficient_quota", KVDBX_WRITE_INSUFFICIENT_SPACE, KVDBX_BAD_REQUEST,
     "insufficient space"},
    {"disallowed_name", KVDBX_WRITE_DISALLOWED_NAME, KVDBX_BAD_REQUEST, "disallowed name"},
    {"too_many_write_operations", KVDBX_WRITE_TOO_MANY_OPERATIONS, KVDBX_RATE_LIMITED, nullptr},
    {"cant_move_folder_into_itself", KVDBX_WRITE_INTO_ITSELF, KVDBX_BAD_REQUEST,
     "folder moved into itself"},
};

// What a conflict's own tag says is in the way.
struct ConflictKind {
  std::string_view tag;
  int kind;
  const char *message;
};
constexpr ConflictKind kConflictKinds[] = {
    {"file", KVDBX_WRITE_CONFLICT_FILE, "conflict: a file is in the way"},
    {"folder", KVDBX_WRITE_CONFLICT_FOLDER, "conflict: a folder is in the way"},
    {"file_ancestor", KVDBX_WRITE_CONFLICT_FILE_ANCESTOR,
     "conflict: a file is where a parent folder would be"},
};

// A chain longer than any the service sends is not followed further.
constexpr int kMaxChain = 8;

// The next link of a chain: the member named by the tag, or an upload's "reason".
yyjson_val *next_link(yyjson_val *node, const char *tag) {
  yyjson_val *next = kvdbx::member(node, tag);
  if (yyjson_is_obj(next)) return next;
  next = kvdbx::member(node, "reason");
  return yyjson_is_obj(next) ? next : nullptr;
}

// A write of too many operations at once may be tried again soon: the service's wait (the
// reply's, else its Retry-After header), else a second.
void record_too_many(kvdbx_client *c, yyjson_val *error) {
  int64_t hint = -1;
  for (yyjson_val *node = error; node; node = kvdbx::member(node, "reason")) {
    if (kvdbx::as_int64(kvdbx::member(node, "retry_after"), &hint)) break;
    if (!yyjson_is_obj(kvdbx::member(node, "reason"))) break;
  }
  if (hint < 0 || hint > 86400) hint = c->header_retry_after;
  kvdbx_set_err(c, KVDBX_RATE_LIMITED, "too many write operations; retry after %ds",
                hint >= 0 ? static_cast<int>(hint) : 1);
  c->retry_after_given = hint >= 0 ? 1 : 0;
  c->retry_after_s = hint >= 0 ? static_cast<int32_t>(hint) : 1;
}

}  // namespace

void kvdbx_map_write_refusal(kvdbx_client *c, int64_t status, const char *reply) {
  if ((status != 409 && status != 429) || !reply) return;
  ReadDoc doc = ReadDoc::parse(reply);
  yyjson_val *root = doc.object();
  yyjson_val *error = root ? kvdbx::member(root, "error") : nullptr;
  if (!yyjson_is_obj(error)) return;
  yyjson_val *node = error;
  for (int depth = 0; node && depth < kMaxChain; depth++) {
    const char *tag = kvdbx::member_str(node, ".tag");
    if (!tag) {
      // A rate limit's error holds its reason untagged.
      node = next_link(node, "reason");
      continue;
    }
    const std::string_view t = tag;
    if (t == "conflict") {
      yyjson_val *kind_node = kvdbx::member(node, "conflict");
      const char *kind_tag = yyjson_is_obj(kind_node) ? kvdbx::member_str(kind_node, ".tag")
                                                      : nullptr;
      int kind = KVDBX_WRITE_CONFLICT;
      const char *message = "conflict";
      for (const ConflictKind &k : kConflictKinds)
        if (kind_tag && k.tag == kind_tag) {
          kind = k.kind;
          message = k.message;
        }
      kvdbx_set_err(c, KVDBX_CONFLICT, "%s", message);
      c->write_failure = kind;
      kvdbx_keep_summary(c, kvdbx::member_str(root, "error_summary"));
      return;
    }
    for (const Refusal &r : kRefusals) {
      if (r.tag != t) continue;
      if (r.code == KVDBX_RATE_LIMITED) {
        // A 429 was mapped with its wait already.
        if (status != 429) record_too_many(c, error);
      } else {
        kvdbx_set_err(c, r.code, "%s", r.message);
      }
      c->write_failure = r.kind;
      kvdbx_keep_summary(c, kvdbx::member_str(root, "error_summary"));
      return;
    }
    node = next_link(node, tag);
  }
}

void kvdbx_stat_result_clear(kvdbx_client *c) {
  kvdbx_free_entry(&c->stat_result);
  c->stat_result = kvdbx_entry{};
}

int kvdbx_keep_write_result(kvdbx_client *c, yyjson_val *meta, bool folder, bool gone) {
  if (!yyjson_is_obj(meta)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "write result without metadata");
    return -1;
  }
  kvdbx::OwnedEntry owned;
  kvdbx_entry *e = owned.get();
  const int rc = fill_from_meta(meta, e);
  if (rc != 0) {
    if (rc > 0)
      kvdbx_set_err(c, KVDBX_PROTOCOL, "write result is a deleted item");
    else
      kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  // The decoder passes over a text it could not copy; a write's result names its item by them.
  for (const char *key : {"path_display", "id"}) {
    char *kvdbx_entry::*text = key[0] == 'p' ? &kvdbx_entry::path_display : &kvdbx_entry::id;
    if (yyjson_is_str(kvdbx::member(meta, key)) && !(e->*text)) {
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
  }
  if (folder && !e->is_folder) {
    e->is_folder = 1;
    e->size = -1;
  }
  // A new rev (an upload) or an item gone from its path drops a link kept for the old one.
  e->is_deleted = gone ? 1 : 0;
  kvdbx_links_saw(c, *e);
  e->is_deleted = 0;
  if (!kvdbx_keep_stat_result(c, e)) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  return 0;
}

char *kvdbx_write_request_body(kvdbx_client *c, const kvdbx_write_request &b) {
  for (const char *text : {b.path1, b.path2})
    if (text && kvdbx::quoted_len(text) == kvdbx::kInvalidText) {
      kvdbx_set_err(c, KVDBX_INVALID_ARG, "path not valid UTF-8");
      return nullptr;
    }
  OwnedText p1(kvdbx_normalize_api_path(b.path1));
  OwnedText p2(b.path2 ? (b.normalize2 ? kvdbx_normalize_api_path(b.path2)
                                       : kvdbx_strdup(b.path2))
                       : nullptr);
  MutDoc doc;
  yyjson_mut_doc *d = doc.get();
  yyjson_mut_val *obj = doc ? yyjson_mut_obj(d) : nullptr;
  bool ok = obj && p1 && (!b.path2 || p2);
  if (ok) {
    yyjson_mut_doc_set_root(d, obj);
    ok = yyjson_mut_obj_add_strcpy(d, obj, b.key1, p1.get());
  }
  if (ok && b.path2) ok = yyjson_mut_obj_add_strcpy(d, obj, b.key2, p2.get());
  if (ok && b.with_autorename) ok = yyjson_mut_obj_add_bool(d, obj, "autorename", b.autorename);
  char *text = ok ? doc.write() : nullptr;
  if (!text) kvdbx_set_err(c, KVDBX_OOM, "oom");
  return text;
}

int kvdbx_write_rpc(kvdbx_client *c, const char *endpoint, char *body, bool folder, bool gone) {
  OwnedText owned(body);
  if (!owned) return -1;
  OwnedText reply;
  int64_t status = 0;
  if (rpc_with_refresh(c, endpoint, owned.get(), reply.out(), &status) != 0) {
    kvdbx_map_write_refusal(c, status, reply.get());
    return -1;
  }
  ReadDoc doc = ReadDoc::parse(reply.get());
  yyjson_val *root = doc.object();
  if (!root) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "write result not an object");
    return -1;
  }
  if (kvdbx_keep_write_result(c, kvdbx::member(root, "metadata"), folder, gone) != 0) return -1;
  kvdbx_set_err(c, KVDBX_OK, "ok");
  return 0;
}
