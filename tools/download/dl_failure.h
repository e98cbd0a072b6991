// The texts of a download's failures: never the link (a temporary link is a capability and must
// not end up in logs), only fixed texts, sizes, the local file's name and the system's reason.
#ifndef KVDBX_TOOLS_DL_FAILURE_H
#define KVDBX_TOOLS_DL_FAILURE_H

#include <curl/curl.h>

#include <string>

#include "dl_download.h"

namespace kvdbx_cli {

struct transfer;

// A printf-style text of at most 511 bytes.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A result of that class and message.
DownloadResult failure(DownloadStatus status, std::string message);

// The fixed text of a libcurl failure (the transport's, from the one table of them), or null for
// a code without one. libcurl's error buffer is not used: its texts can name the host and the URL.
const char *curl_failure_text(CURLcode code);

// The result of a finished transfer: why a callback stopped it, else the reply's status, else
// libcurl's code, else whether the bytes are as many as expected.
DownloadResult outcome(CURLcode code, const transfer &t, long stall_ms);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_DL_FAILURE_H
