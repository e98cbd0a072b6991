// Shared pieces of the fuzz targets: the entry point that every target defines, a reset of the
// library's process-wide state between inputs, input splitting, and the checks that stop a run.
//
// Every target is built twice from the same source: as a libFuzzer executable (clang, with
// -fsanitize=fuzzer) and as a replay driver (any compiler, replay_main.cc) that runs the entry
// point over the files of its seed corpus.
#ifndef KVDBX_FUZZ_SUPPORT_H
#define KVDBX_FUZZ_SUPPORT_H

#include <yyjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "kvdbx_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace kvdbx_fuzz {

// A broken expectation is a crash for the fuzzer: it keeps the input as an artifact.
[[noreturn]] inline void check_failed(const char *file, int line, const char *what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::kvdbx_fuzz::check_failed(__FILE__, __LINE__, #cond))

// Releases everything the client state owns and zeroes it, as a freshly loaded library has it.
// The fixture table is separate; reset_fixtures() empties it.
inline void reset_client() {
  kvdbx_reset_state();
}

inline void reset_fixtures() { kvdbx_fake_reset(); }

// The input cut at NUL bytes into at most max_pieces pieces; the last piece keeps the rest of
// the input, NUL bytes included. An empty input gives one empty piece.
inline std::vector<std::string> split_at_nul(const uint8_t *data, size_t size,
                                             size_t max_pieces) {
  std::vector<std::string> pieces;
  const char *p = reinterpret_cast<const char *>(data);
  const char *end = p + size;
  while (pieces.size() + 1 < max_pieces) {
    const void *nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
    if (!nul) break;
    const char *q = static_cast<const char *>(nul);
    pieces.emplace_back(p, q);
    p = q + 1;
  }
  pieces.emplace_back(p, end);
  return pieces;
}

// Reads a NUL-terminated text strictly, as the library does; null when it does not parse.
class Parsed {
 public:
  explicit Parsed(const char *text)
      : doc_(text ? yyjson_read(text, std::strlen(text), 0) : nullptr) {}
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
  ~Parsed() { yyjson_doc_free(doc_); }
  yyjson_val *root() const { return doc_ ? yyjson_doc_get_root(doc_) : nullptr; }

 private:
  yyjson_doc *doc_;
};

// The items document must always be an object whose "items" array lists at most the entries of
// the table (a page that failed to append leaves it describing the pages before); returns the
// number of items.
inline size_t check_items_document() {
  const char *items = kvdbx_result_json();
  FUZZ_CHECK(items != nullptr);
  Parsed doc(items);
  yyjson_val *arr = yyjson_obj_get(doc.root(), "items");
  FUZZ_CHECK(yyjson_is_obj(doc.root()) && yyjson_obj_size(doc.root()) == 1);
  FUZZ_CHECK(yyjson_is_arr(arr));
  size_t n = yyjson_arr_size(arr);
  FUZZ_CHECK(n <= static_cast<size_t>(kvdbx_count()));
  size_t i, max;
  yyjson_val *item;
  yyjson_arr_foreach(arr, i, max, item) {
    FUZZ_CHECK(yyjson_is_obj(item));
    FUZZ_CHECK(yyjson_is_str(yyjson_obj_get(item, "name")));
    FUZZ_CHECK(yyjson_is_str(yyjson_obj_get(item, "path")));
    FUZZ_CHECK(yyjson_is_bool(yyjson_obj_get(item, "folder")));
    FUZZ_CHECK(yyjson_is_int(yyjson_obj_get(item, "size")));
    FUZZ_CHECK(yyjson_get_sint(yyjson_obj_get(item, "size")) >= -1);
  }
  // The same document from each entry's object, as a host that prints page by page joins them;
  // an entry whose object cannot be written empties the document.
  std::string joined = "{\"items\":[";
  bool written = true;
  for (int k = 0; written && k < kvdbx_count(); k++) {
    const int64_t len = kvdbx_client_item_json(&g_state, k, nullptr, 0);
    FUZZ_CHECK(len > 0 || len == -KVDBX_PROTOCOL);
    if (len < 0) {
      written = false;
      break;
    }
    std::string object(static_cast<size_t>(len) + 1, 'x');
    FUZZ_CHECK(kvdbx_client_item_json(&g_state, k, object.data(), object.size()) == len);
    object.resize(static_cast<size_t>(len));
    joined += (k ? "," : "") + object;
  }
  FUZZ_CHECK(written ? joined + "]}" == items : n == 0);
  return n;
}

// The accessors of every entry, and of the indexes just outside the table.
inline void check_accessors() {
  int n = kvdbx_count();
  FUZZ_CHECK(n >= 0);
  for (int i = -1; i <= n; i++) {
    const char *name = kvdbx_name(i);
    const char *id = kvdbx_id(i);
    const char *display = kvdbx_path_display(i);
    FUZZ_CHECK(name && id && display);
    int folder = kvdbx_is_folder(i);
    FUZZ_CHECK(folder == 0 || folder == 1);
    if (folder) FUZZ_CHECK(kvdbx_size(i) == -1);
    if (i < 0 || i == n) {
      FUZZ_CHECK(!*name && !*id && !*display && !folder && kvdbx_size(i) == -1);
    } else {
      const kvdbx_entry &e = g_state.entries[i];
      FUZZ_CHECK(e.name && e.locator);
    }
  }
}

// A flat-API result: 0 or a negated error code.
inline bool is_flat_result(int rc) { return rc <= 0 && rc >= -KVDBX_BAD_CONFIG; }

}  // namespace kvdbx_fuzz

#endif  // KVDBX_FUZZ_SUPPORT_H
