// The texts of a download's failures; see dl_failure.h.
#include "dl_failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "dl_output_file.h"
#include "kvdbx_curl_policy.h"
#include "dl_transfer.h"

namespace kvdbx_cli {

// Text that does not fit the buffer is cut at its end, never overrun, so a message with a very
// long path can lose the system's reason behind it.
std::string format(const char *fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// The result's http_status and bytes stay 0 here; download() fills them in once a transfer has
// run.
DownloadResult failure(DownloadStatus status, std::string message) {
  DownloadResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

const char *curl_failure_text(CURLcode code) {
  // The connection's end before the announced length: the transport never sees it, as its
  // replies are whole or refused.
  if (code == CURLE_PARTIAL_FILE) return "the connection closed before the whole file arrived";
  const kvdbx_curl_policy::failure_text *f = kvdbx_curl_policy::find_failure(code);
  return f ? f->text : nullptr;
}

// The order of the checks decides the class. The stop reason goes first, since a callback that
// stops a transfer leaves libcurl with only a general code for it. The class also steers
// download(): it resumes only a kTransport result whose stop is none, so a stall is kTransport too
// but is not retried.
DownloadResult outcome(CURLcode code, const transfer &t, long stall_ms) {
  switch (t.stop) {
    case stop_reason::none: break;
    case stop_reason::abort: return failure(DownloadStatus::kInterrupted, "interrupted");
    case stop_reason::stall:
      return failure(DownloadStatus::kTransport,
                     format("download failed: no data arrived for %ld ms", stall_ms));
    case stop_reason::status: break;  // below, with the status
    case stop_reason::announced:
      return failure(DownloadStatus::kSizeMismatch,
                     format("size mismatch: the server announced %lld bytes, the file has %lld",
                            static_cast<long long>(t.announced),
                            static_cast<long long>(t.expected)));
    case stop_reason::too_long:
      return failure(DownloadStatus::kSizeMismatch,
                     format("size mismatch: more than the file's %lld bytes arrived",
                            static_cast<long long>(t.expected)));
    // The error number comes from the transfer, as errno may have changed since the write failed.
    case stop_reason::write:
      return failure(DownloadStatus::kLocalIo,
                     format("cannot write %s: %s", t.out->name().c_str(),
                            std::strerror(t.write_error)));
  }
  // A stop over the status is let in whatever the code is, because stopping makes the code an
  // error as well.
  if (code == CURLE_OK || t.stop == stop_reason::status) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      DownloadResult r = failure(
          DownloadStatus::kHttpStatus,
          format("download refused: HTTP status %ld%s", status,
                 status == 404 || status == 410 ? " (the link expired or the file is gone)" : ""));
      r.http_status = status;
      return r;
    }
  }
  if (code == CURLE_OUT_OF_MEMORY) return failure(DownloadStatus::kOom, "out of memory");
  if (code != CURLE_OK) {
    const char *fixed = curl_failure_text(code);
    // curl_easy_strerror gives a static description of the code, never request data.
    std::string text = format("download failed: %s", fixed ? fixed : curl_easy_strerror(code));
    // The count includes bytes held from earlier tries, since a resumed transfer starts its count
    // at them.
    if (t.bytes > 0) {
      text += format(" (%llu bytes received)", static_cast<unsigned long long>(t.bytes));
    }
    return failure(DownloadStatus::kTransport, std::move(text));
  }
  // This also covers an unknown size (-1), for which the comparison below is skipped.
  if (!framed(t)) {
    return failure(DownloadStatus::kSizeMismatch,
                   format("download incomplete: the server gave neither the length nor a chunked "
                          "end of the file, and a cut connection looks the same (%llu bytes "
                          "arrived)",
                          static_cast<unsigned long long>(t.bytes)));
  }
  // The sign is tested before the cast, which would turn -1 into a huge count. After a resume at
  // 600 of 1000 bytes, 400 more make t.bytes 1000, which matches.
  if (t.expected >= 0 && t.bytes != static_cast<uint64_t>(t.expected)) {
    return failure(DownloadStatus::kSizeMismatch,
                   format("size mismatch: %llu bytes arrived, the file has %lld",
                          static_cast<unsigned long long>(t.bytes),
                          static_cast<long long>(t.expected)));
  }
  return {};
}

}  // namespace kvdbx_cli
