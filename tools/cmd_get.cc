// kvdbx get: a file's content, through its temporary link, into a file or onto standard output.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "cmd_get.h"
#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

std::optional<std::string> download_target(const options &opts, const std::string &name) {
  if (opts.output) return opts.output;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::nullopt;
  return name;
}

#ifdef KVDBX_HAVE_CURL
namespace {

// The library's code whose name and exit status a failed download is reported with.
int download_code(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::kOk: return KVDBX_OK;
    case DownloadStatus::kTransport:
    case DownloadStatus::kHttpStatus: return KVDBX_TRANSPORT;
    case DownloadStatus::kSizeMismatch: return KVDBX_PROTOCOL;
    case DownloadStatus::kLocalIo:
    case DownloadStatus::kInvalidArg: return KVDBX_INVALID_ARG;
    case DownloadStatus::kOom: return KVDBX_OOM;
    case DownloadStatus::kInterrupted: return KVDBX_CANCELLED;
  }
  return KVDBX_PROTOCOL;
}

}  // namespace

DownloadOptions download_options(const options &opts) {
  DownloadOptions how;
  if (opts.ca_file) how.ca_file = opts.ca_file->c_str();
  if (opts.timeout_ms > 0) {
    how.stall_timeout_ms = opts.timeout_ms;
    if (opts.timeout_ms < how.connect_timeout_ms) how.connect_timeout_ms = opts.timeout_ms;
  }
  if (opts.stall_ms > 0) how.stall_timeout_ms = opts.stall_ms;
  how.progress = isatty(STDERR_FILENO) != 0;
  how.abort_flag = interrupt_flag();
  return how;
}
#endif

int cmd_get(const options &opts, session &s) {
  const std::string path = request_path(opts.args.front());
  entry_info entry;
  if (int rc = s.stat(path, entry)) return request_failure(s, rc);
  if (entry.folder) {
    std::string message(1, '\'');
    message += opts.args.front();
    message += "' is a folder; get downloads files";
    return fail_with(KVDBX_BAD_REQUEST, message);
  }
  std::optional<std::string> target = download_target(opts, entry.name);
  if (!target) return fail_with(KVDBX_INVALID_ARG, "the entry has no usable name; give -o FILE");
  std::string link;
  if (int rc = s.link(entry.locator, link)) return request_failure(s, rc);
#ifdef KVDBX_HAVE_CURL
  DownloadResult got = download_to(link.c_str(), entry.size, target->c_str(), download_options(opts));
  std::fill(link.begin(), link.end(), '\0');  // the link opens the file to whoever holds it
  if (got.status == DownloadStatus::kOk) return kExitOk;
  if (got.status == DownloadStatus::kInterrupted || interrupted()) return kExitInterrupted;
  // A hint where the class says what to do: no connection, or a server error; a refused link
  // (404, 410) says itself that it expired.
  failure_info context;
  context.http_status = static_cast<int>(got.http_status);
  const bool hinted = got.status == DownloadStatus::kTransport ||
                      (got.status == DownloadStatus::kHttpStatus && got.http_status >= 500);
  return fail_with(download_code(got.status), got.message, hinted ? &context : nullptr);
#else
  std::fill(link.begin(), link.end(), '\0');
  return fail_with(KVDBX_BAD_CONFIG, "this kvdbx was built without libcurl, which downloads need");
#endif
}

}  // namespace kvdbx_cli
