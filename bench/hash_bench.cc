// Hashing benchmark: SHA-256 and the content hash, in MB/s (10^6 bytes a second), with each
// SHA-256 implementation the machine runs; an implementation it lacks is reported as skipped.
//
//   kvdbx_hash_bench [Google Benchmark options, e.g. --benchmark_filter=ContentHash]
//
// The content hash is fed in pieces of 16 KiB, the size libcurl hands a download's bytes over
// in. For comparison on the same machine: `openssl speed -evp sha256 -bytes 16384`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_sha256.h"

namespace {

constexpr size_t kPiece = 16 * 1024;

const std::vector<uint8_t> &content(size_t size) {
  static std::vector<uint8_t> bytes;
  if (bytes.size() < size) {
    bytes.resize(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 167 + (i >> 9));
  }
  return bytes;
}

// Selects the implementation the benchmark's first argument names; false (and the run marked
// skipped) when the machine lacks it.
bool use_impl(benchmark::State &state) {
  const auto impl = static_cast<kvdbx_sha256_impl>(state.range(0));
  state.SetLabel(kvdbx_sha256_impl_name(impl));
  if (kvdbx_sha256_use_impl(impl)) return true;
  state.SkipWithError("not available on this machine");
  return false;
}

void report_rate(benchmark::State &state, size_t bytes_per_iteration) {
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(bytes_per_iteration) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}

// One message of range(1) bytes, in one call.
void BM_Sha256(benchmark::State &state) {
  if (!use_impl(state)) return;
  const auto size = static_cast<size_t>(state.range(1));
  const uint8_t *data = content(size).data();
  uint8_t digest[kSha256DigestSize];
  for (auto _ : state) {
    kvdbx_sha256_digest(data, size, digest);
    benchmark::DoNotOptimize(digest);
  }
  report_rate(state, size);
}

// The content hash of range(1) bytes, fed as a download feeds it.
void BM_ContentHash(benchmark::State &state) {
  if (!use_impl(state)) return;
  const auto size = static_cast<size_t>(state.range(1));
  const uint8_t *data = content(size).data();
  char hex[65];
  for (auto _ : state) {
    kvdbx_content_hasher *h = kvdbx_content_hasher_new();
    if (h == nullptr) {
      state.SkipWithError("out of memory");
      return;
    }
    for (size_t at = 0; at < size; at += kPiece) {
      kvdbx_content_hasher_update(h, data + at, size - at < kPiece ? size - at : kPiece);
    }
    kvdbx_content_hasher_final(h, hex);
    kvdbx_content_hasher_free(h);
    benchmark::DoNotOptimize(hex);
  }
  report_rate(state, size);
}

void each_impl(benchmark::internal::Benchmark *b, std::initializer_list<int64_t> sizes) {
  b->ArgNames({"impl", "bytes"});
  for (kvdbx_sha256_impl impl : kSha256Impls) {
    for (int64_t size : sizes) b->Args({static_cast<int64_t>(impl), size});
  }
}

BENCHMARK(BM_Sha256)->Apply([](benchmark::internal::Benchmark *b) {
  each_impl(b, {64, 1024, 16 * 1024, 4 * 1024 * 1024});
});
BENCHMARK(BM_ContentHash)->Apply([](benchmark::internal::Benchmark *b) {
  each_impl(b, {64 * 1024 * 1024});
})->Unit(benchmark::kMillisecond);

// Google Benchmark's table, then the rates alone in plain MB/s (its table writes 2.2k/s).
class RateSummary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      const auto rate = run.counters.find("MB/s");
      if (run.error_occurred || rate == run.counters.end()) continue;
      rates_.push_back(run.benchmark_name() + " (" + run.report_label + ")");
      values_.push_back(rate->second.value);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    int width = 0;
    for (const std::string &name : rates_) width = std::max(width, static_cast<int>(name.size()));
    std::printf("\n%-*s %10s\n", width, "", "MB/s");
    for (size_t i = 0; i < rates_.size(); i++) {
      std::printf("%-*s %10.0f\n", width, rates_[i].c_str(), values_[i]);
    }
  }

 private:
  std::vector<std::string> rates_;
  std::vector<double> values_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateSummary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  return 0;
}
