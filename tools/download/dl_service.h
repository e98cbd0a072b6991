// get through the library: one request (files/download) that streams the file's bytes into the
// output, with the service's metadata of the file in its reply. The rules of a download
// (dl_download.h) hold as for a link's: the bytes must have the service's content hash, a file
// gets its final name only when they do (renamed from its partial file) and the service's
// client_modified, an existing file is replaced only when -o names it, and a transfer cut after
// it brought bytes goes on from them at once (Range), as often as --retries says.
//
// The partial file: a file is written through NAME.kvdbx-part beside the final name, and the
// rev of the file it holds the start of is recorded beside it, in NAME.kvdbx-part.rev. A get
// that is interrupted (Ctrl-C, SIGTERM, SIGHUP) or whose transfer fails after some bytes with
// its retries spent leaves both, so that get --continue goes on from the part's length when
// the file's rev is still the one recorded (else it starts over), checks the whole file's
// content hash and renames it into place. Without --continue a part left over is replaced. Any
// other failure (the service refusing the request, bytes of the wrong hash) removes both.
#ifndef KVDBX_TOOLS_DL_SERVICE_H
#define KVDBX_TOOLS_DL_SERVICE_H

#include <string>

#include "dl_download.h"

namespace kvdbx_cli {

class session;

struct service_get {
  std::string path;       // as the service takes it
  std::string requested;  // as the user gave it, for messages
  std::string out_path;   // "-" for standard output
  bool replace = false;   // an existing file may be replaced
  bool resume = false;    // --continue
};

// The download; gives the exit status, after reporting a failure.
int get_through_library(session &s, const service_get &g, const DownloadOptions &how);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_DL_SERVICE_H
