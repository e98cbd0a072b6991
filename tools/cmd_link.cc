// kvdbx link: a file's temporary link.
#include <cstdio>
#include <string>

#include "text_table.h"
#include "tool_commands.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_wipe.h"

namespace kvdbx_cli {

// Needs at least one argument, as front() of an empty list is undefined; a failed request returns
// before the print.
int cmd_link(const options &opts, session &s) {
  std::string link;
  if (int rc = s.link(request_path(opts.args.front()), link)) return request_failure(s, rc);
  std::printf("%s\n", show(link).c_str());
  // Comes after the print, which still reads the link.
  wipe(link);
  return kExitOk;
}

}  // namespace kvdbx_cli
