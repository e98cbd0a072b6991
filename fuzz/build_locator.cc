// Fuzz target: kvdbx_fuzz_build_locator. The input is the id, a NUL, then the path; without a
// NUL the whole input is the id and the path is null, and an empty input gives two nulls.
#include "fuzz_support.h"

namespace {

void check_locator(const char *id, const char *path) {
  char *loc = kvdbx_fuzz_build_locator(id, path);
  FUZZ_CHECK(loc != nullptr);
  std::string want;
  if (id && *id)
    want = std::strncmp(id, "id:", 3) == 0 ? std::string(id) : "id:" + std::string(id);
  else if (path && *path)
    want = path;
  FUZZ_CHECK(want == loc);
  std::free(loc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts = kvdbx_fuzz::split_at_nul(data, size, 2);
  const char *id = size ? parts[0].c_str() : nullptr;
  const char *path = parts.size() > 1 ? parts[1].c_str() : nullptr;
  check_locator(id, path);
  check_locator(path, id);
  check_locator(nullptr, path);
  check_locator(id, nullptr);
  return 0;
}
