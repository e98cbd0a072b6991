// What the command-line host reads from outside: files (settings and fixture documents) and the
// environment.
#ifndef KVDBX_TOOLS_TOOL_FILES_H
#define KVDBX_TOOLS_TOOL_FILES_H

#include <cstdio>
#include <optional>
#include <string>

namespace kvdbx_cli {

// The whole content of a file ("-" for standard input); false with the system's reason.
bool read_file(const std::string &path, std::string &out, std::string &error);
// The rest of an open stream, read as read_file() reads a file; the stream stays open.
bool read_stream(std::FILE *f, std::string &out, std::string &error);

// An environment variable's value; nullopt when it is not set or empty.
std::optional<std::string> env(const char *name);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_FILES_H
