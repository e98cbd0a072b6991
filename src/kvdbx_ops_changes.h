// Operations of the changes area: listings with options, the latest cursor of a folder with its
// flags, the listing of the changes since a stored cursor, and the notify host's long-poll. Each
// checks its arguments, sends its request and decodes its reply: 0 on success, -1 with the
// failure recorded (the faces turn it into their results with kvdbx_result).
#ifndef KVDBX_OPS_CHANGES_H
#define KVDBX_OPS_CHANGES_H

#include <cstdint>

#include "kvdbx_client_record.h"

// The long-poll's time-out range, in seconds, as the notify host accepts it.
inline constexpr int kLongpollMin = 30;
inline constexpr int kLongpollMax = 480;
// The longest wait the service may ask for between long-polls that this library passes on.
inline constexpr int64_t kMaxBackoff = 86400;

// Starts a listing with the KVDBX_LIST_* flags (any other bit: "unknown listing flags" recorded
// with KVDBX_INVALID_ARG, nothing sent), as kvdbx_op_listing_begin.
int kvdbx_op_list_with(kvdbx_client *c, const char *path, uint32_t flags);
// Starts the listing of the changes since a stored cursor (kvdbx_op_changes_begin); a cursor
// the service no longer continues is recorded as "cursor reset: list the folder afresh" with
// the service's summary kept.
int kvdbx_op_list_changes(kvdbx_client *c, const char *cursor);
// kvdbx_op_latest_cursor with the cursor flags checked first: a refused buffer is left as it
// is, and a refused flag ("unknown listing flags") clears it.
int kvdbx_op_latest_cursor_with(kvdbx_client *c, const char *path, uint32_t flags, char *buf,
                                uint64_t buf_size);
// Waits on the notify host for changes after a cursor (not empty: "no cursor") for timeout_s
// seconds (kLongpollMin to kLongpollMax). The outputs, each optional, are 0 until success: then
// whether there are changes, and the wait the service asked for (0 to kMaxBackoff). Records
// "ok" on success; a reset cursor is named as by kvdbx_op_list_changes.
int kvdbx_op_longpoll(kvdbx_client *c, const char *cursor, int timeout_s, int *changes_out,
                      int *backoff_s_out);

#endif  // KVDBX_OPS_CHANGES_H
