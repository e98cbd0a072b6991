// The paths that a user gives on the command line: what is asked of the service, and how a
// folder is named in the output of ls -R.
#ifndef KVDBX_TOOLS_TOOL_PATHS_H
#define KVDBX_TOOLS_TOOL_PATHS_H

#include <optional>
#include <string>
#include <string_view>

namespace kvdbx_cli {

// The path to send: the argument without trailing slashes ("/Photos/" is the folder /Photos,
// "/" and "//" the root), which the service would refuse as a malformed path. The library adds
// a missing leading slash.
std::string request_path(const std::string &arg);

// A folder's path as ls -R names the folder asked for: "/" for the root, "id:" references and
// paths as given, with a leading slash added.
std::string shown_path(const std::string &path);

// The last segment of a path: what follows its last '/' ("/a/b.txt" gives "b.txt", "id:x"
// gives "id:x"); "" for a path that ends in '/' or is empty.
std::string last_segment(const std::string &path);

// A path as the service compares paths: without case (simple Unicode case folding, whatever the
// locale), without trailing slashes; the Dropbox root ("", "/") is "".
std::string path_key(std::string_view path);

// Whether `path` lies strictly below the folder `root` (a path; "" or "/" for the Dropbox root),
// compared as the service compares paths: "/Photos/2024" is below "/photos", "/Photos" and
// "/Photosx" are not below "/Photos", nothing is below itself or its parents, and a path that
// does not begin with '/' (none, an "id:" reference), or that holds an empty, "." or ".."
// segment ("/Photos/../etc", "/Photos/./x", "/Photos//x"), is below nothing.
bool strictly_below(std::string_view root, std::string_view path);

// The part of `path` below the folder `root` when it lies strictly below it (as for
// strictly_below), as the path spells it: "/Photos/2024/a.jpg" below "/photos" is "2024/a.jpg";
// nullopt for anything else, the folder itself and its parents included.
std::optional<std::string> path_below(std::string_view root, std::string_view path);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_PATHS_H
