// Fuzz target: the curl transport's inflater (src/io_curl/kvdbx_io_curl_inflate.h), which reads
// reply bodies straight from the network. Where libdeflate is missing the transport leaves decoding
// to libcurl, there is nothing of ours to run, and the target takes its inputs without looking
// at them.
//
// Input: one byte that sets the cap (1 << (byte % 21) bytes: 1 B to 1 MiB, so that each input
// stays quick), then the body, also read as header lines (split at '\n').
//
// Checked: a body that inflates gives at most the cap, NUL-terminated, and gives the same bytes
// under a cap of exactly its size, and is too large under one byte less; a body that does not
// leaves no block behind; decode_body agrees with inflate_gzip on the same body and cap; the
// header callback takes every line whole.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

#if defined(KVDBX_INFLATE_LIBDEFLATE)

#include "kvdbx_io_curl_inflate.h"
#include "kvdbx_io_curl_request.h"

namespace {

namespace inflate = kvdbx_curl_inflate;
namespace req = kvdbx_curl_request;
using inflate::Decoded;
using inflate::Inflated;

Inflated inflated(const std::string &body, uint64_t cap, std::string *out) {
  inflate::Block block;
  Inflated r = inflate::inflate_gzip(body.data(), body.size(), cap, block);
  if (r != Inflated::kOk) {
    FUZZ_CHECK(block.data == nullptr && block.size == 0);
    return r;
  }
  FUZZ_CHECK(block.data != nullptr);
  FUZZ_CHECK(block.size <= cap);
  FUZZ_CHECK(block.capacity > block.size);
  FUZZ_CHECK(block.data[block.size] == '\0');
  if (out) out->assign(block.data, block.size);
  std::free(block.data);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint64_t cap = uint64_t{1} << (data[0] % 21);
  const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);

  std::string text;
  Inflated r = inflated(body, cap, &text);
  if (r == Inflated::kOk) {
    std::string again;
    FUZZ_CHECK(inflated(body, text.size(), &again) == Inflated::kOk && again == text);
    if (!text.empty()) FUZZ_CHECK(inflated(body, text.size() - 1, nullptr) == Inflated::kTooLarge);
  }

  req::ReplySink sink;
  sink.limit = cap;
  sink.encoding = req::BodyEncoding::kGzip;
  FUZZ_CHECK(sink.body.append(body));
  Decoded decoded = inflate::decode_body(sink);
  switch (r) {
    case Inflated::kOk: {
      bool nul = text.find('\0') != std::string::npos;
      FUZZ_CHECK(decoded == (nul ? Decoded::kHoldsNul : Decoded::kOk));
      FUZZ_CHECK(sink.holds_nul == nul);
      if (!nul) FUZZ_CHECK(std::string(sink.body.data(), sink.body.size()) == text);
      break;
    }
    case Inflated::kTooLarge: FUZZ_CHECK(decoded == Decoded::kTooLarge && sink.too_large); break;
    case Inflated::kCorrupt: FUZZ_CHECK(decoded == Decoded::kBadEncoding); break;
    case Inflated::kOom: FUZZ_CHECK(decoded == Decoded::kOom); break;
  }

  req::ReplySink headers;
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('\n', at);
    end = end == std::string::npos ? body.size() : end + 1;
    std::string line = body.substr(at, end - at);
    FUZZ_CHECK(inflate::on_reply_header(line.data(), 1, line.size(), &headers) == line.size());
    at = end;
  }
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }

#endif
