// Inflate benchmark: the time to inflate one gzip-compressed listing page of 2000 entries (the
// page generator's, compressed as a service compresses it: zlib's level 6), two ways:
// - libdeflate: the curl transport's inflater (kvdbx_curl_inflate::inflate_gzip), the whole
//   body at once, as the transport runs it (a decompressor and an output buffer per body);
// - zlib: a streaming inflate of the body in the 16 KiB pieces that libcurl receives it in, its
//   output handed to the transport's reply sink piece by piece: what libcurl's own decoding
//   does (and what the transport falls back to without libdeflate).
// Both must give the page back byte for byte. Run with scripts/bench.sh, or directly; Google
// Benchmark's flags apply (--benchmark_repetitions=5, ...).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvdbx_io_curl_inflate.h"
#include "page_gen.h"

namespace {

constexpr int kPerPage = 2000;
constexpr size_t kPiece = 16384;  // libcurl's largest write of received data

const std::string &page() {
  static const std::string p = kvdbx_bench::make_folder(kPerPage, kPerPage, 20270103u).pages[0];
  return p;
}

std::string gzip_level6(const std::string &text) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const std::string &compressed() {
  static const std::string c = gzip_level6(page());
  return c;
}

// libcurl's way: a streaming inflate fed piece by piece, each piece's output handed to the
// transport's reply sink as libcurl hands it over. Returns the text, or null.
char *zlib_streaming(const std::string &gz, size_t *size) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) return nullptr;
  kvdbx_curl_request::ReplySink sink;
  sink.limit = uint64_t{64} << 20;
  char piece[kPiece];
  int rc = Z_OK;
  bool ok = true;
  for (size_t at = 0; ok && at < gz.size() && rc != Z_STREAM_END;) {
    size_t n = gz.size() - at < kPiece ? gz.size() - at : kPiece;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data() + at));
    z.avail_in = static_cast<uInt>(n);
    at += n;
    do {
      z.next_out = reinterpret_cast<Bytef *>(piece);
      z.avail_out = sizeof piece;
      rc = inflate(&z, Z_NO_FLUSH);
      size_t got = sizeof piece - z.avail_out;
      ok = (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) &&
           kvdbx_curl_request::on_reply_bytes(piece, 1, got, &sink) == got;
    } while (ok && z.avail_out == 0);
  }
  inflateEnd(&z);
  if (!ok || rc != Z_STREAM_END) return nullptr;
  *size = sink.body.size();
  return sink.body.release();
}

void BM_InflatePage_libdeflate(benchmark::State &state) {
  const std::string &gz = compressed();
  for (auto _ : state) {
    kvdbx_curl_inflate::Block block;
    if (kvdbx_curl_inflate::inflate_gzip(gz.data(), gz.size(), uint64_t{64} << 20, block) !=
        kvdbx_curl_inflate::Inflated::kOk) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(block.data);
    std::free(block.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_InflatePage_libdeflate)->Unit(benchmark::kMicrosecond);

void BM_InflatePage_zlib(benchmark::State &state) {
  const std::string &gz = compressed();
  for (auto _ : state) {
    size_t size = 0;
    char *out = zlib_streaming(gz, &size);
    if (!out) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_InflatePage_zlib)->Unit(benchmark::kMicrosecond);

// Both ways give the page back whole, or the figures mean nothing.
bool same_page_both_ways() {
  const std::string &gz = compressed();
  kvdbx_curl_inflate::Block block;
  bool ok = kvdbx_curl_inflate::inflate_gzip(gz.data(), gz.size(), uint64_t{64} << 20, block) ==
                kvdbx_curl_inflate::Inflated::kOk &&
            std::string(block.data, block.size) == page();
  std::free(block.data);
  size_t size = 0;
  char *out = zlib_streaming(gz, &size);
  ok = ok && out && std::string(out, size) == page();
  std::free(out);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (!same_page_both_ways()) {
    std::fprintf(stderr, "inflate_bench: the page does not come back whole\n");
    return 1;
  }
  std::printf("one listing page of %d entries: %zu bytes, %zu gzip-compressed (zlib level 6)\n",
              kPerPage, page().size(), compressed().size());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
