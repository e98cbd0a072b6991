// Thumbnails: "files/get_thumbnail_batch" on the content host, up to 25 paths a request. Each
// path gets its own outcome, the image's bytes (decoded from the reply's base64) or its own
// failure, in the thumbnail table, and its metadata in the entry table at the same index.
#include <cstring>
#include <iterator>
#include <string_view>

#include "kvdbx_errors.h"
#include "kvdbx_forms.h"
#include "kvdbx_http.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_links.h"
#include "kvdbx_ops.h"
#include "kvdbx_parse.h"
#include "kvdbx_requests.h"
#include "kvdbx_table.h"
#include "kvdbx_thumbnails.h"

using kvdbx::MutDoc;
using kvdbx::OwnedText;

namespace {

// The service's names, each list's first being its default.
constexpr const char *kFormats[] = {"jpeg", "png", "webp"};
constexpr const char *kSizes[] = {"w64h64",   "w32h32",   "w128h128", "w256h256",  "w480h320",
                                  "w640h480", "w960h640", "w1024h768", "w2048h1536"};
constexpr const char *kModes[] = {"strict", "bestfit", "fitone_bestfit", "original"};

// The name given, or the list's default for null; null when the list has no such name.
template <size_t N>
const char *one_of(const char *const (&names)[N], const char *given) {
  if (!given) return names[0];
  for (const char *name : names)
    if (std::strcmp(name, given) == 0) return name;
  return nullptr;
}

bool is_root(const char *path) { return !*path || std::strcmp(path, "/") == 0; }

// Why the arguments cannot be sent, or null.
const char *refusal(const char *const *paths, int count) {
  if (count < 0) return "negative count";
  if (count > 0 && !paths) return "no paths";
  for (int i = 0; i < count; i++) {
    if (!paths[i] || is_root(paths[i])) return "a path names no file";
    if (kvdbx::quoted_len(paths[i]) == kvdbx::kInvalidText) return "path not valid UTF-8";
  }
  return nullptr;
}

// ---- Base64 (RFC 4648, section 4: the standard alphabet, with padding) ---------------------

constexpr int kNotBase64 = -1;

constexpr int sextet(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return kNotBase64;
}

// The bytes of a base64 text, into a new block of *size bytes; null with *bad set when the text
// is not base64 (its length not a multiple of four, a character outside the alphabet, padding
// anywhere but in the last two places, or nothing at all), null with *bad clear when memory
// runs out.
uint8_t *base64_decode(std::string_view text, uint64_t *size, bool *bad) {
  *bad = true;
  if (text.empty() || text.size() % 4 != 0) return nullptr;
  size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t n = text.size() / 4 * 3 - pad;
  for (size_t i = 0; i < text.size() - pad; i++)
    if (sextet(text[i]) == kNotBase64) return nullptr;
  *bad = false;
  auto *out = static_cast<uint8_t *>(std::malloc(n ? n : 1));
  if (!out) return nullptr;
  size_t w = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    for (size_t j = 0; j < 4; j++) {
      const int v = i + j < text.size() - pad ? sextet(text[i + j]) : 0;
      group = group << 6 | static_cast<uint32_t>(v);
    }
    for (int shift = 16; shift >= 0 && w < n; shift -= 8)
      out[w++] = static_cast<uint8_t>(group >> shift);
  }
  *size = n;
  return out;
}

// ---- The request ----------------------------------------------------------------------------

// {"entries":[{"path":P,"format":F,"size":S,"mode":M},...]} for paths [from, to).
char *batch_body(const char *const *paths, int from, int to, const char *format,
                 const char *size, const char *mode) {
  MutDoc doc;
  yyjson_mut_doc *d = doc.get();
  yyjson_mut_val *root = doc ? yyjson_mut_obj(d) : nullptr;
  if (!root) return nullptr;
  yyjson_mut_doc_set_root(d, root);
  yyjson_mut_val *list = yyjson_mut_obj_add_arr(d, root, "entries");
  if (!list) return nullptr;
  for (int i = from; i < to; i++) {
    OwnedText norm(kvdbx_normalize_api_path(paths[i]));
    yyjson_mut_val *arg = norm ? yyjson_mut_arr_add_obj(d, list) : nullptr;
    if (!arg || !yyjson_mut_obj_add_strcpy(d, arg, "path", norm.get()) ||
        !yyjson_mut_obj_add_str(d, arg, "format", format) ||
        !yyjson_mut_obj_add_str(d, arg, "size", size) ||
        !yyjson_mut_obj_add_str(d, arg, "mode", mode))
      return nullptr;
  }
  return doc.write();
}

// ---- The reply ------------------------------------------------------------------------------

// A fresh outcome: nothing known.
constexpr kvdbx_thumbnail kNoThumbnail{nullptr, 0, 0, nullptr, -1, -1, -1, nullptr};

// A failure's code and message: the service's tags joined by '/', as its summaries are
// ("path/not_found"). A missing file is ::KVDBX_NOT_FOUND; a file the service makes no
// thumbnail of is ::KVDBX_UNSUPPORTED; another path fault ::KVDBX_BAD_REQUEST.
int failure_code(std::string_view tag, std::string_view inner) {
  if (tag == "path") return inner == "not_found" ? KVDBX_NOT_FOUND : KVDBX_BAD_REQUEST;
  if (tag == "unsupported_extension" || tag == "unsupported_image" ||
      tag == "encrypted_content" || tag == "conversion_error")
    return KVDBX_UNSUPPORTED;
  return KVDBX_BAD_REQUEST;
}

// Sets a path's failure; false when memory runs out.
bool set_failure(kvdbx_thumbnail &t, int code, std::string_view message) {
  t.code = code;
  t.message = kvdbx::copy_text(message);
  return t.message != nullptr;
}

// The failure a "failure" object describes; false when memory runs out.
bool take_failure(kvdbx_thumbnail &t, yyjson_val *failure) {
  const char *tag = kvdbx::member_str(failure, ".tag");
  if (!tag || !*tag) return set_failure(t, KVDBX_PROTOCOL, "thumbnail failure without a reason");
  const char *inner = nullptr;
  if (yyjson_val *nested = kvdbx::member(failure, tag); yyjson_is_obj(nested))
    inner = kvdbx::member_str(nested, ".tag");
  char message[160];
  std::snprintf(message, sizeof message, "%s%s%s", tag, inner ? "/" : "", inner ? inner : "");
  return set_failure(t, failure_code(tag, inner ? inner : ""), message);
}

// The media info of a file's metadata, when the service gave it (a photo or a video whose
// metadata is ready); false when memory runs out.
bool take_media_info(kvdbx_thumbnail &t, yyjson_val *metadata) {
  yyjson_val *info = kvdbx::member(metadata, "media_info");
  const char *tag = yyjson_is_obj(info) ? kvdbx::member_str(info, ".tag") : nullptr;
  if (!tag || std::strcmp(tag, "metadata") != 0) return true;
  yyjson_val *media = kvdbx::member(info, "metadata");
  if (!yyjson_is_obj(media)) return true;
  auto number = [](yyjson_val *v, int64_t *out) {
    int64_t n = -1;
    if (kvdbx::as_int64(v, &n) && n >= 0) *out = n;
  };
  if (yyjson_val *dims = kvdbx::member(media, "dimensions"); yyjson_is_obj(dims)) {
    number(kvdbx::member(dims, "width"), &t.width);
    number(kvdbx::member(dims, "height"), &t.height);
  }
  number(kvdbx::member(media, "duration"), &t.duration_ms);
  yyjson_val *taken = kvdbx::member(media, "time_taken");
  if (yyjson_is_str(taken) &&
      kvdbx_form_service_time({yyjson_get_str(taken), yyjson_get_len(taken)})) {
    t.time_taken = kvdbx::copy_str(taken);
    if (!t.time_taken) return false;
  }
  return true;
}

// The entry of a path that the service described by no usable metadata: named by the path as
// asked; false when memory runs out.
bool placeholder_entry(kvdbx_entry *e, const char *path) {
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) return false;
  e->name = kvdbx_last_segment(norm.get());
  e->locator = norm.release();
  return e->name != nullptr;
}

// One element of the reply's "entries" into the path's outcome and entry; false when memory
// runs out (the caller records it).
bool take_entry(yyjson_val *item, const char *path, kvdbx_thumbnail &t, kvdbx_entry *e) {
  const char *tag = yyjson_is_obj(item) ? kvdbx::member_str(item, ".tag") : nullptr;
  if (tag && std::strcmp(tag, "failure") == 0) {
    if (!take_failure(t, kvdbx::member(item, "failure"))) return false;
    return placeholder_entry(e, path);
  }
  yyjson_val *metadata = tag && std::strcmp(tag, "success") == 0
                             ? kvdbx::member(item, "metadata")
                             : nullptr;
  yyjson_val *image = kvdbx::member(item, "thumbnail");
  if (!yyjson_is_obj(metadata) || !yyjson_is_str(image)) {
    if (!set_failure(t, KVDBX_PROTOCOL, "bad thumbnail entry")) return false;
    return placeholder_entry(e, path);
  }
  const int rc = fill_from_meta(metadata, e);
  if (rc < 0) return false;
  // Only a file has a thumbnail: a reply that says otherwise is not one for this path; nor is
  // one whose name is empty or cut short by a NUL, which would name another file.
  if (rc == 1 || e->is_folder || !e->name || !*e->name ||
      kvdbx::str_holds_nul(kvdbx::member(metadata, "name"))) {
    kvdbx_free_entry(e);
    *e = kvdbx_entry{nullptr, nullptr, nullptr, nullptr, 0, -1, -1};
    if (!set_failure(t, KVDBX_PROTOCOL, "bad thumbnail entry")) return false;
    return placeholder_entry(e, path);
  }
  if (!take_media_info(t, metadata)) return false;
  bool bad = false;
  t.data = base64_decode({yyjson_get_str(image), yyjson_get_len(image)}, &t.size, &bad);
  if (bad) return set_failure(t, KVDBX_PROTOCOL, "thumbnail not base64");
  return t.data != nullptr;
}

bool grow_thumbs(kvdbx_client *c) {
  return kvdbx::grow_array(c->thumbs, c->thumb_count, c->thumb_capacity, 32);
}

// Takes the reply of the batch of paths [from, to) into both tables; -1 recorded.
int take_batch(kvdbx_client *c, const char *reply, const char *const *paths, int from, int to) {
  kvdbx::ReadDoc doc = kvdbx::ReadDoc::parse(reply);
  yyjson_val *root = doc.object();
  if (!root) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "thumbnail reply not an object");
    return -1;
  }
  yyjson_val *entries = kvdbx::member(root, "entries");
  if (!yyjson_is_arr(entries) || yyjson_arr_size(entries) != static_cast<size_t>(to - from)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "thumbnail reply does not answer every path");
    return -1;
  }
  for (int i = from; i < to; i++) {
    kvdbx::OwnedEntry entry;
    kvdbx_thumbnail t = kNoThumbnail;
    const bool ok = take_entry(yyjson_arr_get(entries, static_cast<size_t>(i - from)), paths[i],
                               t, entry.get()) &&
                    grow_thumbs(c);
    if (!ok) {
      kvdbx_thumbnail_release(t);
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
    // Both tables grow together, so that thumbnail i stays with entry i.
    if (kvdbx_table_append(c, entry.get()) != 0) {
      kvdbx_thumbnail_release(t);
      return -1;
    }
    c->thumbs[c->thumb_count++] = t;
  }
  return 0;
}

}  // namespace

int kvdbx_op_thumbnails(kvdbx_client *c, const char *const *paths, int count, const char *format,
                        const char *size, const char *mode) {
  const char *f = one_of(kFormats, format);
  const char *s = one_of(kSizes, size);
  const char *m = one_of(kModes, mode);
  const char *why = !f ? "unknown thumbnail format"
                    : !s ? "unknown thumbnail size"
                    : !m ? "unknown thumbnail mode"
                         : refusal(paths, count);
  if (why) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s", why);
    return -1;
  }
  // The batch names paths of the user's own space, not the same paths inside a shared link.
  if (c->link_url) {
    kvdbx_set_err(c, KVDBX_UNSUPPORTED, "inside a shared link: no thumbnails");
    return -1;
  }
  return kvdbx_op_listing_start(c, [&] {
    for (int from = 0; from < count || from == 0; from += kThumbnailBatch) {
      if (from > 0 && c->cancel_requested.load()) {
        kvdbx_set_err(c, KVDBX_CANCELLED, "cancelled");
        return -1;
      }
      if (count == 0) {
        kvdbx_clear_entries(c);
        break;
      }
      const int to = count - from < kThumbnailBatch ? count : from + kThumbnailBatch;
      OwnedText body(batch_body(paths, from, to, f, s, m));
      if (!body) {
        kvdbx_set_err(c, KVDBX_OOM, "oom");
        return -1;
      }
      OwnedText reply;
      int64_t status = 0;
      if (rpc_with_refresh(c, "/2/files/get_thumbnail_batch", body.get(), reply.out(), &status,
                           kContentOrigin) != 0)
        return -1;
      // The first reply replaces the tables; a request that failed leaves them as they were.
      if (from == 0) kvdbx_clear_entries(c);
      const int32_t first = c->entry_count;
      const int rc = take_batch(c, reply.get(), paths, from, to);
      kvdbx_items_cover_table(c);
      if (rc != 0) return -1;
      kvdbx_links_saw_table(c, first);
    }
    return 0;
  });
}
