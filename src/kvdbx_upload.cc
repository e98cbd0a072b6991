// Uploads through the transport with headers and bytes: one request for a file given whole, an
// upload session for one given piece by piece. Each request carries its piece as the body and
// its argument in the Dropbox-API-Arg header; each piece's content hash goes with it, and the
// whole file's is compared with the result. An "incorrect_offset" reply says how much the
// service holds (a reply lost on the way): the handle moves there and sends only the rest.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kvdbx_api_arg.h"
#include "kvdbx_errors.h"
#include "kvdbx_exchange.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_parse.h"
#include "kvdbx_status.h"
#include "kvdbx_token.h"
#include "kvdbx_upload.h"
#include "kvdbx_write.h"

using kvdbx::MutDoc;
using kvdbx::OwnedText;
using kvdbx::ReadDoc;
using Route = kvdbx_upload_route;

namespace {

constexpr char kUploadUrl[] = "https://content.dropboxapi.com/2/files/upload";
constexpr char kStartUrl[] = "https://content.dropboxapi.com/2/files/upload_session/start";
constexpr char kAppendUrl[] = "https://content.dropboxapi.com/2/files/upload_session/append_v2";
constexpr char kFinishUrl[] = "https://content.dropboxapi.com/2/files/upload_session/finish";

// A follow-up to a moved offset is sent at most this often in one call: the service moves it
// forward only, within the piece, so two suffice; the third stops a service that keeps moving.
constexpr int kMaxSends = 3;

}  // namespace

void kvdbx_op_upload_release(kvdbx_upload *u) {
  if (!u) return;
  std::free(u->path);
  std::free(u->rev);
  std::free(u->client_modified);
  std::free(u->session_id);
  kvdbx_content_hasher_free(u->whole);
  std::free(u);
}

namespace {

struct UploadGuard {
  kvdbx_upload *u;
  ~UploadGuard() { kvdbx_op_upload_release(u); }
};

}  // namespace

kvdbx_upload *kvdbx_op_upload_make(kvdbx_client *c, const char *path,
                                   const kvdbx_upload_options *opts, const char *session_id,
                                   int64_t offset) {
  if (!c) return nullptr;
  auto refuse = [&](const char *what) -> kvdbx_upload * {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s", what);
    return nullptr;
  };
  if (!path || !*path || std::strcmp(path, "/") == 0) return refuse("upload needs a path");
  kvdbx_upload_options o{};
  if (opts) {
    if (opts->struct_size < KVDBX_UPLOAD_OPTIONS_MIN_SIZE) return refuse("bad upload options");
    std::memcpy(&o, opts, KVDBX_UPLOAD_OPTIONS_MIN_SIZE);
  }
  if (o.mode > KVDBX_UPLOAD_UPDATE) return refuse("bad upload mode");
  if (o.mode == KVDBX_UPLOAD_UPDATE && (!o.rev || !*o.rev)) return refuse("update needs a rev");
  if (!kvdbx::valid_utf8(path) || !kvdbx::valid_utf8(o.rev) ||
      !kvdbx::valid_utf8(o.client_modified))
    return refuse("upload text not valid UTF-8");
  auto *u = static_cast<kvdbx_upload *>(std::calloc(1, sizeof(kvdbx_upload)));
  if (!u) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return nullptr;
  }
  UploadGuard guard{u};
  u->c = c;
  u->mode = o.mode;
  u->flags = o.flags;
  u->offset = offset;
  u->whole_known = offset == 0;
  u->path = kvdbx_normalize_api_path(path);
  u->whole = kvdbx_content_hasher_new();
  bool ok = u->path && u->whole;
  if (ok && o.mode == KVDBX_UPLOAD_UPDATE) ok = (u->rev = kvdbx_strdup(o.rev)) != nullptr;
  if (ok && o.client_modified && *o.client_modified)
    ok = (u->client_modified = kvdbx_strdup(o.client_modified)) != nullptr;
  if (ok && session_id) ok = (u->session_id = kvdbx_strdup(session_id)) != nullptr;
  if (!ok) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return nullptr;
  }
  guard.u = nullptr;
  return u;
}

namespace {

// The content hash of one piece, into hex; false when memory runs out.
bool piece_hash(const void *data, size_t size, char hex[65]) {
  kvdbx_content_hasher *h = kvdbx_content_hasher_new();
  if (!h) return false;
  kvdbx_content_hasher_update(h, data, size);
  const int rc = kvdbx_content_hasher_final(h, hex);
  kvdbx_content_hasher_free(h);
  return rc == 0;
}

// Adds the bytes of [at, at + size) that the whole file's hash has not seen.
void hash_whole(kvdbx_upload *u, int64_t at, const void *data, size_t size) {
  if (!u->whole_known) return;
  if (at > u->hashed) {
    u->whole_known = false;  // a gap: bytes the handle never saw
    return;
  }
  const auto skip = static_cast<uint64_t>(u->hashed - at);
  if (skip >= size) return;
  kvdbx_content_hasher_update(u->whole, static_cast<const char *>(data) + skip, size - skip);
  u->hashed = at + static_cast<int64_t>(size);
}

// The commit's members into obj: where and how the file is stored.
bool add_commit(yyjson_mut_doc *d, yyjson_mut_val *obj, const kvdbx_upload *u) {
  bool ok = yyjson_mut_obj_add_strcpy(d, obj, "path", u->path);
  if (!ok) return false;
  switch (u->mode) {
    case KVDBX_UPLOAD_OVERWRITE: ok = yyjson_mut_obj_add_str(d, obj, "mode", "overwrite"); break;
    case KVDBX_UPLOAD_UPDATE: {
      yyjson_mut_val *mode = yyjson_mut_obj(d);
      ok = mode && yyjson_mut_obj_add_str(d, mode, ".tag", "update") &&
           yyjson_mut_obj_add_strcpy(d, mode, "update", u->rev) &&
           yyjson_mut_obj_add_val(d, obj, "mode", mode);
      break;
    }
    default: ok = yyjson_mut_obj_add_str(d, obj, "mode", "add"); break;
  }
  const bool autorename = (u->flags & KVDBX_WRITE_AUTORENAME) != 0;
  ok = ok && yyjson_mut_obj_add_bool(d, obj, "autorename", autorename);
  if (ok && u->client_modified)
    ok = yyjson_mut_obj_add_strcpy(d, obj, "client_modified", u->client_modified);
  return ok;
}

// The Dropbox-API-Arg of one request, or null when memory runs out.
char *request_arg(const kvdbx_upload *u, Route route, const char *hash) {
  MutDoc doc;
  yyjson_mut_doc *d = doc.get();
  yyjson_mut_val *obj = doc ? yyjson_mut_obj(d) : nullptr;
  if (!obj) return nullptr;
  yyjson_mut_doc_set_root(d, obj);
  bool ok = true;
  if (route == Route::kAppend || route == Route::kFinish) {
    yyjson_mut_val *cursor = yyjson_mut_obj(d);
    ok = cursor && yyjson_mut_obj_add_strcpy(d, cursor, "session_id", u->session_id) &&
         yyjson_mut_obj_add_int(d, cursor, "offset", u->offset) &&
         yyjson_mut_obj_add_val(d, obj, "cursor", cursor);
  }
  if (ok && route == Route::kUpload) ok = add_commit(d, obj, u);
  if (ok && route == Route::kFinish) {
    yyjson_mut_val *commit = yyjson_mut_obj(d);
    ok = commit && add_commit(d, commit, u) && yyjson_mut_obj_add_val(d, obj, "commit", commit);
  }
  if (ok && (route == Route::kStart || route == Route::kAppend))
    ok = yyjson_mut_obj_add_bool(d, obj, "close", false);
  if (ok && hash) ok = yyjson_mut_obj_add_strcpy(d, obj, "content_hash", hash);
  if (!ok) return nullptr;
  // Outside ASCII, every character is an escape: a header carries ASCII alone.
  return kvdbx_ascii_arg(yyjson_mut_write(d, YYJSON_WRITE_ESCAPE_UNICODE, nullptr));
}

// Sends one request of the upload and maps its reply, renewing a rejected token once. 0 with
// the reply's text in *reply; -1 with the failure recorded (*reply holds an error reply's text).
int send(kvdbx_upload *u, const char *url, const char *arg, const void *data, size_t size,
         OwnedText *reply, int64_t *status) {
  kvdbx_client *c = u->c;
  kvdbx_header extra[1] = {{"Dropbox-API-Arg", arg}};
  for (int attempt = 0;; attempt++) {
    kvdbx_outgoing out{url, true};
    out.content_type = "application/octet-stream";
    out.body = data;
    out.body_size = size;
    out.extra = extra;
    out.extra_count = 1;
    kvdbx_incoming in;
    *status = 0;
    if (kvdbx_exchange(c, out, &in) != 0) return -1;
    *status = in.status;
    if (std::memchr(in.text, '\0', in.size)) {
      kvdbx_set_err(c, KVDBX_PROTOCOL, "reply holds a NUL byte");
      return -1;
    }
    bool renew = false;
    const int code = kvdbx_map_reply(c, in.status, in.text, &renew);
    reply->reset(in.text);
    in.text = nullptr;
    if (code == KVDBX_OK) return 0;
    if (!renew || attempt > 0 || !c->refresh_token || !c->app_key) return -1;
    reply->reset();
    if (kvdbx_try_refresh(c) != 0) return -1;
  }
}

// The "correct_offset" of an incorrect_offset reply, wherever it stands in the error's chain.
bool incorrect_offset(const char *reply, int64_t *correct) {
  ReadDoc doc = ReadDoc::parse(reply);
  yyjson_val *root = doc.object();
  yyjson_val *node = root ? kvdbx::member(root, "error") : nullptr;
  for (int depth = 0; yyjson_is_obj(node) && depth < 8; depth++) {
    const char *tag = kvdbx::member_str(node, ".tag");
    if (!tag) return false;
    if (std::strcmp(tag, "incorrect_offset") == 0) {
      yyjson_val *at = kvdbx::member(node, "correct_offset");
      if (!yyjson_is_obj(at)) at = node;
      return kvdbx::as_int64(kvdbx::member(at, "correct_offset"), correct) && *correct >= 0;
    }
    node = kvdbx::member(node, tag);
  }
  return false;
}

// Takes a stored file's metadata into the stat result and checks its hash against the file's.
int take_result(kvdbx_upload *u, const char *reply) {
  kvdbx_client *c = u->c;
  ReadDoc doc = ReadDoc::parse(reply);
  yyjson_val *root = doc.object();
  if (!root) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "upload result not an object");
    return -1;
  }
  if (kvdbx_keep_write_result(c, root, false) != 0) return -1;
  if (c->stat_result.is_folder) {
    kvdbx_stat_result_clear(c);
    kvdbx_set_err(c, KVDBX_PROTOCOL, "upload result is a folder");
    return -1;
  }
  if (u->whole_known && u->hashed == u->offset && c->stat_result.content_hash) {
    char hex[65];
    if (kvdbx_content_hasher_final(u->whole, hex) == 0 &&
        std::strcmp(hex, c->stat_result.content_hash) != 0) {
      kvdbx_stat_result_clear(c);
      kvdbx_set_err(c, KVDBX_PROTOCOL, "content hash mismatch: the service stored other bytes");
      return -1;
    }
  }
  return 0;
}

}  // namespace

int kvdbx_op_upload_send(kvdbx_upload *u, Route route, const void *data, size_t size) {
  kvdbx_client *c = u->c;
  const int64_t start = u->offset;
  const auto *p = static_cast<const char *>(data);
  size_t n = size;
  for (int sends = 0; sends < kMaxSends; sends++) {
    char hex[65];
    const bool hashed = n > 0 || route == Route::kUpload;
    if (hashed && !piece_hash(p, n, hex)) {
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
    OwnedText arg(request_arg(u, route, hashed ? hex : nullptr));
    if (!arg) {
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
    const char *url = route == Route::kUpload  ? kUploadUrl
                      : route == Route::kStart ? kStartUrl
                      : route == Route::kAppend ? kAppendUrl
                                                : kFinishUrl;
    OwnedText reply;
    int64_t status = 0;
    if (send(u, url, arg.get(), n ? p : nullptr, n, &reply, &status) == 0) {
      if (route == Route::kStart) {
        ReadDoc doc = ReadDoc::parse(reply.get());
        yyjson_val *root = doc.object();
        const char *id = root ? kvdbx::member_str(root, "session_id") : nullptr;
        if (!id || !*id) {
          kvdbx_set_err(c, KVDBX_PROTOCOL, "upload session without an id");
          return -1;
        }
        u->session_id = kvdbx_strdup(id);
        if (!u->session_id) {
          kvdbx_set_err(c, KVDBX_OOM, "oom");
          return -1;
        }
      }
      hash_whole(u, start, data, size);
      u->offset += static_cast<int64_t>(n);
      if (route == Route::kUpload || route == Route::kFinish) return take_result(u, reply.get());
      return 0;
    }
    int64_t correct = 0;
    if (status != 409 || route == Route::kUpload || route == Route::kStart ||
        !incorrect_offset(reply.get(), &correct)) {
      kvdbx_map_write_refusal(c, status, reply.get());
      return -1;
    }
    const int64_t end = start + static_cast<int64_t>(size);
    if (correct <= u->offset || correct > end) {
      // The service lacks bytes before this piece, or holds more than it: the host gives the
      // bytes from the service's offset.
      u->offset = correct;
      kvdbx_set_err(c, KVDBX_OK, "offset moved");
      return 1;
    }
    // The service holds part of the piece (a reply lost on the way): only the rest is sent.
    const auto taken = static_cast<size_t>(correct - u->offset);
    p += taken;
    n -= taken;
    u->offset = correct;
    if (n == 0 && route == Route::kAppend) {
      hash_whole(u, start, data, size);
      return 0;
    }
  }
  kvdbx_set_err(c, KVDBX_PROTOCOL, "upload offset keeps moving");
  return -1;
}

int kvdbx_op_upload_check(kvdbx_upload *u, const void *data, size_t size) {
  kvdbx_client *c = u->c;
  if (u->finished || (size && !data) || size > KVDBX_UPLOAD_MAX_REQUEST) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s",
                  u->finished ? "upload already finished" : "bad upload piece");
    return -KVDBX_INVALID_ARG;
  }
  return kvdbx_need_transport(c, "upload needs a kvdbx_transport");
}
