// kvdbx get: a file's content, through its temporary link, into a file or onto standard output.
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "cmd_get.h"
#ifdef KVDBX_HAVE_CURL
#include "dl_service.h"
#endif
#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_entry.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_wipe.h"

namespace kvdbx_cli {

bool plain_file_name(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.front() != '.' && name.front() != '-' && valid_utf8(name) && printable(name) == name;
}

bool named_by_service(const options &opts, const std::string &requested) {
  // An "id:" reference names no file, unless a path follows the id ("id:abc/sub/file.txt").
  const bool by_id = requested.compare(0, 3, "id:") == 0 &&
                     requested.find('/') == std::string::npos;
  return by_id || (opts.link && (requested.empty() || requested == "/"));
}

get_target download_target(const options &opts, const std::string &requested,
                           const std::string &service_name) {
  get_target t;
  if (opts.output) {
    const std::string &o = *opts.output;
    t.path = o == "/dev/stdout" || o == "/dev/fd/1" ? "-" : o;
    t.replace = true;
    return t;
  }
  const bool by_id = named_by_service(opts, requested);
  const std::string name = by_id ? service_name : last_segment(requested);
  if (!plain_file_name(name)) {
    t.problem = "'" + name + "' is not a plain file name for a new file here" +
                (by_id ? " (the service's name for the entry)" : "") + "; give -o FILE";
    return t;
  }
  t.path = name;
  return t;
}

#ifdef KVDBX_HAVE_CURL
int download_code(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::kOk: return KVDBX_OK;
    case DownloadStatus::kTransport:
    case DownloadStatus::kHttpStatus: return KVDBX_TRANSPORT;
    case DownloadStatus::kSizeMismatch:
    case DownloadStatus::kHashMismatch: return KVDBX_PROTOCOL;
    case DownloadStatus::kLocalIo:
    case DownloadStatus::kInvalidArg: return KVDBX_INVALID_ARG;
    case DownloadStatus::kOom: return KVDBX_OOM;
    case DownloadStatus::kInterrupted: return KVDBX_CANCELLED;
  }
  return KVDBX_PROTOCOL;
}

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
  // A dropped transfer is resumed as often as a failed request is sent again.
  how.resumes = opts.retries;
  return how;
}
#endif

#ifdef KVDBX_HAVE_CURL
namespace {

// One request through the library: the file's name comes from the path asked for, so that only
// a path that names no file (named_by_service) needs its metadata first.
int get_in_one_request(const options &opts, session &s, const std::string &path) {
  std::string service_name;
  if (named_by_service(opts, path) && !opts.output) {
    entry_info entry;
    if (int rc = s.stat(path, entry)) return request_failure(s, rc);
    service_name = entry.name;
  }
  const get_target target = download_target(opts, path, service_name);
  if (!target.problem.empty()) return fail_with(KVDBX_INVALID_ARG, target.problem);
  service_get g;
  g.path = path;
  g.requested = opts.args.front();
  g.out_path = target.path;
  g.replace = target.replace;
  g.resume = opts.resume;
  return get_through_library(s, g, download_options(opts));
}

}  // namespace
#endif

int cmd_get(const options &opts, session &s) {
#ifdef KVDBX_HAVE_CURL
  if (opts.recursive) return cmd_get_tree(opts, s);
#else
  if (opts.recursive)
    return fail_with(KVDBX_BAD_CONFIG, "this kvdbx was built without libcurl, which downloads need");
#endif
  const std::string path = request_path(opts.args.front());
#ifdef KVDBX_HAVE_CURL
  if (s.downloads()) return get_in_one_request(opts, s, path);
#endif
  // Fixtures carry no downloads: the file's metadata, its temporary link, and a GET of that.
  entry_info entry;
  if (int rc = s.stat(path, entry)) return request_failure(s, rc);
  if (entry.folder) {
    std::string message(1, '\'');
    message += opts.args.front();
    message += "' is a folder; get downloads files";
    return fail_with(KVDBX_BAD_REQUEST, message);
  }
  if (!entry.downloadable) {
    // Appended in place: GCC 12 at -O3 misreads the literal-plus-temporary form (-Wrestrict).
    std::string message(1, '\'');
    message += opts.args.front();
    message += "' cannot be downloaded: the service keeps it in a form of its own (such as a "
               "Paper doc) and offers no content for it";
    return fail_with(KVDBX_UNSUPPORTED, message);
  }
  const get_target target = download_target(opts, path, entry.name);
  if (!target.problem.empty()) return fail_with(KVDBX_INVALID_ARG, target.problem);
  std::string link;
  if (int rc = s.link(entry.locator, link)) return request_failure(s, rc);
#ifdef KVDBX_HAVE_CURL
  DownloadOptions how = download_options(opts);
  how.replace_existing = target.replace;
  // The bytes must be the service's, and the file gets the time the service keeps for it.
  if (!entry.content_hash.empty()) how.content_hash = entry.content_hash.c_str();
  if (std::optional<std::time_t> t = service_time_seconds(entry.client_modified))
    how.modified_s = static_cast<int64_t>(*t);
  DownloadResult got = download_to(link.c_str(), entry.size, target.path.c_str(), how);
  wipe(link);  // the link opens the file to whoever holds it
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
  wipe(link);
  return fail_with(KVDBX_BAD_CONFIG, "this kvdbx was built without libcurl, which downloads need");
#endif
}

}  // namespace kvdbx_cli
