// The POSTs of the service's JSON and form requests: the access token in the URL of a
// kelvaron_io's request (or the Authorization header of a kvdbx_transport's), the path root's
// header, the reply taken as a text, and the transport's texts handed back exactly once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_exchange.h"
#include "kvdbx_http.h"
#include "kvdbx_json.h"

using kvdbx::OwnedText;
using kvdbx::SecretText;

// Hands a text back to the transport that produced it, exactly once.
static void give_back(const kelvaron_io &io, char *text) {
  if (!text) return;
  if (io.free)
    io.free(io.ctx, text);
  else
    std::free(text);
}

static constexpr bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

size_t kvdbx_encoded_length(const char *text) {
  size_t n = 0;
  for (const char *p = text; p && *p; p++)
    n += is_unreserved(static_cast<unsigned char>(*p)) ? 1 : 3;
  return n;
}

char *pct_encode(const char *text) {
  if (!text) return nullptr;
  const size_t n = kvdbx_encoded_length(text) + 1;
  char *out = static_cast<char *>(std::malloc(n));
  if (!out) return nullptr;
  static constexpr char kHex[] = "0123456789ABCDEF";
  char *w = out;
  for (const char *p = text; *p; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (is_unreserved(c)) {
      *w++ = static_cast<char>(c);
    } else {
      *w++ = '%';
      *w++ = kHex[c >> 4];
      *w++ = kHex[c & 15];
    }
  }
  *w = '\0';
  return out;
}

char *kvdbx_auth_url(const kvdbx_client *c, const char *path, const char *origin) {
  if (!path || !origin) return nullptr;
  char bearer[8192];
  std::snprintf(bearer, sizeof bearer, "Bearer %s",
                c->access_token ? c->access_token : "");
  // Every copy of the token made here is wiped when it goes; the URL is the caller's to wipe.
  SecretText encoded(pct_encode(bearer));
  kvdbx::wipe(bearer, sizeof bearer);
  if (!encoded) return nullptr;
  // The origin, '?' or '&', "authorization=" and the NUL.
  size_t n = std::strlen(origin) + std::strlen(path) + std::strlen(encoded.get()) + 16;
  char *url = static_cast<char *>(std::malloc(n));
  if (!url) return nullptr;
  std::snprintf(url, n, "%s%s%cauthorization=%s", origin, path,
                std::strchr(path, '?') ? '&' : '?', encoded.get());
  return url;
}

// The common steps of both POSTs once the URL is known. The exchange runs on a copy of the
// transport: a host that installs another one from inside the callback still gets the texts of
// this exchange back through the transport that made them.
static int post_with(kvdbx_client *c, const char *url, const char *body,
                     const char *content_type, char **reply, int64_t *status) {
  const kelvaron_io io = c->io;
  char *resp = nullptr;
  char *err = nullptr;
  int64_t st = 0;
  int rc = io.post(io.ctx, url, body, content_type, &resp, &st, &err);
  c->last_http_status = static_cast<int32_t>(static_cast<uint32_t>(st));
  if (status) *status = st;
  c->header_retry_after = -1;  // the record carries no headers
  if (rc != 0) {
    kvdbx_record_exchange_failure(c, err);
    give_back(io, err);
    give_back(io, resp);
    return -1;
  }
  give_back(io, err);
  char *copy = kvdbx_strdup(resp ? resp : "");
  give_back(io, resp);
  if (!copy) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  *reply = copy;
  return 0;
}

// A text request through the transport with headers and bytes: the body's bytes with their
// content type, the reply's bytes as a text, which a NUL would cut short (no JSON reply of the
// service holds one).
static int exchange_text(kvdbx_client *c, const char *url, bool authorized, const char *body,
                         const char *content_type, char **reply, int64_t *status) {
  kvdbx_outgoing out{url, authorized, content_type, body, std::strlen(body)};
  // The authorized requests are those to the api host; the token endpoint and the notify host
  // take no path root.
  out.to_service = authorized;
  kvdbx_incoming in;
  const int rc = kvdbx_exchange(c, out, &in);
  if (status) *status = in.status;
  if (rc != 0) return -1;
  if (std::memchr(in.text, '\0', in.size)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "reply holds a NUL byte");
    return -1;
  }
  *reply = in.text;
  in.text = nullptr;
  return 0;
}

// The URL of a service path on the given origin, without a credential; null when memory runs
// out.
static char *origin_url(const char *origin, const char *path) {
  const size_t n = std::strlen(origin) + std::strlen(path) + 1;
  char *url = static_cast<char *>(std::malloc(n));
  if (url) std::snprintf(url, n, "%s%s", origin, path);
  return url;
}

int kvdbx_http_post_json(kvdbx_client *c, const char *path, const char *body, char **reply,
                         int64_t *status, const char *origin) {
  *reply = nullptr;
  if (status) *status = 0;
  if (kvdbx_ensure_io(c) != 0 || kvdbx_path_root_carried(c) != 0) return -1;
  if (c->transport_installed) {
    OwnedText url(path ? origin_url(origin, path) : nullptr);
    if (!url) {
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
    return exchange_text(c, url.get(), true, body ? body : "null", "application/json", reply,
                         status);
  }
  SecretText url(kvdbx_auth_url(c, path, origin));  // it carries the access token
  if (!url) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  return post_with(c, url.get(), body ? body : "null", "application/json", reply, status);
}

// A POST without authorization to a complete URL.
static int post_unauthorized(kvdbx_client *c, const char *url, const char *body,
                             const char *content_type, char **reply, int64_t *status) {
  *reply = nullptr;
  if (status) *status = 0;
  if (kvdbx_ensure_io(c) != 0) return -1;
  if (c->transport_installed)
    return exchange_text(c, url ? url : "", false, body ? body : "", content_type, reply, status);
  return post_with(c, url ? url : "", body ? body : "", content_type, reply, status);
}

int kvdbx_http_post_form(kvdbx_client *c, const char *url, const char *body, char **reply,
                         int64_t *status) {
  return post_unauthorized(c, url, body, "application/x-www-form-urlencoded", reply, status);
}

int kvdbx_http_post_json_unauthorized(kvdbx_client *c, const char *url, const char *body,
                                      char **reply, int64_t *status) {
  return post_unauthorized(c, url, body, "application/json", reply, status);
}

int kvdbx_path_root_carried(kvdbx_client *c) {
  if (!c->path_root || c->transport_installed) return 0;
  kvdbx_set_err(c, KVDBX_UNSUPPORTED, "a path root needs a kvdbx_transport");
  return -1;
}
