// Downloads for the command-line host: the content of a file, fetched from its temporary link
// (an HTTPS URL that the service hands out) with libcurl, into a file or onto standard output.
//
// The parts: the output file (dl_output_file), the progress bar (dl_progress), the transfer's
// callbacks and poll loop (dl_transfer), the libcurl handles (dl_curl_handles) and the failure
// texts (dl_failure); this unit puts them together.
//
// The rules are those of the library's curl transport (src/io_curl/kvdbx_io_curl.cc):
// - certificate and host-name verification are always on; only HTTPS is spoken; redirects are
//   never followed (the service's temporary links answer directly);
// - the connect time-out is 10 s unless set; the body itself has no overall time limit unless
//   one is set, but a transfer during which no byte arrives for stall_timeout_ms fails;
// - error texts are fixed texts (plus, for local files, the path given and the system's reason),
//   never the URL: a temporary link is a capability and must not end up in logs.
//
// What a download guarantees on top:
// - a reply whose HTTP status is not 2xx fails, and its body is not written anywhere;
// - when the size is known, the bytes received must match it exactly (a longer body fails as
//   soon as it passes the size, an announced Content-Length that differs fails before the first
//   byte is written);
// - a file is written to a temporary file ".NAME.XXXXXX" in the directory of the final name,
//   synced and renamed over the final name only once everything above holds; on any failure the
//   temporary file is removed, so that a partial file never appears under the final name. An
//   existing regular file is replaced (its permission bits are kept) unless replace_existing is
//   false; a directory or a symbolic link is never replaced, and a character device or FIFO
//   (such as /dev/null) is written in place, as standard output is;
// - a body whose length neither its Content-Length nor its chunked framing fixes (a reply that
//   ends when the connection closes, over HTTP/1) is never taken as whole, since a cut
//   connection looks the same;
// - "-" writes to standard output, straight as the bytes arrive; on a failure the bytes already
//   written stay written (the result says how many);
// - abort_flag is read in libcurl's progress and write callbacks and after every wait for the
//   socket (at most 100 ms; a signal ends a wait at once), so that a signal handler that sets it
//   (Ctrl-C) ends the transfer at once, also while no byte arrives. The caller installs that
//   handler: a process killed by the signal's default action leaves its temporary file behind.
//
// Nothing here throws: every failure, out-of-memory included, is a DownloadResult.
#ifndef KVDBX_TOOLS_DL_DOWNLOAD_H
#define KVDBX_TOOLS_DL_DOWNLOAD_H

#include <csignal>
#include <cstdint>
#include <string>

namespace kvdbx_cli {

struct DownloadOptions {
  const char *ca_file = nullptr;    // PEM bundle of trusted CAs; null or "": the system's store
  long connect_timeout_ms = 10000;  // 0 or less: 10000, as the curl transport
  long total_timeout_ms = 0;        // 0 or less: no limit on the whole transfer
  long stall_timeout_ms = 60000;    // 0 or less: 60000; fail when no byte arrives for this long
  bool progress = false;            // draw a progress bar on standard error (set it when stderr
                                    // is a terminal); it is cleared when the download ends
  const volatile std::sig_atomic_t *abort_flag = nullptr;  // non-zero: stop (Ctrl-C)
  // The service's content hash of the file (64 lower-case hex digits), or null: the bytes
  // received must have it, else nothing is written under the final name (dl_verify).
  const char *content_hash = nullptr;
  // The file's modification time to give the written file, in seconds since the epoch; -1
  // leaves the time of writing. Standard output and devices are not touched.
  int64_t modified_s = -1;
  // How many times a transfer that dropped after some bytes is resumed from the bytes already
  // received, with a Range request (each resume must have brought more bytes than the last).
  int resumes = 0;
  bool replace_existing = true;     // false: fail when anything exists under the name, before
                                    // the transfer and again, atomically, at the commit
};

// The class of a failure; kOk is 0, every other value is non-zero.
enum class DownloadStatus : int {
  kOk = 0,
  kTransport,     // no exchange, a dropped connection, a time-out, a failed verification
  kHttpStatus,    // the reply's status is not 2xx (http_status says which)
  kSizeMismatch,  // the body is longer or shorter than expected_size
  kHashMismatch,  // the bytes do not have the service's content hash
  kLocalIo,       // the output could not be created, written, synced or renamed
  kInterrupted,   // abort_flag was set
  kInvalidArg,    // no URL or no output path
  kOom,           // out of memory
};

struct DownloadResult {
  DownloadStatus status = DownloadStatus::kOk;
  long http_status = 0;  // the reply's status, 0 when none arrived
  uint64_t bytes = 0;    // bytes of the body received (and written)
  std::string message;   // "" on success, else one line without the URL, for "kvdbx: MESSAGE"
};

// Fetches url (an https:// URL) into out_path: "-" for standard output, else a file name.
// expected_size: the size the service gave for the file, or -1 when it is not known.
DownloadResult download_to(const char *url, int64_t expected_size, const char *out_path,
                           const DownloadOptions &options) noexcept;

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_DL_DOWNLOAD_H
