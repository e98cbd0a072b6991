// Downloads for the command-line host: the parts put together; the rules are described in
// dl_download.h.
#include "dl_download.h"

#include <chrono>

#include "dl_curl_handles.h"
#include "dl_failure.h"
#include "dl_output_file.h"
#include "dl_progress.h"
#include "dl_transfer.h"
#include "dl_verify.h"

namespace kvdbx_cli {

namespace {

constexpr long kDefaultStallTimeoutMs = 60000;

DownloadResult download(const char *url, int64_t expected_size, const char *out_path,
                        const DownloadOptions &options) {
  if (!url || !*url) return failure(DownloadStatus::kInvalidArg, "no link to download from");
  if (!out_path || !*out_path) return failure(DownloadStatus::kInvalidArg, "no output file");
  if (options.abort_flag && __atomic_load_n(options.abort_flag, __ATOMIC_RELAXED)) {
    return failure(DownloadStatus::kInterrupted, "interrupted");
  }
  // The output first: a file that cannot be written fails before anything is fetched.
  output_file out;
  DownloadResult r = out.open(out_path, options.replace_existing);
  if (r.status != DownloadStatus::kOk) return r;

  curl_global global;
  if (!global.ok()) return failure(DownloadStatus::kTransport, "libcurl could not be initialised");
  content_check hash(options.content_hash);
  if (hash.failed()) return failure(DownloadStatus::kOom, "out of memory");
  long stall_ms =
      options.stall_timeout_ms > 0 ? options.stall_timeout_ms : kDefaultStallTimeoutMs;
  progress_bar bar(options.progress);
  uint64_t held = 0;  // bytes written by the transfers before
  int resumes_left = options.resumes > 0 ? options.resumes : 0;
  while (true) {
    easy_handle easy;
    if (!easy.get()) return failure(DownloadStatus::kOom, "out of memory");
    stall_watch stall(std::chrono::milliseconds(stall_ms), stall_watch::clock::now());
    transfer t;
    t.easy = easy.get();
    t.out = &out;
    t.expected = expected_size >= 0 ? expected_size : -1;
    t.abort_flag = options.abort_flag;
    t.stall = &stall;
    t.bar = &bar;
    t.check = hash.wanted() ? &hash : nullptr;
    t.resumed_from = held;
    t.bytes = held;
    if (!configure(easy.get(), url, options, t)) {
      return failure(DownloadStatus::kTransport, "libcurl refused the download's options");
    }
    CURLcode code = perform(easy.get(), t);
    r = outcome(code, t, stall_ms);
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &r.http_status);
    r.bytes = t.bytes;
    // A dropped transfer goes on from the bytes it brought, as long as each try brings more:
    // the link stays valid, and the bytes held are the file's first ones.
    if (r.status == DownloadStatus::kTransport && t.stop == stop_reason::none &&
        t.expected >= 0 && t.bytes > held && t.bytes < static_cast<uint64_t>(t.expected) &&
        resumes_left > 0 &&
        !(options.abort_flag && __atomic_load_n(options.abort_flag, __ATOMIC_RELAXED))) {
      --resumes_left;
      held = t.bytes;
      continue;
    }
    break;
  }
  bar.clear();
  if (r.status != DownloadStatus::kOk) return r;  // out removes its temporary file
  DownloadResult verdict = hash.verdict();
  if (verdict.status != DownloadStatus::kOk) {
    verdict.http_status = r.http_status;
    verdict.bytes = r.bytes;
    if (!out.file_path().empty()) verdict.message += "; " + out.name() + " was not written";
    return verdict;
  }
  DownloadResult committed = out.commit();
  if (committed.status != DownloadStatus::kOk) {
    committed.http_status = r.http_status;
    committed.bytes = r.bytes;
    return committed;
  }
  if (options.modified_s >= 0 && !out.file_path().empty())
    (void)set_modified_time(out.file_path(), options.modified_s);
  return r;
}

}  // namespace

DownloadResult download_to(const char *url, int64_t expected_size, const char *out_path,
                           const DownloadOptions &options) noexcept {
  try {
    return download(url, expected_size, out_path, options);
  } catch (...) {  // std::bad_alloc from a message or a path; the output is cleaned up
    DownloadResult r;
    r.status = DownloadStatus::kOom;
    r.message = "out of memory";  // fits the string's own buffer: no allocation
    return r;
  }
}

}  // namespace kvdbx_cli
