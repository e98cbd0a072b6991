// Where a settings file is: its folder, the folders made for it, the file that a symbolic link in
// its place names (the write goes there, so that the link stays a link), and whether a login can
// write it at all, checked before the login spends its code.
#ifndef KVDBX_TOOLS_TOOL_SETTINGS_PLACE_H
#define KVDBX_TOOLS_TOOL_SETTINGS_PLACE_H

#include <string>

namespace kvdbx_cli {

// The folder of path: "." for a bare name, "/" for a name right below the root.
std::string settings_folder(const std::string &path);

// Makes the missing directories of dir, each with mode 0700. False with the reason, also when
// dir (or a directory above it) is something else than a directory.
bool make_settings_dirs(const std::string &dir, std::string &error);

// The file that path names: path itself unless it is a symbolic link, else the file the link
// names (a relative link read from the link's folder), through up to 40 links. That file need
// not exist. False with the reason (a loop of links, one that cannot be read).
bool follow_settings_links(const std::string &path, std::string &target, std::string &error);

// Whether a login can write its settings file at path: the file it names (links followed) is
// either missing, below folders that are missing or directories, or a regular file of this user
// that others cannot write and that holds a settings document; and its folder, or the folder
// that the missing ones would be made in, can take a new file. False with the reason. `warning`
// gets what is to be said about a file that others can read, or "".
bool check_settings_place(const std::string &path, std::string &error, std::string &warning);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_SETTINGS_PLACE_H
