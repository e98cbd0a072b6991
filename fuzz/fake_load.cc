// Fuzz target: the fixture loader. The input is a fixture document, optionally followed by a NUL,
// a request URL, a NUL and a request body. The loaded fixtures then answer a few requests through
// kvdbx_io_fake's callbacks (the input's own request among them) and a short listing through the
// library; every reply is handed back through the transport's free.
#include "fuzz_support.h"

namespace {

constexpr char kListUrl[] =
    "https://api.dropboxapi.com/2/files/list_folder?authorization=Bearer%20sl.fuzz";
constexpr char kContinueUrl[] =
    "https://api.dropboxapi.com/2/files/list_folder/continue?authorization=Bearer%20sl.fuzz";

// One exchange through a callback; the reply and error texts are given back.
void exchange(const kelvaron_io &io, const char *url, const char *body, bool get) {
  char *response = reinterpret_cast<char *>(1);
  char *error = reinterpret_cast<char *>(1);
  int64_t status = -12345;
  int rc = get ? io.get(io.ctx, url, &response, &status, &error)
               : io.post(io.ctx, url, body, "application/json", &response, &status, &error);
  FUZZ_CHECK(rc == 0 || rc == -1);
  if (rc == 0) {
    FUZZ_CHECK(response != nullptr && error == nullptr);
  } else {
    FUZZ_CHECK(response == nullptr);
    if (error) {
      FUZZ_CHECK(status == 0);
      FUZZ_CHECK(std::strcmp(error, "fake: no fixture matched") == 0);
    }
  }
  io.free(io.ctx, response);
  io.free(io.ctx, error);

  // Without an error out-variable.
  response = reinterpret_cast<char *>(1);
  rc = get ? io.get(io.ctx, url, &response, &status, nullptr)
           : io.post(io.ctx, url, body, "application/json", &response, &status, nullptr);
  FUZZ_CHECK((rc == 0) == (response != nullptr));
  io.free(io.ctx, response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvdbx_fuzz::reset_client();
  std::vector<std::string> parts = kvdbx_fuzz::split_at_nul(data, size, 3);
  int rc = kvdbx_fake_load(parts[0].c_str());
  FUZZ_CHECK(rc == 0 || rc == -1);

  kelvaron_io io;
  FUZZ_CHECK(kvdbx_io_fake(&io) == &io);
  exchange(io, kListUrl, "{\"path\":\"\",\"limit\":2000}", false);
  exchange(io, kContinueUrl, "{\"cursor\":\"AAE-c1\"}", false);
  exchange(io, kTokenUrl, nullptr, false);
  exchange(io, kTokenUrl, "", false);
  exchange(io, kListUrl, nullptr, true);
  if (parts.size() > 1) {
    const char *body = parts.size() > 2 ? parts[2].c_str() : nullptr;
    exchange(io, parts[1].c_str(), body, false);
    exchange(io, parts[1].c_str(), nullptr, true);
  }

  // A short listing over the fixtures, as a host would run it.
  kvdbx_set_io(&io);
  kvdbx_set_token("sl.fuzz");
  kvdbx_set_refresh("refresh-token", "app-key");
  int st = kvdbx_list("/Music");
  FUZZ_CHECK(kvdbx_fuzz::is_flat_result(st));
  for (int page = 0; st == 0 && page < 8; page++) {
    int next = kvdbx_list_next();
    FUZZ_CHECK(next == 1 || kvdbx_fuzz::is_flat_result(next));
    if (next <= 0) break;
  }
  kvdbx_fuzz::check_items_document();
  kvdbx_fuzz::check_accessors();

  kvdbx_fuzz::reset_fixtures();
  kvdbx_fuzz::reset_client();
  return 0;
}
