// Fuzz target: the input as the service's reply (up to its first NUL) to the media requests: a
// thumbnail batch of three paths, a search's first and next page, and a temporary link asked
// for twice. Checks that each path of a batch has one outcome (an image exactly when it
// succeeded), that a search lists no item twice, and that a link handed out is handed out again
// without a request.
#include <set>
#include <string>

#include "fuzz_support.h"

namespace {

std::string g_reply;
int g_requests = 0;

int answer(void *, const char *, const char *, const char *, char **response, int64_t *status,
           char **error) {
  g_requests++;
  *error = nullptr;
  *status = 200;
  *response = kvdbx_strdup(g_reply.c_str());
  return *response ? 0 : -1;
}

void release(void *, void *text) { std::free(text); }

bool is_code(int code) { return code >= KVDBX_OK && code <= KVDBX_BAD_CONFIG; }

void check_thumbnails(kvdbx_client *c) {
  const char *paths[] = {"/a.jpg", "id:b", "/c/d.png"};
  const int rc = kvdbx_client_thumbnails(c, paths, 3, "png", "w128h128", "bestfit");
  FUZZ_CHECK(rc == 0 || rc == -KVDBX_PROTOCOL || rc == -KVDBX_OOM);
  FUZZ_CHECK(kvdbx_client_thumbnail_count(c) == kvdbx_client_count(c));
  if (rc != 0) return;
  FUZZ_CHECK(kvdbx_client_thumbnail_count(c) == 3);
  for (int i = 0; i < 3; i++) {
    const int code = kvdbx_client_thumbnail_code(c, i);
    FUZZ_CHECK(is_code(code));
    uint64_t n = 0;
    const void *data = kvdbx_client_thumbnail_data(c, i, &n);
    FUZZ_CHECK((code == 0) == (data != nullptr));
    FUZZ_CHECK((code == 0) == (*kvdbx_client_thumbnail_error(c, i) == '\0'));
    FUZZ_CHECK(data || n == 0);
    FUZZ_CHECK(kvdbx_client_media_width(c, i) >= -1);
    FUZZ_CHECK(*kvdbx_client_name(c, i) != '\0' || code == 0);
  }
}

// No two entries of the table are the same item: the same id, or without one the same locator.
void check_no_item_twice(const kvdbx_client *c) {
  std::set<std::string> seen;
  for (int i = 0; i < kvdbx_client_count(c); i++) {
    const char *id = kvdbx_client_id(c, i);
    const std::string key = *id ? std::string("id ") + id : std::string("at ") + c->entries[i].locator;
    FUZZ_CHECK(seen.insert(key).second);
  }
}

void check_search(kvdbx_client *c) {
  int rc = kvdbx_client_search(c, "q", "/p", KVDBX_SEARCH_IMAGE, 5);
  FUZZ_CHECK(rc == 0 || rc == -KVDBX_PROTOCOL || rc == -KVDBX_OOM);
  if (rc != 0) {
    FUZZ_CHECK(kvdbx_client_count(c) >= 0);
    return;
  }
  check_no_item_twice(c);
  const int before = kvdbx_client_count(c);
  const bool more = kvdbx_client_has_more(c) != 0;
  rc = kvdbx_client_list_next(c);
  // The same reply again: its cursor is the one it answers, so a page that says more follow
  // cannot be taken.
  if (more) FUZZ_CHECK(rc < 0);
  if (!more) FUZZ_CHECK(rc == 0 && kvdbx_client_count(c) == before);
  check_no_item_twice(c);
}

void check_link(kvdbx_client *c) {
  char first[256];
  char again[256];
  if (kvdbx_client_locator(c, "/a.jpg", first, sizeof first) != 0) return;
  const int sent = g_requests;
  FUZZ_CHECK(kvdbx_client_locator(c, "a.jpg", again, sizeof again) == 0);
  FUZZ_CHECK(g_requests == sent);
  FUZZ_CHECK(std::strcmp(first, again) == 0);
  FUZZ_CHECK(kvdbx_client_forget_link(c, "/A.JPG") >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvdbx_fuzz::reset_client();
  g_reply.assign(reinterpret_cast<const char *>(data), size);
  g_reply.resize(std::strlen(g_reply.c_str()));
  g_requests = 0;
  kvdbx_client *c = kvdbx_client_new();
  FUZZ_CHECK(c != nullptr);
  kelvaron_io io{nullptr, nullptr, answer, release};
  kvdbx_client_set_io(c, &io);
  kvdbx_client_set_token(c, "tok");
  check_thumbnails(c);
  check_search(c);
  check_link(c);
  kvdbx_client_free(c);
  return 0;
}
