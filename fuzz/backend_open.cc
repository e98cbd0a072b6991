// Fuzz target: the settings loader through the backend table's open. The input is the settings
// text (read up to its first NUL, as a host's text would be). After a successful open, a listing
// runs over fixtures whose first reply rejects the token as expired, so that the loaded access
// token goes into the request URL and the loaded refresh token and application key into the
// refresh request.
#include "fuzz_support.h"
#include "kvdbx_backend.h"

namespace {

constexpr char kFixtures[] = R"([
  {"match":"authorization=Bearer%20sl.renewed","status":200,
   "body":"{\"entries\":[{\".tag\":\"file\",\"name\":\"a.txt\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAXw\",\"path_lower\":\"/a.txt\",\"path_display\":\"/a.txt\",\"size\":3}],\"cursor\":\"c1\",\"has_more\":false}"},
  {"match":"/2/files/list_folder","status":401,
   "body":"{\"error_summary\":\"expired_access_token/..\",\"error\":{\".tag\":\"expired_access_token\"}}"},
  {"match":"/oauth2/token","status":200,
   "body":"{\"access_token\":\"sl.renewed\",\"token_type\":\"bearer\",\"expires_in\":14400}"}
])";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvdbx_fuzz::reset_client();
  std::string settings(reinterpret_cast<const char *>(data), size);
  settings.resize(std::strlen(settings.c_str()));
  const kvdbx_backend_table *be = kvdbx_backend();

  int32_t rc = be->open(nullptr, settings.c_str());
  FUZZ_CHECK(rc == KVDBX_BE_OK || rc == KVDBX_BE_BAD_SETTINGS);
  if (rc != KVDBX_BE_OK) {
    FUZZ_CHECK(kvdbx_last_code() == KVDBX_BAD_CONFIG);
    kvdbx_fuzz::reset_client();
    return 0;
  }
  kvdbx_fuzz::Parsed doc(settings.c_str());
  FUZZ_CHECK(yyjson_is_obj(doc.root()));
  yyjson_val *token = yyjson_obj_get(doc.root(), "access_token");
  FUZZ_CHECK(yyjson_is_str(token) && g_state.access_token &&
             std::strcmp(g_state.access_token, yyjson_get_str(token)) == 0 &&
             *g_state.access_token);
  // The whole token, never the part before a NUL.
  FUZZ_CHECK(std::strlen(g_state.access_token) == yyjson_get_len(token));

  static const bool loaded = kvdbx_fake_load(kFixtures) == 0;
  FUZZ_CHECK(loaded);
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io));
  kvdbx_backend_entry records[4];
  kvdbx_backend_list_req req{};
  req.entry_array = records;
  req.capacity = 4;
  int32_t st = be->list(nullptr, "/", &req);
  FUZZ_CHECK(st == KVDBX_BE_OK || st == KVDBX_BE_AUTH || st == KVDBX_BE_FAILED);
  FUZZ_CHECK(req.count_out <= 1);
  be->close(nullptr);

  // The empty document clears every stored setting again.
  FUZZ_CHECK(be->open(nullptr, "{}") == KVDBX_BE_BAD_SETTINGS);
  kvdbx_fuzz::reset_client();
  return 0;
}
