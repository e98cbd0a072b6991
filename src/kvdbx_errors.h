// Recording errors in the client, and the memory rules every unit shares: copies, entry
// releases, the class of a failure.
#ifndef KVDBX_ERRORS_H
#define KVDBX_ERRORS_H

#include <cstdint>

#include "kvdbx_client_record.h"

// Records a code and a printf-style message (cut to 511 bytes) in the client; a null format
// records "".
void kvdbx_set_err(kvdbx_client *c, int code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Records a code with a text from outside the library (a transport's error text), which is
// withheld (a fixed text recorded instead) when it may hold a credential of the client's.
void kvdbx_set_err_text(kvdbx_client *c, int code, const char *text);
// The recorded code after a failure, KVDBX_TRANSPORT when the failure recorded none.
int kvdbx_failure_code(const kvdbx_client *c);
// A heap copy; null for null or when memory runs out (nothing recorded).
char *kvdbx_strdup(const char *text);
// Releases the texts of an entry whose texts are heap blocks of their own (not one of the
// table's, whose texts lie in its arena) and nulls them.
void kvdbx_free_entry(kvdbx_entry *entry);
// Keeps a service's text as the last summary (after the error it explains was recorded), cut to
// the summary's buffer on a UTF-8 boundary; a text that may hold a credential is not kept.
void kvdbx_keep_summary(kvdbx_client *c, const char *summary);

#endif  // KVDBX_ERRORS_H
