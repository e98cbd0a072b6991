// The rules of kvdbx get that are not the download itself: where it writes and the limits of
// its transfer.
#ifndef KVDBX_TOOLS_CMD_GET_H
#define KVDBX_TOOLS_CMD_GET_H

#include <string>

#ifdef KVDBX_HAVE_CURL
#include "dl_download.h"
#endif

namespace kvdbx_cli {

struct options;

// Whether a name may become a file in the current directory that the user did not name with
// -o: not empty, not "." or "..", no '/', not beginning with '.' (a hidden file, such as the
// shell's start-up files) or '-' (standard output, or an option to the next command), valid
// UTF-8 without any character the output filter hides (control characters, bidirectional
// controls, ...).
bool plain_file_name(const std::string &name);

// Where get writes, and whether an existing file there may be replaced.
struct get_target {
  std::string path;      // "-" for standard output
  bool replace = false;  // true only for a file that -o names
  std::string problem;   // why there is no target ("" when there is one)
};

// -o's FILE ("-", "/dev/stdout" and "/dev/fd/1" are standard output), which may replace a file;
// else a new file in the current directory named after what the user asked for: the last
// segment of the requested path, or, for an "id:" reference that has no path after the id, the
// service's name for the entry. A name that is not a plain file name gives a problem that asks
// for -o. The service never chooses the name of a file the user asked for by its path.
get_target download_target(const options &opts, const std::string &requested,
                           const std::string &service_name);

#ifdef KVDBX_HAVE_CURL
// The transfer's limits: the connection within --timeout (and 10 s), no limit on the whole, and
// the stall limit of --stall, else of --timeout, else the download's default; the CA file; the
// progress bar when standard error is a terminal; Ctrl-C's flag.
DownloadOptions download_options(const options &opts);
// The library's code whose name and exit status a failed download is reported with.
int download_code(DownloadStatus status);
#endif

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_CMD_GET_H
