// Search: the service's "files/search_v2" into the entry table as a listing's first page, and
// its "files/search/continue_v2" as the further pages that kvdbx_client_list_next() appends.
#include <cstring>
#include <iterator>

#include "kvdbx_errors.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_links.h"
#include "kvdbx_ops.h"
#include "kvdbx_parse.h"
#include "kvdbx_requests.h"
#include "kvdbx_spaces.h"

using kvdbx::MutDoc;
using kvdbx::OwnedText;

namespace {

// The service's names of the file categories, bit i of the flags naming kCategories[i].
constexpr const char *kCategories[] = {"image",        "document", "pdf",    "spreadsheet",
                                       "presentation", "audio",    "video",  "folder",
                                       "paper",        "others"};
static_assert(std::size(kCategories) == 10);
static_assert(KVDBX_SEARCH_OTHERS == 1u << (std::size(kCategories) - 1));
constexpr uint32_t kKnownCategories = (1u << std::size(kCategories)) - 1;

// The service takes a query of at most this many characters, and this many matches a page.
constexpr size_t kMaxQueryChars = 1000;
constexpr int kMaxResults = 1000;

// The number of characters (code points) of a valid UTF-8 text.
size_t utf8_chars(const char *text) {
  size_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
    n += (*p & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Why the arguments cannot be sent, or null.
const char *refusal(const char *query, uint32_t categories, int max_results) {
  if (!query || !*query) return "no query";
  if (kvdbx::quoted_len(query) == kvdbx::kInvalidText) return "query not valid UTF-8";
  if (utf8_chars(query) > kMaxQueryChars) return "query longer than 1000 characters";
  if (categories & ~kKnownCategories) return "unknown search categories";
  if (max_results < 0 || max_results > kMaxResults) return "max_results must be 0 to 1000";
  return nullptr;
}

// {"query":Q,"options":{"path":P,"max_results":N,"file_categories":[...]}}, the options only as
// given: the service's defaults are the whole Dropbox, 100 matches a page, every category.
char *search_body(const char *query, const char *path, uint32_t categories, int max_results) {
  MutDoc doc;
  yyjson_mut_doc *d = doc.get();
  yyjson_mut_val *root = doc ? yyjson_mut_obj(d) : nullptr;
  if (!root) return nullptr;
  yyjson_mut_doc_set_root(d, root);
  if (!yyjson_mut_obj_add_strcpy(d, root, "query", query)) return nullptr;
  if (!*path && !categories && !max_results) return doc.write();
  yyjson_mut_val *options = yyjson_mut_obj_add_obj(d, root, "options");
  if (!options) return nullptr;
  if (*path && !yyjson_mut_obj_add_strcpy(d, options, "path", path)) return nullptr;
  if (max_results && !yyjson_mut_obj_add_int(d, options, "max_results", max_results))
    return nullptr;
  if (categories) {
    yyjson_mut_val *list = yyjson_mut_obj_add_arr(d, options, "file_categories");
    if (!list) return nullptr;
    for (size_t i = 0; i < std::size(kCategories); i++)
      if ((categories & (1u << i)) && !yyjson_mut_arr_add_str(d, list, kCategories[i]))
        return nullptr;
  }
  return doc.write();
}

// Sends a search request's body (null: "oom" recorded, nothing sent) to the endpoint.
int send_search(kvdbx_client *c, const char *endpoint, char *body, OwnedText &reply) {
  OwnedText owned(body);
  if (!owned) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  int64_t status = 0;
  return rpc_with_refresh(c, endpoint, owned.get(), reply.out(), &status);
}

}  // namespace

int kvdbx_op_search_first(kvdbx_client *c, const char *query, const char *path,
                          uint32_t categories, int max_results) {
  if (const char *why = refusal(query, categories, max_results)) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s", why);
    return -1;
  }
  // A search is of the user's own space: inside a shared link it would give the home space's
  // items to a host that believes it searches the link.
  if (c->link_url) {
    kvdbx_set_err(c, KVDBX_UNSUPPORTED, "inside a shared link: no search");
    return -1;
  }
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) return kOpNoPath;
  if (kvdbx::quoted_len(norm.get()) == kvdbx::kInvalidText) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "path not valid UTF-8");
    return -1;
  }
  OwnedText reply;
  if (send_search(c, "/2/files/search_v2",
                  search_body(query, norm.get(), categories, max_results), reply) != 0)
    return -1;
  // Only now: a request that failed leaves the previous listing as it was.
  c->keep_deleted = 0;
  c->listing_pages = 0;
  kvdbx_start_pages(c, kvdbx_page_kind::kSearch, nullptr);
  if (kvdbx_parse_list_result(c, reply.get(), 0) != 0) return -1;
  kvdbx_links_saw_table(c, 0);
  return 0;
}

int kvdbx_op_search_next(kvdbx_client *c) {
  OwnedText reply;
  const int32_t from = c->entry_count;
  // The body holds its own copy of the cursor, which the decoder compares with the page's.
  if (send_search(c, "/2/files/search/continue_v2", kvdbx_write_body(c, {"cursor", c->cursor}),
                  reply) != 0)
    return -1;
  if (kvdbx_parse_list_result(c, reply.get(), 1, c->cursor) != 0) return -1;
  kvdbx_links_saw_table(c, from);
  return 0;
}
