// The rules of kvdbx get that are not the download itself: where it writes and the limits of
// its transfer.
#ifndef KVDBX_TOOLS_CMD_GET_H
#define KVDBX_TOOLS_CMD_GET_H

#include <optional>
#include <string>

#ifdef KVDBX_HAVE_CURL
#include "dl_download.h"
#endif

namespace kvdbx_cli {

struct options;

// Where get writes: -o's FILE, else the entry's name in the current directory; nullopt for a
// name that would not stay there (none, ".", "..", one with a '/'), which needs -o.
std::optional<std::string> download_target(const options &opts, const std::string &name);

#ifdef KVDBX_HAVE_CURL
// The transfer's limits: the connection within --timeout (and 10 s), no limit on the whole, and
// the stall limit of --stall, else of --timeout, else the download's default; the CA file; the
// progress bar when standard error is a terminal; Ctrl-C's flag.
DownloadOptions download_options(const options &opts);
#endif

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_CMD_GET_H
