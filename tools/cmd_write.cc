// kvdbx mkdir, rm, mv and cp: one write each, its result's path printed.
#include <cstdio>
#include <string>

#include "kvdbx.h"
#include "tool_commands.h"
#include "tool_entry.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

int cmd_mkdir(const options &opts, session &s) {
  const std::string path = request_path(opts.args.front());
  if (int rc = s.create_folder(path, false)) {
    // With -p a folder that is there already is what was asked for.
    if (opts.parents && rc == -KVDBX_CONFLICT && s.write_failure() == KVDBX_WRITE_CONFLICT_FOLDER)
      return kExitOk;
    return request_failure(s, rc);
  }
  std::printf("%s\n", show(s.written().path_display).c_str());
  return kExitOk;
}

int cmd_rm(const options &opts, session &s) {
  const std::string path = request_path(opts.args.front());
  entry_info entry;
  if (int rc = s.stat(path, entry)) return request_failure(s, rc);
  if (entry.folder && !opts.recursive) {
    return fail_with(KVDBX_INVALID_ARG, quoted(shown_path(path)) +
                                            " is a folder: rm -r deletes it with everything "
                                            "in it");
  }
  // A file is deleted only while it is the one just looked at.
  if (int rc = s.remove(path, entry.folder ? std::string() : entry.rev))
    return request_failure(s, rc);
  return kExitOk;
}

namespace {

int relocate(const options &opts, session &s, bool copy) {
  const std::string from = request_path(opts.args[0]);
  const std::string to = request_path(opts.args[1]);
  if (int rc = s.move(from, to, copy)) return request_failure(s, rc);
  std::printf("%s\n", show(s.written().path_display).c_str());
  return kExitOk;
}

}  // namespace

int cmd_mv(const options &opts, session &s) { return relocate(opts, s, false); }
int cmd_cp(const options &opts, session &s) { return relocate(opts, s, true); }

}  // namespace kvdbx_cli
