// The spaces a user reaches besides the home folder: a team's space through the path root (the
// "Dropbox-API-Path-Root" header), the files and folders others shared with the user, and the
// folders and files behind a shared link.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kvdbx_api_arg.h"
#include "kvdbx_errors.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_parse.h"
#include "kvdbx_requests.h"
#include "kvdbx_spaces.h"
#include "kvdbx_status.h"

using kvdbx::MutDoc;
using kvdbx::OwnedText;
using kvdbx::ReadDoc;

// Takes ownership of text. It must not be the pointer the client already holds, which is freed
// first.
void kvdbx_put_path_root(kvdbx_client *c, char *text) {
  std::free(c->path_root);
  c->path_root = text;
}

// Works in two stages: until both ids are checked and copied and the header is built, every
// failure goes through restore; after that nothing can fail, and the client's fields are replaced
// together.
int kvdbx_op_use_team_space(kvdbx_client *c) {
  // The account is asked without the path root: an outdated one would be refused, and the
  // answer is the same in every space.
  OwnedText held(c->path_root);
  // Ownership moves to held for the length of the call. The field must be null here, or the
  // request would find the old root in the client.
  c->path_root = nullptr;
  OwnedText reply;
  int64_t status = 0;
  // Reads back the code of the failure last recorded, so each caller has to make sure that an
  // error is recorded before it returns through here.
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
  // Rejects null as well. The accepted characters need no JSON escaping, which is what lets
  // root_id be printed straight into the header below.
  if (!kvdbx_namespace_id_form(root_id) || !kvdbx_namespace_id_form(home_id)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "account reply without root_info");
    return restore();
  }
  // A member of a team's space has a root that differs from the home: root "123" with home "456"
  // gives 1 and a header, while "456" for both gives 0 and no header.
  const bool team = std::strcmp(root_id, home_id) != 0;
  OwnedText root_copy(kvdbx_strdup(root_id));
  OwnedText home_copy(kvdbx_strdup(home_id));
  char *header = nullptr;
  if (team && root_copy) {
    // sizeof counts the literal's NUL, so n is exact: the fixed text is 25 characters plus the
    // NUL, and an id of 5 digits makes 31 bytes.
    const size_t n = std::strlen(root_id) + sizeof "{\".tag\":\"root\",\"root\":\"\"}";
    header = static_cast<char *>(std::malloc(n));
    if (header) std::snprintf(header, n, "{\".tag\":\"root\",\"root\":\"%s\"}", root_id);
  }
  // A null header is a failure only for a team; otherwise it is the intended result.
  if (!root_copy || !home_copy || (team && !header)) {
    std::free(header);
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return restore();
  }
  std::free(c->root_namespace_id);
  c->root_namespace_id = root_copy.release();
  std::free(c->home_namespace_id);
  c->home_namespace_id = home_copy.release();
  // The path root field is still null here, so nothing is freed through it; the old text remains
  // with held. A null header leaves the client without a path root.
  kvdbx_put_path_root(c, header);
  return team ? 1 : 0;
}

// ---- What others shared ---------------------------------------------------------------------

namespace {

// The endpoints of a sharing listing's kind, and the largest page each takes.
struct SharedRoute {
  const char *first;
  const char *more;
  // Sent with the first page only; a continuation carries just the cursor.
  int limit;
};

SharedRoute shared_route(kvdbx_page_kind kind) {
  if (kind == kvdbx_page_kind::kSharedFiles)
    return {"/2/sharing/list_received_files", "/2/sharing/list_received_files/continue", 300};
  // Every kind but kSharedFiles ends here, so callers must pass a sharing kind.
  return {"/2/sharing/list_folders", "/2/sharing/list_folders/continue", 1000};
}

}  // namespace

// Takes ownership of link_folder, which must not be the pointer already held. Null drops the
// folder of an earlier link listing.
void kvdbx_start_pages(kvdbx_client *c, kvdbx_page_kind kind, char *link_folder) {
  c->page_kind = kind;
  std::free(c->link_folder);
  c->link_folder = link_folder;
}


int kvdbx_rpc_shared_continue(kvdbx_client *c, kvdbx_page_kind kind, const char *cursor, char **reply,
                              int64_t *status) {
  *reply = nullptr;
  *status = 0;
  // The out parameters are already cleared, so a body that cannot be built leaves the caller a
  // null reply and status 0.
  OwnedText body(kvdbx_write_body(c, {"cursor", cursor}));
  if (!body) return -1;
  return rpc_with_refresh(c, shared_route(kind).more, body.get(), reply, status);
}

int kvdbx_op_shared_first(kvdbx_client *c, kvdbx_page_kind kind, int append) {
  const SharedRoute route = shared_route(kind);
  // The longest body in use, {"limit":1000}, is 14 characters and a NUL.
  char body[32];
  std::snprintf(body, sizeof body, "{\"limit\":%d}", route.limit);
  OwnedText reply;
  int64_t status = 0;
  // A failed request returns before the listing's state is touched; the kind and the deleted flag
  // change only once a reply has arrived.
  if (rpc_with_refresh(c, route.first, body, reply.out(), &status) != 0) return -1;
  c->keep_deleted = 0;
  kvdbx_start_pages(c, kind, nullptr);
  return kvdbx_parse_list_result(c, reply.get(), append);
}

// ---- Shared links ---------------------------------------------------------------------------

namespace {

// The request body of a link's listing or metadata; it holds the password, so the caller wipes
// it. The texts are referenced, not copied, so that no copy of the password stays in the
// document's memory. Null with the failure recorded.
char *link_body(kvdbx_client *c, const char *path, int limit, bool metadata) {
  // Checked up front because every null text at the end is recorded as "oom", which would blame
  // memory for a bad path. The url and password were checked when the link was set.
  if (!kvdbx::valid_utf8(path)) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "path not valid UTF-8");
    return nullptr;
  }
  MutDoc doc;
  yyjson_mut_doc *d = doc.get();
  yyjson_mut_val *obj = doc ? yyjson_mut_obj(d) : nullptr;
  // Once one step fails, ok stays false and the later additions are skipped, so all failures meet
  // at the single exit below.
  bool ok = obj != nullptr;
  if (ok) yyjson_mut_doc_set_root(d, obj);
  const char *password = c->link_password;
  // The two endpoints take the same facts in different shapes: metadata has url and link_password
  // at the top level, a listing nests url and password in "shared_link".
  if (metadata) {
    ok = ok && yyjson_mut_obj_add_str(d, obj, "url", c->link_url);
    // Metadata leaves out an empty path, while a listing sends it even when empty.
    if (ok && *path) ok = yyjson_mut_obj_add_str(d, obj, "path", path);
    if (ok && password) ok = yyjson_mut_obj_add_str(d, obj, "link_password", password);
  } else {
    ok = ok && yyjson_mut_obj_add_str(d, obj, "path", path);
    // A limit of 0 or less is left out of the request.
    if (ok && limit > 0) ok = yyjson_mut_obj_add_int(d, obj, "limit", limit);
    yyjson_mut_val *link = ok ? yyjson_mut_obj_add_obj(d, obj, "shared_link") : nullptr;
    ok = link && yyjson_mut_obj_add_str(d, link, "url", c->link_url);
    if (ok && password) ok = yyjson_mut_obj_add_str(d, link, "password", password);
  }
  char *text = ok ? doc.write() : nullptr;
  if (!text) kvdbx_set_err(c, KVDBX_OOM, "oom");
  return text;
}

}  // namespace


int kvdbx_op_link_list_first(kvdbx_client *c, const char *norm_path, int limit, uint32_t flags) {
  if (flags & KVDBX_LIST_RECURSIVE) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "a shared link lists one level at a time");
    return -1;
  }
  kvdbx::SecretText body(link_body(c, norm_path, limit, false));
  if (!body) return -1;
  OwnedText reply;
  int64_t status = 0;
  if (rpc_with_refresh(c, "/2/files/list_folder", body.get(), reply.out(), &status) != 0)
    return -1;
  // Copied before the listing's state changes, so running out of memory here leaves the previous
  // listing's kind and folder alone. kvdbx_start_pages then takes the copy over.
  char *folder = kvdbx_strdup(norm_path);
  if (!folder) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  // The request body has no field for deleted entries; the choice is kept in the client instead.
  c->keep_deleted = (flags & KVDBX_LIST_DELETED) ? 1 : 0;
  kvdbx_start_pages(c, kvdbx_page_kind::kFolder, folder);
  return kvdbx_parse_list_result(c, reply.get(), 0);
}

int kvdbx_rpc_link_metadata(kvdbx_client *c, const char *norm_path, char **reply,
                            int64_t *status) {
  *reply = nullptr;
  *status = 0;
  // The 0 is a placeholder: link_body ignores the limit for metadata.
  kvdbx::SecretText body(link_body(c, norm_path, 0, true));
  if (!body) return -1;
  return rpc_with_refresh(c, "/2/sharing/get_shared_link_metadata", body.get(), reply, status);
}

char *kvdbx_link_file_arg(const kvdbx_client *c, const char *norm_path, bool *invalid) {
  const char *keys[3] = {"url"};
  const char *values[3] = {c->link_url};
  // n is both the count and the next free slot, so the pairs stay contiguous: with an empty path
  // and a password, link_password lands in slot 1 and n ends at 2.
  size_t n = 1;
  if (*norm_path) {
    keys[n] = "path";
    values[n++] = norm_path;
  }
  if (c->link_password) {
    keys[n] = "link_password";
    values[n++] = c->link_password;
  }
  return kvdbx_ascii_json_object(keys, values, n, invalid);
}
