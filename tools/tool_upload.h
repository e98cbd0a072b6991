// One file's upload through a session: in one request up to the chunk size, else in an upload
// session of chunk-size pieces, at most one piece in memory, resumed at the service's offset.
// Used by put and by put -R (each of whose transfers has a session of its own).
#ifndef KVDBX_TOOLS_TOOL_UPLOAD_H
#define KVDBX_TOOLS_TOOL_UPLOAD_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "kvdbx.h"

namespace kvdbx_cli {

class progress_bar;
class session;

struct upload_source {
  std::FILE *file;   // read from its current position
  bool seekable;     // a regular file: read again from the service's offset when it says so
  int64_t size;      // its size, or -1 when unknown (for the progress bar)
  std::string client_modified;  // "2024-01-02T03:04:05Z", or "" for none
};

// Uploads the source to remote. 0 with the stored file described by s.written(); a negated
// library code after a failed request (the session's record says why); -KVDBX_INVALID_ARG with
// `problem` set after a failure of the source itself (a read error, input that cannot be read
// again from the service's offset). bar may be null.
int upload_file(session &s, const upload_source &src, const std::string &remote,
                const kvdbx_upload_options &how, std::size_t chunk, progress_bar *bar,
                std::string &problem);

// The file's modification time as the service takes it, "2024-01-02T03:04:05Z".
std::string utc_time(std::time_t t);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_UPLOAD_H
