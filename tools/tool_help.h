// The help texts of the command-line host, and the answers to --help, help [COMMAND] and
// --version.
#ifndef KVDBX_TOOLS_TOOL_HELP_H
#define KVDBX_TOOLS_TOOL_HELP_H

#include <string>

namespace kvdbx_cli {

struct options;

extern const char kUsage[];
extern const char kHelpLs[];
extern const char kHelpStat[];
extern const char kHelpLink[];
extern const char kHelpGet[];
extern const char kHelpCheck[];
extern const char kHelpLogin[];
extern const char kHelpLogout[];
extern const char kHelpWatch[];
extern const char kHelpPut[];
extern const char kHelpMkdir[];
extern const char kHelpRm[];
extern const char kHelpMv[];
extern const char kHelpCp[];
extern const char kHelpSearch[];
extern const char kHelpThumb[];
extern const char kHelpShared[];

// The options part of the help, written from the option table.
std::string options_help();

// Answers --help, help [COMMAND] and --version on standard output. Gives -1 when the command
// line asks for none of them, else the exit status.
int answer_help(const options &opts);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_HELP_H
