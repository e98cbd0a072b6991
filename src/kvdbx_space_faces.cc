// The client interface's spaces: the path root, set by the host or found for the team's space,
// the account's namespaces, the shared link the client works inside, and the sharing details of
// an entry. Adapters over the spaces' operations (kvdbx_spaces.cc).
#include <cstdlib>
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_faces.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_spaces.h"

using kvdbx::MutDoc;
using kvdbx::ReadDoc;

namespace {

// The getters below return this static empty string in place of null, so a host can read their
// result without a null check.
constexpr char kEmpty[] = "";

// A header carries printable ASCII alone.
bool printable_ascii(const char *text) {
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, they fail the second. Control characters and DEL (0x7F) fail too, and an empty text
  // passes.
  for (const char *p = text; *p; p++)
    if (*p < 0x20 || *p > 0x7E) return false;
  return true;
}

}  // namespace

extern "C" {

int kvdbx_client_set_path_root(kvdbx_client *c, const char *path_root_json) {
  if (!c) return kNoClient;
  if (!path_root_json || !*path_root_json) {
    kvdbx_put_path_root(c, nullptr);
    return 0;
  }
  ReadDoc doc = ReadDoc::parse(path_root_json);
  yyjson_val *root = doc.object();
  // Checked before the shape of the document, so that a shortage of memory is not reported as a
  // bad argument.
  if (!root && doc.out_of_memory()) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -KVDBX_OOM;
  }
  if (!root) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "path root not a JSON object");
    return -KVDBX_INVALID_ARG;
  }
  // The client keeps the parsed object written out anew, not the host's own string, and the header
  // check below therefore looks at the text that is kept.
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
  // The client owns text from here on; until this line a failure leaves the earlier path root in
  // place.
  kvdbx_put_path_root(c, text);
  return 0;
}

int kvdbx_client_use_team_space(kvdbx_client *c) {
  if (!c) return kNoClient;
  return kvdbx_op_use_team_space(c);
}

// The pointer is the client's own string, which the next successful kvdbx_client_use_team_space
// frees and replaces.
const char *kvdbx_client_root_namespace_id(const kvdbx_client *c) {
  return c && c->root_namespace_id ? c->root_namespace_id : kEmpty;
}

const char *kvdbx_client_home_namespace_id(const kvdbx_client *c) {
  return c && c->home_namespace_id ? c->home_namespace_id : kEmpty;
}

// A null client, an index without an entry and an entry without a preview URL all give the same
// empty string.
const char *kvdbx_client_preview_url(const kvdbx_client *c, int index) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  return e && e->preview_url ? e->preview_url : kEmpty;
}

const char *kvdbx_client_owner(const kvdbx_client *c, int index) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  return e && e->owner ? e->owner : kEmpty;
}

const char *kvdbx_client_access_type(const kvdbx_client *c, int index) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  return e && e->access_type ? e->access_type : kEmpty;
}

// A null url clears the link and its password together, and password is then ignored.
int kvdbx_client_set_shared_link(kvdbx_client *c, const char *url, const char *password) {
  if (!c) return kNoClient;
  if (url && (std::strncmp(url, "https://", 8) != 0 || !printable_ascii(url))) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "shared link not an https URL");
    return -KVDBX_INVALID_ARG;
  }
  if (url && password && !kvdbx::valid_utf8(password)) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "link password not valid UTF-8");
    return -KVDBX_INVALID_ARG;
  }
  // Both copies exist before anything is freed, so running out of memory keeps the old link and
  // password as a pair. An empty password is stored as null, which means none.
  char *url_copy = url ? kvdbx_strdup(url) : nullptr;
  char *password_copy = url && password && *password ? kvdbx_strdup(password) : nullptr;
  if ((url && !url_copy) || (url && password && *password && !password_copy)) {
    std::free(url_copy);
    kvdbx::free_secret(password_copy);
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -KVDBX_OOM;
  }
  std::free(c->link_url);
  c->link_url = url_copy;
  kvdbx::free_secret(c->link_password);
  c->link_password = password_copy;
  return 0;
}

}  // extern "C"
