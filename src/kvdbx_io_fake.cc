// The fixture transport: answers requests from canned replies loaded from a JSON document.
#include <cstring>

#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "kvdbx_json.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;

struct kvdbx_fixture {
  char *match;
  int64_t status;
  char *body;
  char *body_match;  // null: no condition on the request body
  size_t body_len;   // strlen(body), so that each answer copies it without scanning it again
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

void clear(kvdbx_fake *f) {
  for (int32_t i = 0; i < f->nfx; i++) {
    std::free(f->fx[i].match);
    std::free(f->fx[i].body);
    std::free(f->fx[i].body_match);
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
    const char *body_match = kvdbx::member_str(el, "body_match");
    int64_t status = 0;
    if (!match || !body || !kvdbx::as_int64(kvdbx::member(el, "status"), &status)) continue;
    OwnedText m(kvdbx_strdup(match));
    OwnedText b(kvdbx_strdup(body));
    OwnedText bm(kvdbx_strdup(body_match));
    if (!m || !b || (body_match && !bm) || !grow(f)) return -1;
    const size_t body_len = std::strlen(b.get());
    f->fx[f->nfx++] = kvdbx_fixture{m.release(), status, b.release(), bm.release(), body_len};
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
    *status = fx.status;
    *response = kvdbx::copy_text({fx.body, fx.body_len});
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

void kvdbx_fake_free(kvdbx_fake *f) {
  if (!f) return;
  clear(f);
  std::free(f);
}

}  // extern "C"
