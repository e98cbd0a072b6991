// The client interface's own rules: its result for a null client and for an operation's
// outcome, the entry an index names.
#ifndef KVDBX_FACES_H
#define KVDBX_FACES_H

#include "kvdbx_client_record.h"
#include "kvdbx_errors.h"

// What a function of the client interface gives for a null client.
inline constexpr int kNoClient = -KVDBX_INVALID_ARG;
// Its result for an operation's outcome: 0, or the negated code of the recorded failure.
inline int kvdbx_result(const kvdbx_client *c, int op_rc) {
  return op_rc == 0 ? 0 : -kvdbx_failure_code(c);
}
// Entry index of the client's table, or null for a null client or an index out of range.
inline const kvdbx_entry *kvdbx_entry_at(const kvdbx_client *c, int index) {
  if (!c || index < 0 || index >= c->entry_count) return nullptr;
  return &c->entries[index];
}

#endif  // KVDBX_FACES_H
