// Fuzz target: the handler table's stream-URL operation. The input is the request text (up to
// its first NUL). Fixtures answer the temporary-link request: a link for most paths, and for a
// few path prefixes a missing path, an expired or revoked token, a rate limit, a failing service,
// a reply without a link and a link too long for the operation's buffer. The same request is
// answered into reply buffers of several sizes, and the results must agree with one another and
// with the reply buffer rule.
#include "fuzz_support.h"
#include "kvrch.h"

namespace {

constexpr char kSettings[] =
    R"({"access_token":"sl.fuzz-token","refresh_token":"rt-fuzz","app_key":"ak-fuzz","Path":"/Music"})";

constexpr char kMetadata[] =
    R"({\".tag\":\"file\",\"name\":\"song.mp3\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAYa\",\"client_modified\":\"2023-01-05T10:00:00Z\",\"server_modified\":\"2023-01-05T10:00:01Z\",\"rev\":\"a1c10ce0dd78\",\"size\":4812339,\"path_lower\":\"/music/song.mp3\",\"path_display\":\"/Music/song.mp3\",\"is_downloadable\":true,\"content_hash\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"})";

std::string fixture_document() {
  std::string link_prefix = "https://uc2b1f6c1f3e2a.dl.dropboxusercontent.com/cd/0/get/";
  std::string long_link = link_prefix + std::string(5000, 'A') + "/file";
  std::string doc = "[";
  auto add = [&](const std::string &body_match, int status, const std::string &body) {
    if (doc.size() > 1) doc += ",";
    doc += R"({"match":"/2/files/get_temporary_link",)";
    if (!body_match.empty()) doc += R"("body_match":")" + body_match + R"(",)";
    doc += R"("status":)" + std::to_string(status) + R"(,"body":")" + body + R"("})";
  };
  add(R"(\"path\":\"/missing)", 409,
      R"({\"error_summary\":\"path/not_found/..\",\"error\":{\".tag\":\"path\",\"path\":{\".tag\":\"not_found\"}}})");
  add(R"(\"path\":\"/expired)", 401,
      R"({\"error_summary\":\"expired_access_token/\",\"error\":{\".tag\":\"expired_access_token\"}})");
  add(R"(\"path\":\"/busy)", 429,
      R"({\"error_summary\":\"too_many_requests/..\",\"error\":{\"reason\":{\".tag\":\"too_many_requests\"},\"retry_after\":300}})");
  add(R"(\"path\":\"/nolink)", 200, std::string(R"({\"metadata\":)") + kMetadata + "}");
  add(R"(\"path\":\"/huge)", 200,
      std::string(R"({\"metadata\":)") + kMetadata + R"(,\"link\":\")" + long_link + R"(\"})");
  add(R"(\"path\":\"/revoked)", 401,
      R"({\"error_summary\":\"invalid_access_token/\",\"error\":{\".tag\":\"invalid_access_token\"}})");
  add(R"(\"path\":\"/down)", 503, "Service Unavailable");
  add(R"(\"path\":\"/folder)", 409,
      R"({\"error_summary\":\"path/not_file/\",\"error\":{\".tag\":\"path\",\"path\":{\".tag\":\"not_file\"}}})");
  add("", 200,
      std::string(R"({\"metadata\":)") + kMetadata + R"(,\"link\":\")" + link_prefix +
          R"(AAHr3mJ0Yw7kq2w/file\"})");
  doc += R"(,{"match":"/oauth2/token","status":400,)"
         R"("body":"{\"error\":\"invalid_grant\",\"error_description\":\"refresh token is malformed\"}"}])";
  return doc;
}

bool is_handler_result(int32_t r) { return r == 0 || (r >= -9 && r <= -1 && r != -7); }

// One call into an exactly sized heap buffer (none for size 0 with null_out), filled with a
// pattern first so that an untouched buffer can be told apart.
int32_t call(const char *request, int32_t size, bool null_out) {
  constexpr char kPattern = 0x5a;
  size_t n = size > 0 ? static_cast<size_t>(size) : 1;
  char *out = static_cast<char *>(std::malloc(n));
  FUZZ_CHECK(out != nullptr);
  std::memset(out, kPattern, n);
  int32_t r = kvrch_get()->stream_url(nullptr, kSettings, request, null_out ? nullptr : out, size);
  FUZZ_CHECK(is_handler_result(r));
  bool touched = false;
  for (size_t i = 0; i < n; i++) touched = touched || out[i] != kPattern;
  if (null_out || size <= 0) FUZZ_CHECK(!touched);
  if (r == KVRCH_OK) {
    FUZZ_CHECK(!null_out && size > 0 && std::memchr(out, '\0', n) != nullptr);
    kvdbx_fuzz::Parsed reply(out);
    yyjson_val *url = yyjson_obj_get(reply.root(), "url");
    FUZZ_CHECK(yyjson_is_str(url) && yyjson_get_len(url) < 4096);
    yyjson_val *sz = yyjson_obj_get(reply.root(), "size");
    FUZZ_CHECK(!sz || (yyjson_is_int(sz) && yyjson_get_sint(sz) >= 0));
  } else if (r == KVRCH_E_BUFFER) {
    FUZZ_CHECK(!touched);
  } else if (touched) {
    // An error reply, whole and terminated.
    FUZZ_CHECK(std::memchr(out, '\0', n) != nullptr);
    kvdbx_fuzz::Parsed reply(out);
    FUZZ_CHECK(yyjson_is_obj(reply.root()) && yyjson_obj_size(reply.root()) <= 1);
    yyjson_val *msg = yyjson_obj_get(reply.root(), "error");
    FUZZ_CHECK(yyjson_obj_size(reply.root()) == 0 || yyjson_is_str(msg));
    if (msg) FUZZ_CHECK(!std::strstr(yyjson_get_str(msg), "sl."));
  }
  std::free(out);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvdbx_fuzz::reset_client();
  static const std::string fixtures = fixture_document();
  FUZZ_CHECK(kvdbx_fake_load(fixtures.c_str()) == 0);
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io));

  std::string request(reinterpret_cast<const char *>(data), size);
  request.resize(std::strlen(request.c_str()));

  int32_t big = call(request.c_str(), 8192, false);
  for (int32_t out_size : {0, 1, 18, 19, 40, 200}) {
    int32_t r = call(request.c_str(), out_size, false);
    // A smaller buffer changes only whether the reply fits.
    FUZZ_CHECK(r == big || (big == KVRCH_OK && r == KVRCH_E_BUFFER));
  }
  int32_t r = call(request.c_str(), 8192, true);
  FUZZ_CHECK(r == big || (big == KVRCH_OK && r == KVRCH_E_BUFFER));
  // A null request.
  FUZZ_CHECK(call(nullptr, 64, false) == KVRCH_E_BAD_INPUT);

  kvdbx_fuzz::reset_fixtures();
  kvdbx_fuzz::reset_client();
  return 0;
}
