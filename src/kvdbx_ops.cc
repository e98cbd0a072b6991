// The operations that every face offers, each written once: list a first page, list a further
// page, list every page, stat one path into an entry, obtain a temporary link or a folder's
// latest cursor, check the account. Each normalizes the caller's path, sends one request and
// decodes its reply, recording what failed where it failed; the faces (the client interface and
// the flat API, the backend table, the handler table) only turn the recorded code into their own
// results and copy out.
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_json.h"
#include "kvdbx_links.h"
#include "kvdbx_ops.h"
#include "kvdbx_parse.h"
#include "kvdbx_requests.h"
#include "kvdbx_spaces.h"
#include "kvdbx_ops_page.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;

namespace {

// The path as the service takes it, or null with "oom" recorded.
char *normalized(kvdbx_client *c, const char *path) {
  char *norm = kvdbx_normalize_api_path(path);
  if (!norm) kvdbx_set_err(c, KVDBX_OOM, "oom");
  return norm;
}

// Normalizes the path and sends one request for it, send(c, path, reply, status) with any
// further arguments after the path: 0 with the reply, or -1 recorded.
template <class Send, class... More>
int send_for_path(kvdbx_client *c, const char *path, OwnedText *reply, Send send, More... more) {
  OwnedText norm(normalized(c, path));
  if (!norm) return -1;
  int64_t status = 0;
  return send(c, norm.get(), more..., reply->out(), &status) == 0 ? 0 : -1;
}

// A buffer the caller gives for a text: refused, with "bad buffer" recorded, when there is none.
bool buffer_given(kvdbx_client *c, const char *buf, uint64_t buf_size) {
  if (buf && buf_size) return true;
  kvdbx_set_err(c, KVDBX_INVALID_ARG, "bad buffer");
  return false;
}

// What a string member of a reply must be to be handed out.
struct ReplyText {
  const char *key;
  const char *missing;    // the message when it is absent (or, if whole, empty or cut)
  const char *too_small;  // the message when it does not fit the caller's buffer
  bool whole = false;     // refuse an empty text, and one that a NUL would cut short
};

// Copies a text into buf with its NUL, recording "ok"; else -1 with too_small recorded.
int copy_out_text(kvdbx_client *c, const char *text, const char *too_small, char *buf,
                  uint64_t buf_size) {
  const size_t n = std::strlen(text);
  if (n + 1 > buf_size) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s", too_small);
    return -1;
  }
  std::memcpy(buf, text, n + 1);
  kvdbx_set_err(c, KVDBX_OK, "ok");
  return 0;
}

// Copies the reply's member into buf with its NUL, recording "ok"; else -1 recorded, buf as it
// was (the caller cleared it). On success kept(root, text) sees the reply while it is read.
template <class Kept>
int copy_reply_text(kvdbx_client *c, OwnedText &reply, const ReplyText &want, char *buf,
                    uint64_t buf_size, Kept kept) {
  ReadDoc doc;
  const char *text = kvdbx::reply_member_str(doc, reply, want.key);
  if (!text) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "%s", want.missing);
    return -1;
  }
  if (want.whole && (!*text || kvdbx::str_holds_nul(kvdbx::member(doc.object(), want.key)))) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "%s", want.missing);
    return -1;
  }
  if (copy_out_text(c, text, want.too_small, buf, buf_size) != 0) return -1;
  kept(doc.object(), text);
  return 0;
}

int copy_reply_text(kvdbx_client *c, OwnedText &reply, const ReplyText &want, char *buf,
                    uint64_t buf_size) {
  return copy_reply_text(c, reply, want, buf, buf_size, [](yyjson_val *, const char *) {});
}

bool is_root(const char *path) { return !path || !*path || std::strcmp(path, "/") == 0; }

}  // namespace

int kvdbx_op_list_first(kvdbx_client *c, const char *path, int limit, uint32_t flags) {
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) return kOpNoPath;
  if (c->link_url) return kvdbx_op_link_list_first(c, norm.get(), limit, flags);
  OwnedText reply;
  int64_t status = 0;
  if (kvdbx_rpc_list_folder(c, norm.get(), nullptr, limit, reply.out(), &status, flags) != 0)
    return -1;
  // Only now: a request that failed leaves the previous listing as it was, its rule included.
  c->keep_deleted = (flags & KVDBX_LIST_DELETED) ? 1 : 0;
  c->listing_pages = (flags & KVDBX_LIST_PAGES) ? 1 : 0;
  kvdbx_start_pages(c, kvdbx_page_kind::kFolder, nullptr);
  if (kvdbx_parse_list_result(c, reply.get(), 0) != 0) return -1;
  kvdbx_links_saw_table(c, 0);
  return 0;
}

int kvdbx_op_list_continue(kvdbx_client *c, const char *cursor, int append, bool changes) {
  OwnedText reply;
  int64_t status = 0;
  // The body carries its own copy of the cursor; the decoder may release the text passed here
  // (the table's cursor) only after comparing it with the page's new one.
  // A page appended continues its listing's kind (a search's goes through its own request); a
  // listing from a stored cursor is a folder's.
  const kvdbx_page_kind kind = append ? c->page_kind : kvdbx_page_kind::kFolder;
  const bool shared =
      kind == kvdbx_page_kind::kSharedFiles || kind == kvdbx_page_kind::kSharedFolders;
  const int sent = shared ? kvdbx_rpc_shared_continue(c, kind, cursor, reply.out(), &status)
                          : kvdbx_rpc_list_folder(c, "", cursor, 0, reply.out(), &status);
  if (sent != 0) return -1;
  if (!append) {
    c->keep_deleted = changes ? 1 : 0;
    c->listing_pages = 0;
    kvdbx_start_pages(c, kvdbx_page_kind::kFolder, nullptr);
  }
  // A page that replaces the table starts it.
  const int32_t from = append && !c->listing_pages ? c->entry_count : 0;
  if (kvdbx_parse_list_result(c, reply.get(), append, cursor, changes) != 0) return -1;
  kvdbx_links_saw_table(c, from);
  return 0;
}

// The start of a listing: the cancel flag is lowered first of all, so that a cancel that
// arrives at any later point of the call (during the first page's request, say) holds for the
// pages after it; a missing access token is refused before anything is sent, and a call that
// refuses to start puts back what it took. Then `first` lists the first page.
int kvdbx_op_listing_start_fn(kvdbx_client *c, int (*first)(void *), void *ctx) {
  const int32_t pending = c->cancel_requested.exchange(0);
  if (!c->access_token || !*c->access_token) {
    if (pending) c->cancel_requested.store(1);
    kvdbx_set_err(c, KVDBX_AUTH, "no access_token");
    return -1;
  }
  int rc = first(ctx);
  if (rc == kOpNoPath) kvdbx_set_err(c, KVDBX_OOM, "oom");
  if (rc != 0) return -1;
  kvdbx_set_err(c, KVDBX_OK, "ok");
  return 0;
}

int kvdbx_op_listing_begin(kvdbx_client *c, const char *path, uint32_t flags) {
  return kvdbx_op_listing_start(
      c, [&] { return kvdbx_op_list_first(c, path, kListingPageLimit, flags); });
}

int kvdbx_op_search_begin(kvdbx_client *c, const char *query, const char *path,
                          uint32_t categories, int max_results) {
  return kvdbx_op_listing_start(
      c, [&] { return kvdbx_op_search_first(c, query, path, categories, max_results); });
}

namespace {

// The changes of a folder are the user's own: inside a shared link they would be asked of the
// home space while the host believes it watches the link. False with the refusal recorded.
bool outside_link(kvdbx_client *c) {
  if (!c->link_url) return true;
  kvdbx_set_err(c, KVDBX_UNSUPPORTED, "inside a shared link: no changes to follow");
  return false;
}

}  // namespace

int kvdbx_op_changes_begin(kvdbx_client *c, const char *cursor) {
  if (!outside_link(c)) return -1;
  if (!cursor || !*cursor) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "no cursor");
    return -1;
  }
  return kvdbx_op_listing_start(c, [&] { return kvdbx_op_list_continue(c, cursor, 0, true); });
}

int kvdbx_op_shared_begin(kvdbx_client *c, uint32_t what) {
  const bool files = (what & KVDBX_SHARED_FILES) != 0;
  const bool folders = (what & KVDBX_SHARED_FOLDERS) != 0;
  if ((what & ~(KVDBX_SHARED_FILES | KVDBX_SHARED_FOLDERS)) != 0 || (!files && !folders)) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "list_shared needs KVDBX_SHARED_FILES or _FOLDERS");
    return -1;
  }
  return kvdbx_op_listing_start(c, [&] {
    if (kvdbx_op_shared_first(
            c, files ? kvdbx_page_kind::kSharedFiles : kvdbx_page_kind::kSharedFolders, 0))
      return -1;
    c->shared_folders_pending = files && folders ? 1 : 0;
    return 0;
  });
}

int kvdbx_op_list_next(kvdbx_client *c) {
  const bool folders_next = c->shared_folders_pending && !c->has_more;
  if (!folders_next && (!c->has_more || !c->cursor || !*c->cursor)) return 1;
  if (c->cancel_requested.load()) {
    kvdbx_set_err(c, KVDBX_CANCELLED, "cancelled");
    return -1;
  }
  // What others shared: the folders follow the files' last page.
  if (folders_next) {
    if (kvdbx_op_shared_first(c, kvdbx_page_kind::kSharedFolders, 1) != 0) return -1;
    c->shared_folders_pending = 0;
    return 0;
  }
  if (c->page_kind == kvdbx_page_kind::kSearch) return kvdbx_op_search_next(c);
  return kvdbx_op_list_continue(c, c->cursor, 1);
}

int kvdbx_op_list_all(kvdbx_client *c, const char *path) {
  int rc = kvdbx_op_listing_begin(c, path);
  while (rc == 0) rc = kvdbx_op_list_next(c);
  return rc == 1 ? 0 : -1;
}

bool kvdbx_keep_stat_result(kvdbx_client *c, kvdbx_entry *entry) {
  c->stat_result.name = kvdbx_strdup(entry->name);
  if (!c->stat_result.name) return false;
  for (char *kvdbx_entry::*text : {&kvdbx_entry::rev, &kvdbx_entry::content_hash,
                                   &kvdbx_entry::client_modified, &kvdbx_entry::server_modified}) {
    c->stat_result.*text = entry->*text;
    entry->*text = nullptr;
  }
  // Copies: a stat's caller still reads the entry's locator, path and id.
  for (char *kvdbx_entry::*text :
       {&kvdbx_entry::locator, &kvdbx_entry::path_display, &kvdbx_entry::id}) {
    if (!(entry->*text)) continue;
    c->stat_result.*text = kvdbx_strdup(entry->*text);
    if (!(c->stat_result.*text)) {
      // A failed stat keeps nothing.
      kvdbx_free_entry(&c->stat_result);
      c->stat_result = kvdbx_entry{};
      return false;
    }
  }
  c->stat_result.size = entry->size;
  c->stat_result.is_folder = entry->is_folder;
  c->stat_result.is_downloadable = entry->is_downloadable;
  return true;
}

int kvdbx_op_stat(kvdbx_client *c, const char *path, kvdbx_entry *entry) {
  // The path may be one of the texts the last stat kept (a host hands back its rev, say), which
  // are freed next: the stat works on a copy.
  OwnedText own(path ? kvdbx_strdup(path) : nullptr);
  // Every stat replaces what the last one kept, a failed one included.
  kvdbx_free_entry(&c->stat_result);
  c->stat_result = kvdbx_entry{};
  if (path && !own) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  path = own.get();
  // A shared link's root is an item of its own: the linked file or folder.
  const bool link = c->link_url != nullptr;
  if (is_root(path) && !link) {
    kvdbx_set_err(c, KVDBX_UNSUPPORTED, "root metadata unsupported");
    return -1;
  }
  OwnedText reply;
  if (send_for_path(c, path, &reply, link ? kvdbx_rpc_link_metadata : kvdbx_rpc_get_metadata) != 0)
    return -1;
  if (kvdbx_parse_metadata(c, reply.get(), entry) != 0) return -1;
  // An item inside a link says nothing of the links kept for the user's own paths.
  if (!link) kvdbx_links_saw(c, *entry);
  // The entry names the item as its caller may name it again: by its id when it has one, else
  // by the path as passed (not normalized); its name is the display path's last segment. Inside
  // a link only the path names it, and the service's name is the item's own.
  const bool has_id = !link && entry->id && *entry->id;
  const char *shown = entry->path_display && *entry->path_display ? entry->path_display : path;
  OwnedText name(link && entry->name && *entry->name ? kvdbx_strdup(entry->name)
                                                      : kvdbx_last_segment(shown));
  OwnedText locator(has_id ? nullptr : kvdbx_strdup(path ? path : ""));
  if (!name || (!has_id && !locator)) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  std::free(entry->name);
  entry->name = name.release();
  if (!has_id) {
    std::free(entry->locator);
    entry->locator = locator.release();
  }
  if (!kvdbx_keep_stat_result(c, entry)) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  kvdbx_set_err(c, KVDBX_OK, "ok");
  return 0;
}

int kvdbx_op_link(kvdbx_client *c, const char *path, char *buf, uint64_t buf_size) {
  if (!buffer_given(c, buf, buf_size)) return -1;
  // A path inside a shared link is none of the user's: the service gives it no temporary link,
  // and a link kept for the same path of the user's own space is another item's.
  if (c->link_url) {
    buf[0] = '\0';
    kvdbx_set_err(c, KVDBX_UNSUPPORTED, "inside a shared link: download the file instead");
    return -1;
  }
  // The path is copied before the buffer is cleared: a host may pass a path that lies in the
  // buffer it wants the link in.
  OwnedText norm(normalized(c, path));
  buf[0] = '\0';
  if (!norm) return -1;
  constexpr const char *kTooSmall = "locator buffer too small";
  if (const char *kept = kvdbx_links_find(c, norm.get()))
    return copy_out_text(c, kept, kTooSmall, buf, buf_size);
  OwnedText reply;
  int64_t status = 0;
  if (kvdbx_rpc_get_temp_link(c, norm.get(), reply.out(), &status) != 0) return -1;
  return copy_reply_text(c, reply, {"link", "temporary link missing", kTooSmall}, buf, buf_size,
                         [&](yyjson_val *root, const char *link) {
                           kvdbx_links_put(c, norm.get(), link,
                                           kvdbx::member(root, "metadata"));
                         });
}

int kvdbx_op_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags, char *buf,
                           uint64_t buf_size) {
  if (!buffer_given(c, buf, buf_size)) return -1;
  if (!outside_link(c)) {
    buf[0] = '\0';
    return -1;
  }
  // Sent before the buffer is cleared, as for a link: the path may lie in the buffer.
  OwnedText reply;
  int rc = send_for_path(c, path, &reply, kvdbx_rpc_latest_cursor, flags);
  buf[0] = '\0';
  if (rc != 0) return -1;
  // A cursor cut at a NUL would name another listing.
  return copy_reply_text(c, reply,
                         {"cursor", "latest cursor missing", "cursor buffer too small", true}, buf,
                         buf_size);
}

int kvdbx_op_check(kvdbx_client *c) {
  OwnedText reply;
  int64_t status = 0;
  return kvdbx_rpc_get_current_account(c, reply.out(), &status) == 0 ? 0 : -1;
}
