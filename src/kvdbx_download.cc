// Downloads: "files/download" on the content host through the transport with headers and bytes.
// The file is named in the Dropbox-API-Arg header, the bytes stream to the host's writer, the
// reply's Dropbox-API-Result header becomes the stat result, and a rejected token is renewed and
// the request sent once more, with nothing written before.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kvdbx_api_arg.h"
#include "kvdbx_errors.h"
#include "kvdbx_exchange.h"
#include "kvdbx_http.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_ops.h"
#include "kvdbx_parse.h"
#include "kvdbx_spaces.h"
#include "kvdbx_status.h"
#include "kvdbx_token.h"

using kvdbx::OwnedText;

namespace {

struct Download {
  kvdbx_client *c;
  const char *path;  // as the caller named it
  int64_t offset;
  int (*write)(void *ctx, const void *data, size_t size);
  void *ctx;
  const char *url;  // files/download, or a shared link's file
};

// Takes a success's status and its Dropbox-API-Result into the stat result, before any byte is
// written: kDeliver, or kStop with the failure recorded. An error status is collected, to be
// mapped as any request's.
int decide(void *ctx, int32_t status, const char *result) {
  auto *d = static_cast<Download *>(ctx);
  kvdbx_client *c = d->c;
  if (status < 200 || status > 299) return kCollect;
  const int32_t want = d->offset > 0 ? 206 : 200;
  if (status != want) {
    if (d->offset > 0)
      kvdbx_set_err(c, KVDBX_PROTOCOL,
                    "download from byte %" PRId64 " answered with HTTP %d, not 206", d->offset,
                    static_cast<int>(status));
    else
      kvdbx_set_err(c, KVDBX_PROTOCOL, "download answered with HTTP %d, not 200",
                    static_cast<int>(status));
    return kStop;
  }
  if (!result) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "download without Dropbox-API-Result");
    return kStop;
  }
  kvdbx::OwnedEntry owned;
  kvdbx_entry *e = owned.get();
  if (kvdbx_parse_metadata(c, result, e) != 0) return kStop;
  if (e->is_folder) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "download result is a folder");
    return kStop;
  }
  // Inside a shared link the service's name is the file's own; elsewhere the path's decides.
  if (!c->link_url || !e->name || !*e->name) {
    std::free(e->name);
    e->name = kvdbx_last_segment(e->path_display && *e->path_display ? e->path_display : d->path);
  }
  if (!e->name || !kvdbx_keep_stat_result(c, e)) {
    kvdbx_free_entry(&c->stat_result);
    c->stat_result = kvdbx_entry{};
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return kStop;
  }
  return kDeliver;
}

int deliver(void *ctx, const void *data, size_t size) {
  auto *d = static_cast<Download *>(ctx);
  return d->write(d->ctx, data, size);
}

// Outcomes of one exchange of a download.
enum class Sent { kDone, kFailed, kRenew };

Sent send_once(Download &d, const char *arg, const char *range) {
  kvdbx_client *c = d.c;
  kvdbx_header extra[2] = {{"Dropbox-API-Arg", arg}, {"Range", range}};
  kvdbx_outgoing out{d.url, true};
  out.to_service = true;
  out.extra = extra;
  out.extra_count = d.offset > 0 ? 2 : 1;
  out.write = deliver;
  out.write_ctx = &d;
  out.decide = decide;
  out.keep_header = "Dropbox-API-Result";
  kvdbx_incoming in;
  if (kvdbx_exchange(c, out, &in) != 0) {
    if (in.write_refused) kvdbx_set_err(c, KVDBX_CANCELLED, "download cancelled");
    return Sent::kFailed;
  }
  // A transport that went on after the host's writer refused a piece: cancelled all the same.
  if (in.write_refused) {
    kvdbx_set_err(c, KVDBX_CANCELLED, "download cancelled");
    return Sent::kFailed;
  }
  if (!in.decided) {
    in.decided = true;
    in.verdict = decide(&d, static_cast<int32_t>(in.status), in.kept);
    if (in.verdict == kStop) return Sent::kFailed;
    // A transport that did not stream a success's bytes gave them in the body.
    if (in.verdict == kDeliver && in.size && d.write(d.ctx, in.text, in.size) != 0) {
      kvdbx_set_err(c, KVDBX_CANCELLED, "download cancelled");
      return Sent::kFailed;
    }
  }
  if (in.verdict == kDeliver) return Sent::kDone;
  // An error reply, mapped as any request's.
  if (std::memchr(in.text, '\0', in.size)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "reply holds a NUL byte");
    return Sent::kFailed;
  }
  bool renew = false;
  kvdbx_map_reply(c, in.status, in.text, &renew);
  return renew ? Sent::kRenew : Sent::kFailed;
}

}  // namespace

int kvdbx_op_download(kvdbx_client *c, const char *path, int64_t offset,
                      int (*write)(void *ctx, const void *data, size_t size), void *ctx) {
  // Every download replaces what the last stat kept, a failed one included.
  kvdbx_free_entry(&c->stat_result);
  c->stat_result = kvdbx_entry{};
  // Inside a shared link "/" names the linked file itself.
  const bool root = !path || !*path || std::strcmp(path, "/") == 0;
  if ((root && !c->link_url) || offset < 0 || !write) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "download needs a file and a writer");
    return -KVDBX_INVALID_ARG;
  }
  if (const int rc = kvdbx_need_transport(c, "download needs a kvdbx_transport"); rc != 0)
    return rc;
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -KVDBX_OOM;
  }
  bool invalid = false;
  kvdbx::SecretText arg(c->link_url ? kvdbx_link_file_arg(c, norm.get(), &invalid)
                                    : kvdbx_download_arg(norm.get(), &invalid));
  if (!arg) {
    if (invalid)
      kvdbx_set_err(c, KVDBX_INVALID_ARG, "path not valid UTF-8");
    else
      kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -kvdbx_failure_code(c);
  }
  char range[32];
  std::snprintf(range, sizeof range, "bytes=%" PRId64 "-", offset);
  Download d{c, path, offset, write, ctx, c->link_url ? kLinkFileUrl : kDownloadUrl};
  Sent sent = send_once(d, arg.get(), range);
  if (sent == Sent::kRenew && c->refresh_token && c->app_key) {
    if (kvdbx_try_refresh(c) != 0) return -kvdbx_failure_code(c);
    sent = send_once(d, arg.get(), range);
  }
  if (sent != Sent::kDone) return -kvdbx_failure_code(c);
  kvdbx_set_err(c, KVDBX_OK, "ok");
  return 0;
}
