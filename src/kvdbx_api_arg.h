// The Dropbox-API-Arg header's value: a JSON object in printable ASCII, every other character
// written as a \uXXXX escape.
#ifndef KVDBX_API_ARG_H
#define KVDBX_API_ARG_H

#include <cstddef>

// The Dropbox-API-Arg of a download, {"path":"..."} in printable ASCII with every other
// character as a \uXXXX escape; null for a path that is not UTF-8 (*invalid set) or when
// memory runs out.
char *kvdbx_download_arg(const char *path, bool *invalid);
// A header's JSON object of `count` text members (keys as they are, values escaped), in
// printable ASCII; null for a value that is not UTF-8 (*invalid set) or when memory runs out.
char *kvdbx_ascii_json_object(const char *const *keys, const char *const *values, size_t count,
                              bool *invalid);
// A Dropbox-API-Arg value: the compact JSON text (UTF-8) with every character outside printable
// ASCII written as a \uXXXX escape, the one writer of the header's characters; takes the text
// (wiped and freed: it may hold a password). Null when memory runs out or the text is not UTF-8.
char *kvdbx_ascii_arg(char *json);

#endif  // KVDBX_API_ARG_H
