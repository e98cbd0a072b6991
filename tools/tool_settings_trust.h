// Whether a settings file can be trusted with a login, as ssh judges a private key: one that
// another user owns, or that others (its group, or everyone) can write, could hold anybody's
// login or be swapped for one, and is refused; one that others can read gives the login away,
// and is warned about (the tool writes it back with mode 0600).
#ifndef KVDBX_TOOLS_TOOL_SETTINGS_TRUST_H
#define KVDBX_TOOLS_TOOL_SETTINGS_TRUST_H

#include <sys/stat.h>

#include <string>

namespace kvdbx_cli {

// Why the settings file at path, of status st, is refused, or "" when it is not. Only a
// regular file is judged: a pipe or a terminal given as the file is nobody else's to keep.
std::string settings_file_refusal(const std::string &path, const struct stat &st);

// The warning for a settings file that others can read, or "".
std::string settings_file_warning(const std::string &path, const struct stat &st);

// Reads the settings file at path ("-": standard input, which is not judged), judged as it is
// opened. False with the whole message ("cannot read settings file 'PATH': REASON", or the
// refusal). `warning` gets the warning, or "".
bool read_settings_file(const std::string &path, std::string &out, std::string &error,
                        std::string &warning);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_SETTINGS_TRUST_H
