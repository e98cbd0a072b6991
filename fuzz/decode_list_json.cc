// Fuzz target: a listing page through kvdbx_fuzz_decode_list_json (fresh mode), then the same
// page appended once more (as a first page's would be: with no cursor it answers). Checks the entry table against an independent reading of the page and
// the items document against the table.
#include "fuzz_support.h"

namespace {

// The entries that a page should yield: its first "entries" member's elements that are objects
// whose first ".tag" is not the string "deleted".
long expected_entries(yyjson_val *root) {
  yyjson_val *entries = yyjson_obj_get(root, "entries");
  if (!yyjson_is_arr(entries)) return -1;
  long n = 0;
  size_t i, max;
  yyjson_val *el;
  yyjson_arr_foreach(entries, i, max, el) {
    if (!yyjson_is_obj(el)) continue;
    yyjson_val *tag = yyjson_obj_get(el, ".tag");
    if (yyjson_is_str(tag) && std::strcmp(yyjson_get_str(tag), "deleted") == 0) continue;
    n++;
  }
  return n;
}

// A string that a NUL does not cut: what a cursor is taken from.
bool whole_string(yyjson_val *v) {
  return yyjson_is_str(v) && std::strlen(yyjson_get_str(v)) == yyjson_get_len(v);
}

// Whether a page's "has_more" is a boolean (or absent), and a page that says more follow names
// a cursor to ask for them with: a non-empty string without a NUL. Another page is refused as
// a whole.
bool paging_usable(yyjson_val *root) {
  yyjson_val *more = yyjson_obj_get(root, "has_more");
  if (more && !yyjson_is_bool(more)) return false;
  if (!yyjson_is_true(more)) return true;
  yyjson_val *cursor = yyjson_obj_get(root, "cursor");
  return whole_string(cursor) && yyjson_get_len(cursor) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const uint8_t kNothing[1] = {0};
  if (!data) data = kNothing;  // null data is refused before anything happens
  kvdbx_fuzz::reset_client();

  // The decoder reads its copy up to the first NUL; so does the independent reading.
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(std::strlen(text.c_str()));
  kvdbx_fuzz::Parsed page(text.c_str());
  yyjson_val *root = yyjson_is_obj(page.root()) ? page.root() : nullptr;
  long expected = root ? expected_entries(root) : -1;
  if (expected >= 0 && !paging_usable(root)) expected = -1;

  int rc = kvdbx_fuzz_decode_list_json(data, size);
  FUZZ_CHECK(rc == 0 || rc == -1);
  if (rc != 0) {
    FUZZ_CHECK(expected < 0);
    FUZZ_CHECK(kvdbx_last_code() == KVDBX_PROTOCOL);
    FUZZ_CHECK(kvdbx_count() == 0);
    FUZZ_CHECK(std::strcmp(kvdbx_result_json(), "{\"items\":[]}") == 0);
    kvdbx_fuzz::reset_client();
    return 0;
  }
  FUZZ_CHECK(expected == kvdbx_count());
  FUZZ_CHECK(g_state.has_more == (yyjson_is_true(yyjson_obj_get(root, "has_more")) ? 1 : 0));
  FUZZ_CHECK((g_state.cursor != nullptr) == whole_string(yyjson_obj_get(root, "cursor")));
  FUZZ_CHECK(kvdbx_fuzz::check_items_document() == static_cast<size_t>(kvdbx_count()));
  kvdbx_fuzz::check_accessors();

  // Appending the same page doubles the table and the document.
  int first = kvdbx_count();
  FUZZ_CHECK(kvdbx_parse_list_result(&g_state, text.c_str(), 1) == 0);
  FUZZ_CHECK(kvdbx_count() == 2 * first);
  FUZZ_CHECK(kvdbx_fuzz::check_items_document() == static_cast<size_t>(kvdbx_count()));

  kvdbx_fuzz::reset_client();
  return 0;
}
