/* kvdbx storage-backend table, for hosts that mount storage services as backends.
 *
 * Charter
 * - kvdbx_backend() returns one constant table; its operations are reached only through it and
 *   each takes the host's context first (the library ignores it).
 * - The records below are a binary interface (64-bit little-endian host, natural alignment):
 *   their layout, fixed values and status numbers are the contract.
 * - Operations share the library's one client state with the flat API and the handler table.
 * - Ownership: texts in entry records and next_cursor_out belong to the library. After a list
 *   call they stay valid until the next fresh listing (a backend list, kvdbx_list, a handler
 *   list) or close; after a stat call they point into static buffers that the next stat
 *   overwrites.
 * - Results are backend status numbers (KVDBX_BE_*), not the library's error codes; the
 *   library's code and message stay readable through kvdbx_last_error.
 */
#ifndef KVDBX_BACKEND_H
#define KVDBX_BACKEND_H

#include "kvdbx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Backend status numbers. 1 and 2 are never returned. */
enum {
  KVDBX_BE_OK = 0,
  KVDBX_BE_NOT_FOUND = 3,     /* the path does not exist */
  KVDBX_BE_AUTH = 4,          /* authentication failed (list and locator) */
  KVDBX_BE_FAILED = 5,        /* any other failure */
  KVDBX_BE_UNSUPPORTED = 6,   /* stat of the root */
  KVDBX_BE_CANCELLED = 7,     /* the host's cancel flag was raised */
  KVDBX_BE_BAD_SETTINGS = 8,  /* open: settings rejected */
  KVDBX_BE_BAD_ARG = 9,       /* list: no request, capacity 0 or no array; stat: no record */
  KVDBX_BE_OOM = 10           /* list: the path could not be prepared */
};

#define KVDBX_BACKEND_ENTRY_SIZE 72u
#define KVDBX_BACKEND_FLAGS 0x21u
#define KVDBX_BACKEND_FLAG_HAS_ID 0x10u

/* One entry, written by list (one per entry, into the host's array) and by stat. Every record is
 * zeroed before it is filled. */
typedef struct kvdbx_backend_entry {
  uint32_t struct_size;       /* 72 */
  uint32_t flags;             /* 0x21; 0x31 when the entry has an id */
  const char *name;
  const char *locator;        /* a path or "id:" reference, accepted by the locator operation */
  int32_t is_folder;          /* 1 for a folder */
  int64_t size;               /* bytes; -1 for a folder or when unknown */
  int64_t reserved_a;         /* always -1 */
  uint64_t reserved_b;        /* always 0 */
  const char *id;             /* NULL when the entry has none */
  const char *locator_copy;   /* the same text as locator */
} kvdbx_backend_entry;

/* The host's list request; the host's record may continue after these fields. */
typedef struct kvdbx_backend_list_req {
  uint64_t host_header;             /* the host's own; never touched */
  const char *cursor_in;            /* NULL or "" asks for the first page */
  kvdbx_backend_entry *entry_array; /* the host's records */
  uint64_t capacity;                /* records in entry_array; low 32 bits: first-page limit */
  uint64_t count_out;               /* records written */
  int32_t has_more_out;             /* 1 when more pages remain */
  const char *next_cursor_out;      /* cursor of the next page, or NULL; owned by the library */
  const int32_t *cancel_flag;       /* the host's flag or NULL; non-zero cancels */
} kvdbx_backend_list_req;

typedef struct kvdbx_backend_table {
  uint64_t struct_size; /* 72 */
  const char *name;     /* "dropbox" */
  uint64_t word_a;      /* 11 */
  uint64_t word_b;      /* 0 */
  /* Loads the settings document (NULL is taken as {}), replacing the stored credentials; an
   * access token is required. Returns 0 or 8. */
  int32_t (*open)(void *ctx, const char *settings_json);
  /* Lists one page of a folder (NULL path: the root), or the page after req->cursor_in, into
   * req->entry_array. Returns 0, 3, 4, 5, 7, 9 or 10. */
  int32_t (*list)(void *ctx, const char *path, kvdbx_backend_list_req *req);
  /* Reads the metadata of one path into *out. Returns 0, 3, 5, 6 or 9. */
  int32_t (*stat)(void *ctx, const char *path, kvdbx_backend_entry *out);
  /* Obtains a temporary link into buf, as kvdbx_locator does. Returns 0, 3, 4 or 5. */
  int32_t (*locator)(void *ctx, const char *path, char *buf, uint64_t buf_size);
  /* Empties the listing state; credentials, transport and last error stay. */
  void (*close)(void *ctx);
} kvdbx_backend_table;

/* Returns the backend table; the same pointer at every call. Never NULL. */
KVDBX_API const kvdbx_backend_table *kvdbx_backend(void);

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_BACKEND_H */
