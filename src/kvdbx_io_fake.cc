// The fixture transport: answers requests from canned replies loaded from a JSON document.
#include <cstring>

#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "kvdbx_json.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;

namespace {

struct kvdbx_fixture {
  char *match;
  int64_t status;
  char *body;
  char *body_match;  // null: no condition on the request body
};

kvdbx_fixture *g_fx;
int32_t g_nfx;
int32_t g_capfx;

constexpr char kNoMatch[] = "fake: no fixture matched";

// Grows the table to hold one more fixture: 16 records first, then twice as many.
bool grow() {
  if (g_nfx < g_capfx) return true;
  if (g_capfx > INT32_MAX / 2) return false;
  int32_t cap = g_capfx == 0 ? 16 : g_capfx * 2;
  void *grown = std::realloc(g_fx, static_cast<size_t>(cap) * sizeof(kvdbx_fixture));
  if (!grown) return false;
  g_fx = static_cast<kvdbx_fixture *>(grown);
  g_capfx = cap;
  return true;
}

// Answers from the first fixture that fits; a GET passes a null body and is_get.
int answer(const char *url, const char *body, bool is_get, char **response, int64_t *status,
           char **error) {
  *response = nullptr;
  *status = 0;
  if (error) *error = nullptr;
  for (int32_t i = 0; i < g_nfx; i++) {
    const kvdbx_fixture &f = g_fx[i];
    if (!std::strstr(url, f.match)) continue;
    if (f.body_match && (is_get || !body || !std::strstr(body, f.body_match))) continue;
    *status = f.status;
    *response = kvdbx_strdup(f.body);
    return *response ? 0 : -1;
  }
  if (error) *error = kvdbx_strdup(kNoMatch);
  return -1;
}

int fake_get(void *, const char *url, char **response, int64_t *status, char **error) {
  return answer(url, nullptr, true, response, status, error);
}

int fake_do(const char *url, const char *body, char **response, int64_t *status, char **error) {
  return answer(url, body, false, response, status, error);
}

int fake_post(void *, const char *url, const char *body, const char *, char **response,
              int64_t *status, char **error) {
  return fake_do(url, body, response, status, error);
}

void fake_free(void *, void *text) { std::free(text); }

}  // namespace

extern "C" {

void kvdbx_fake_reset(void) {
  for (int32_t i = 0; i < g_nfx; i++) {
    std::free(g_fx[i].match);
    std::free(g_fx[i].body);
    std::free(g_fx[i].body_match);
  }
  std::free(g_fx);
  g_fx = nullptr;
  g_nfx = 0;
  g_capfx = 0;
}

int kvdbx_fake_load(const char *json) {
  kvdbx_fake_reset();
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
    if (!m || !b || (body_match && !bm) || !grow()) return -1;
    g_fx[g_nfx++] = kvdbx_fixture{m.release(), status, b.release(), bm.release()};
  }
  return 0;
}

kelvaron_io *kvdbx_io_fake(kelvaron_io *io) {
  io->ctx = nullptr;
  io->get = fake_get;
  io->post = fake_post;
  io->free = fake_free;
  return io;
}

}  // extern "C"
