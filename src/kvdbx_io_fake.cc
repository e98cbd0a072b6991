// The fixture transport: answers requests from canned replies loaded from a JSON document.
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_exchange.h"
#include "kvdbx_fake.h"
#include "kvdbx_json.h"
#include "kvdbx_response_release.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;

// A list of header names and values, each an owned text: a fixture's reply headers, or the
// request headers it requires.
struct kvdbx_fixture_headers {
  kvdbx_header *items;
  size_t count;
};

struct kvdbx_fixture {
  char *match;
  int64_t status;
  char *body;        // "body", or the bytes of "body_base64" (which may hold NUL bytes)
  char *body_match;  // null: no condition on the request body
  size_t body_len;   // the body's bytes, so that each answer copies it without scanning it again
  size_t text_len = 0;  // the body as a text: up to its first NUL
  kvdbx_fixture_headers headers = {};        // "headers": the reply's
  kvdbx_fixture_headers match_headers = {};  // "match_headers": required of the request
};

// One fixture table. Records stay in load order, which is the order they are tried in.
struct kvdbx_fake {
  kvdbx_fixture *fx;
  int32_t nfx;
  int32_t capfx;
};

namespace {

// The instance of kvdbx_fake_load, kvdbx_fake_reset and kvdbx_io_fake; a record whose ctx is
// null answers from it.
constinit kvdbx_fake g_fake = {};

constexpr char kNoMatch[] = "fake: no fixture matched";

kvdbx_fake *instance(void *ctx) { return ctx ? static_cast<kvdbx_fake *>(ctx) : &g_fake; }

// Grows the table to hold one more fixture: 16 records first, then twice as many.
bool grow(kvdbx_fake *f) { return kvdbx::grow_array(f->fx, f->nfx, f->capfx, 16); }

void free_headers(kvdbx_fixture_headers &h) {
  for (size_t i = 0; i < h.count; i++) {
    std::free(const_cast<char *>(h.items[i].name));
    std::free(const_cast<char *>(h.items[i].value));
  }
  std::free(h.items);
  h = {};
}

// The members of a JSON object whose values are strings, as headers; an absent member or one of
// another type gives none. False when memory runs out.
bool read_headers(yyjson_val *obj, kvdbx_fixture_headers *out) {
  *out = {};
  if (!yyjson_is_obj(obj) || yyjson_obj_size(obj) == 0) return true;
  out->items = static_cast<kvdbx_header *>(std::calloc(yyjson_obj_size(obj), sizeof(kvdbx_header)));
  if (!out->items) return false;
  size_t idx, max;
  yyjson_val *key, *val;
  yyjson_obj_foreach(obj, idx, max, key, val) {
    if (!yyjson_is_str(val)) continue;
    char *name = kvdbx_strdup(yyjson_get_str(key));
    char *value = kvdbx_strdup(yyjson_get_str(val));
    if (!name || !value) {
      std::free(name);
      std::free(value);
      free_headers(*out);
      return false;
    }
    out->items[out->count++] = {name, value};
  }
  return true;
}

constexpr int base64_digit(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

// The bytes of a base64 text (RFC 4648, padded), with a NUL after them; null when the text is
// not base64 (*invalid set) or memory runs out.
char *decode_base64(const char *text, size_t *size, bool *invalid) {
  const size_t n = std::strlen(text);
  *invalid = n % 4 != 0;
  if (*invalid) return nullptr;
  auto *out = static_cast<char *>(std::malloc(n / 4 * 3 + 1));
  if (!out) return nullptr;
  size_t w = 0;
  for (size_t i = 0; i < n; i += 4) {
    int d[4];
    int pad = 0;
    for (int j = 0; j < 4; j++) {
      const char ch = text[i + static_cast<size_t>(j)];
      // Padding only at the end: one or two '=' in the last group.
      if (ch == '=' && i + 4 == n && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        d[j] = 0;
        pad++;
        continue;
      }
      d[j] = base64_digit(ch);
      if (d[j] < 0 || pad) {
        std::free(out);
        *invalid = true;
        return nullptr;
      }
    }
    const uint32_t v = static_cast<uint32_t>(d[0] << 18 | d[1] << 12 | d[2] << 6 | d[3]);
    out[w++] = static_cast<char>(v >> 16);
    if (pad < 2) out[w++] = static_cast<char>(v >> 8 & 0xFF);
    if (pad < 1) out[w++] = static_cast<char>(v & 0xFF);
  }
  out[w] = '\0';
  *size = w;
  return out;
}

void clear(kvdbx_fake *f) {
  for (int32_t i = 0; i < f->nfx; i++) {
    std::free(f->fx[i].match);
    std::free(f->fx[i].body);
    std::free(f->fx[i].body_match);
    free_headers(f->fx[i].headers);
    free_headers(f->fx[i].match_headers);
  }
  std::free(f->fx);
  f->fx = nullptr;
  f->nfx = 0;
  f->capfx = 0;
}

int load(kvdbx_fake *f, const char *json) {
  clear(f);
  if (!json) return -1;
  ReadDoc doc = ReadDoc::parse(json);
  yyjson_val *root = doc.root();
  if (!yyjson_is_arr(root)) return -1;
  size_t idx, max;
  yyjson_val *el;
  yyjson_arr_foreach(root, idx, max, el) {
    if (!yyjson_is_obj(el) || yyjson_obj_size(el) == 0) continue;
    const char *match = kvdbx::member_str(el, "match");
    const char *body = kvdbx::member_str(el, "body");
    const char *body_base64 = kvdbx::member_str(el, "body_base64");
    const char *body_match = kvdbx::member_str(el, "body_match");
    int64_t status = 0;
    if (!match || !(body || body_base64) ||
        !kvdbx::as_int64(kvdbx::member(el, "status"), &status))
      continue;
    // The bytes of "body_base64" win over "body"; a text that is not base64 passes the fixture
    // over.
    size_t body_len = 0;
    bool invalid = false;
    OwnedText b(body_base64 ? decode_base64(body_base64, &body_len, &invalid)
                            : kvdbx_strdup(body));
    if (invalid) continue;
    if (b && !body_base64) body_len = std::strlen(b.get());
    OwnedText m(kvdbx_strdup(match));
    OwnedText bm(kvdbx_strdup(body_match));
    kvdbx_fixture fx{nullptr, status, nullptr, nullptr, body_len};
    fx.text_len = b ? std::strlen(b.get()) : 0;
    bool ok = m && b && (!body_match || bm) && read_headers(kvdbx::member(el, "headers"), &fx.headers) &&
              read_headers(kvdbx::member(el, "match_headers"), &fx.match_headers) && grow(f);
    if (!ok) {
      free_headers(fx.headers);
      free_headers(fx.match_headers);
      return -1;
    }
    fx.match = m.release();
    fx.body = b.release();
    fx.body_match = bm.release();
    f->fx[f->nfx++] = fx;
  }
  return 0;
}

// Answers from the first fixture that fits; a GET passes a null body and is_get.
int answer(const kvdbx_fake *f, const char *url, const char *body, bool is_get, char **response,
           int64_t *status, char **error) {
  *response = nullptr;
  *status = 0;
  if (error) *error = nullptr;
  for (int32_t i = 0; i < f->nfx; i++) {
    const kvdbx_fixture &fx = f->fx[i];
    if (!std::strstr(url, fx.match)) continue;
    if (fx.body_match && (is_get || !body || !std::strstr(body, fx.body_match))) continue;
    // A request of this record carries no headers: it meets no header condition.
    if (fx.match_headers.count) continue;
    *status = fx.status;
    // A text reply ends at the body's first NUL.
    *response = kvdbx::copy_text({fx.body, fx.text_len});
    return *response ? 0 : -1;
  }
  if (error) *error = kvdbx_strdup(kNoMatch);
  return -1;
}

int fake_get(void *ctx, const char *url, char **response, int64_t *status, char **error) {
  return answer(instance(ctx), url, nullptr, true, response, status, error);
}

int fake_post(void *ctx, const char *url, const char *body, const char *, char **response,
              int64_t *status, char **error) {
  return answer(instance(ctx), url, body, false, response, status, error);
}

void fake_free(void *, void *text) { std::free(text); }

// Whether the request carries every header the fixture requires (names without regard to case,
// values exactly).
bool headers_met(const kvdbx_fixture &fx, const kvdbx_http_request *req) {
  for (size_t i = 0; i < fx.match_headers.count; i++) {
    const char *have = kvdbx_find_header(req->headers, req->header_count,
                                         fx.match_headers.items[i].name);
    if (!have || std::strcmp(have, fx.match_headers.items[i].value) != 0) return false;
  }
  return true;
}

// Whether the bytes hold the text (a body may hold NUL bytes, the text does not).
bool bytes_hold(const void *bytes, size_t size, const char *text) {
  const size_t n = std::strlen(text);
  if (n == 0) return true;
  const auto *b = static_cast<const char *>(bytes);
  for (size_t at = 0; at + n <= size; at++)
    if (std::memcmp(b + at, text, n) == 0) return true;
  return false;
}

// A copy of the fixture's reply headers, or false when memory runs out.
bool copy_headers(const kvdbx_fixture_headers &from, kvdbx_http_response *resp) {
  if (!from.count) return true;
  resp->headers = static_cast<kvdbx_header *>(std::calloc(from.count, sizeof(kvdbx_header)));
  if (!resp->headers) return false;
  for (size_t i = 0; i < from.count; i++) {
    char *name = kvdbx_strdup(from.items[i].name);
    char *value = kvdbx_strdup(from.items[i].value);
    resp->headers[resp->header_count++] = {name, value};
    if (!name || !value) return false;
  }
  return true;
}

// A streamed reply comes in pieces of at most this many bytes, as over a network.
constexpr size_t kPiece = 64 * 1024;

int fake_exchange(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp) {
  const kvdbx_fake *f = instance(ctx);
  const char *url = req->url ? req->url : "";
  for (int32_t i = 0; i < f->nfx; i++) {
    const kvdbx_fixture &fx = f->fx[i];
    if (!std::strstr(url, fx.match)) continue;
    if (fx.body_match && (!req->body || !bytes_hold(req->body, req->body_size, fx.body_match)))
      continue;
    if (!headers_met(fx, req)) continue;
    resp->status = static_cast<int32_t>(fx.status);
    if (!copy_headers(fx.headers, resp)) return -1;
    if (!req->write) {
      resp->body = kvdbx::copy_text({fx.body, fx.body_len});
      resp->body_size = fx.body_len;
      return resp->body ? 0 : -1;
    }
    for (size_t at = 0; at < fx.body_len; at += kPiece) {
      const size_t n = fx.body_len - at < kPiece ? fx.body_len - at : kPiece;
      if (req->write(req->write_ctx, fx.body + at, n) != 0) {
        resp->error = kvdbx_strdup("fake: write refused");
        return -1;
      }
    }
    return 0;
  }
  resp->error = kvdbx_strdup(kNoMatch);
  return -1;
}

void fake_release(void *, kvdbx_http_response *resp) { kvdbx_release_owned_response(resp); }

}  // namespace

extern "C" {

void kvdbx_fake_reset(void) { clear(&g_fake); }

int kvdbx_fake_load(const char *json) { return load(&g_fake, json); }

kelvaron_io *kvdbx_io_fake(kelvaron_io *io) { return kvdbx_fake_transport(nullptr, io); }

kvdbx_fake *kvdbx_fake_new(void) {
  auto *f = static_cast<kvdbx_fake *>(std::malloc(sizeof(kvdbx_fake)));
  if (f) *f = kvdbx_fake{};
  return f;
}

int kvdbx_fake_set(kvdbx_fake *f, const char *fixtures_json) {
  return f ? load(f, fixtures_json) : -1;
}

kelvaron_io *kvdbx_fake_transport(kvdbx_fake *f, kelvaron_io *io) {
  if (!io) return nullptr;
  io->ctx = f;
  io->get = fake_get;
  io->post = fake_post;
  io->free = fake_free;
  return io;
}

kvdbx_transport *kvdbx_fake_http_transport(kvdbx_fake *f, kvdbx_transport *t) {
  if (!t) return nullptr;
  *t = kvdbx_transport{};
  t->struct_size = sizeof *t;
  t->ctx = f;
  t->exchange = fake_exchange;
  t->release = fake_release;
  return t;
}

void kvdbx_fake_free(kvdbx_fake *f) {
  if (!f) return;
  clear(f);
  std::free(f);
}

}  // extern "C"
