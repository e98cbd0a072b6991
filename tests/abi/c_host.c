/* A host application written in C99. It loads libkvdbx.so at run time (the path is the first
 * argument), resolves the interface with dlsym, and lists one folder of three pages over the
 * fixture transport through each face of the library: the handler table, the storage-backend
 * table and the flat API. It also checks, as this C compiler lays them out, the records that the
 * host and the library share, and hashes a short content with the content hasher.
 *
 * Every mismatch is reported on stderr; the exit status is 0 only when there was none. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_fake.h"
#include "kvrch.h"

/* Running count of mismatches, shared by the whole program. A failed check adds to it and carries
   on, so one run can report several faults. resolve_all compares it before and after its lookups,
   and main reads it to decide whether to call into the library and what to return. */
static int g_failures;

static void fail(const char *where, const char *what) {
  fprintf(stderr, "c_host: %s: %s\n", where, what);
  g_failures++;
}

/* Both numbers are widened to long long so that one function serves int, int32_t and int64_t
   results. Call sites cast unsigned values such as sizeof and uint64_t counts themselves. */
static void expect_int(const char *where, const char *what, long long got, long long want) {
  if (got != want) {
    fprintf(stderr, "c_host: %s: %s is %lld, expected %lld\n", where, what, got, want);
    g_failures++;
  }
}

/* Two NULLs agree, but NULL and an empty string do not. The tests rely on that: an entry without
   an id must give NULL in a backend record and "" through the flat API. */
static void expect_str(const char *where, const char *what, const char *got, const char *want) {
  if (got == NULL && want == NULL) return;
  if (got == NULL || want == NULL || strcmp(got, want) != 0) {
    /* Quotation marks go only around real text, so a NULL pointer can be told from a string that
       reads NULL. */
    fprintf(stderr, "c_host: %s: %s is %s%s%s, expected %s%s%s\n", where, what,
            got ? "\"" : "", got ? got : "NULL", got ? "\"" : "", want ? "\"" : "",
            want ? want : "NULL", want ? "\"" : "");
    g_failures++;
  }
}

/* ---- Record layouts --------------------------------------------------------------------------- */

/* Offset and width of one field, against the fixed layout tables of the interface. */
#define CHECK_FIELD(type, field, off, width)                                                   \
  do {                                                                                         \
    expect_int(#type, "offset of " #field, (long long)offsetof(type, field), (off));          \
    expect_int(#type, "width of " #field, (long long)sizeof(((type *)0)->field), (width));    \
  } while (0)

/* The total size catches what offsets alone miss, such as padding after the last field or an extra
   field at the end. */
#define CHECK_SIZE(type, size) expect_int(#type, "size", (long long)sizeof(type), (size))

/* Needs only the headers, not the loaded library, which lets main run it before dlopen. The
   offsets are written as plain numbers so that a change to a header shows up here instead of
   moving both sides of the comparison. */
static void check_layouts(void) {
  /* The tables below count 8 bytes for a pointer. On a target with another width many of them fail
     at once, and this first message tells why. */
  expect_int("platform", "pointer width", (long long)sizeof(void *), 8);

  CHECK_SIZE(kelvaron_io, 32);
  CHECK_FIELD(kelvaron_io, ctx, 0, 8);
  CHECK_FIELD(kelvaron_io, get, 8, 8);
  CHECK_FIELD(kelvaron_io, post, 16, 8);
  CHECK_FIELD(kelvaron_io, free, 24, 8);

  CHECK_SIZE(kvdbx_backend_table, 72);
  CHECK_FIELD(kvdbx_backend_table, struct_size, 0, 8);
  CHECK_FIELD(kvdbx_backend_table, name, 8, 8);
  CHECK_FIELD(kvdbx_backend_table, word_a, 16, 8);
  CHECK_FIELD(kvdbx_backend_table, word_b, 24, 8);
  CHECK_FIELD(kvdbx_backend_table, open, 32, 8);
  CHECK_FIELD(kvdbx_backend_table, list, 40, 8);
  CHECK_FIELD(kvdbx_backend_table, stat, 48, 8);
  CHECK_FIELD(kvdbx_backend_table, locator, 56, 8);
  CHECK_FIELD(kvdbx_backend_table, close, 64, 8);

  CHECK_SIZE(kvdbx_backend_list_req, 64);
  CHECK_FIELD(kvdbx_backend_list_req, host_header, 0, 8);
  CHECK_FIELD(kvdbx_backend_list_req, cursor_in, 8, 8);
  CHECK_FIELD(kvdbx_backend_list_req, entry_array, 16, 8);
  CHECK_FIELD(kvdbx_backend_list_req, capacity, 24, 8);
  CHECK_FIELD(kvdbx_backend_list_req, count_out, 32, 8);
  CHECK_FIELD(kvdbx_backend_list_req, has_more_out, 40, 4);
  /* has_more_out ends at 40 + 4 = 44, and the pointer after it needs 8-byte alignment, so bytes 44
     to 47 are padding. */
  CHECK_FIELD(kvdbx_backend_list_req, next_cursor_out, 48, 8);
  CHECK_FIELD(kvdbx_backend_list_req, cancel_flag, 56, 8);

  CHECK_SIZE(kvdbx_backend_entry, 72);
  /* The named constant is checked beside sizeof, so that the two cannot drift apart unnoticed. */
  expect_int("kvdbx_backend_entry", "KVDBX_BACKEND_ENTRY_SIZE",
             (long long)KVDBX_BACKEND_ENTRY_SIZE, 72);
  CHECK_FIELD(kvdbx_backend_entry, struct_size, 0, 4);
  CHECK_FIELD(kvdbx_backend_entry, flags, 4, 4);
  CHECK_FIELD(kvdbx_backend_entry, name, 8, 8);
  CHECK_FIELD(kvdbx_backend_entry, locator, 16, 8);
  CHECK_FIELD(kvdbx_backend_entry, is_folder, 24, 4);
  /* The 4-byte is_folder ends at 28, which leaves four bytes of padding before this 8-byte field. */
  CHECK_FIELD(kvdbx_backend_entry, size, 32, 8);
  CHECK_FIELD(kvdbx_backend_entry, reserved_a, 40, 8);
  CHECK_FIELD(kvdbx_backend_entry, reserved_b, 48, 8);
  CHECK_FIELD(kvdbx_backend_entry, id, 56, 8);
  CHECK_FIELD(kvdbx_backend_entry, locator_copy, 64, 8);

  CHECK_SIZE(kvdbx_header, 16);
  CHECK_FIELD(kvdbx_header, name, 0, 8);
  CHECK_FIELD(kvdbx_header, value, 8, 8);
  CHECK_SIZE(kvdbx_http_request, 72);
  CHECK_FIELD(kvdbx_http_request, struct_size, 0, 4);
  CHECK_FIELD(kvdbx_http_request, flags, 4, 4);
  CHECK_FIELD(kvdbx_http_request, method, 8, 8);
  CHECK_FIELD(kvdbx_http_request, url, 16, 8);
  CHECK_FIELD(kvdbx_http_request, headers, 24, 8);
  CHECK_FIELD(kvdbx_http_request, header_count, 32, 8);
  CHECK_FIELD(kvdbx_http_request, body, 40, 8);
  CHECK_FIELD(kvdbx_http_request, body_size, 48, 8);
  CHECK_FIELD(kvdbx_http_request, write, 56, 8);
  CHECK_FIELD(kvdbx_http_request, write_ctx, 64, 8);
  CHECK_SIZE(kvdbx_http_response, 48);
  CHECK_FIELD(kvdbx_http_response, struct_size, 0, 4);
  CHECK_FIELD(kvdbx_http_response, status, 4, 4);
  CHECK_FIELD(kvdbx_http_response, headers, 8, 8);
  CHECK_FIELD(kvdbx_http_response, header_count, 16, 8);
  CHECK_FIELD(kvdbx_http_response, body, 24, 8);
  CHECK_FIELD(kvdbx_http_response, body_size, 32, 8);
  CHECK_FIELD(kvdbx_http_response, error, 40, 8);
  CHECK_SIZE(kvdbx_transport, 32);
  /* download_through_headers relies on this value too: it offers a record one byte shorter and
     expects it to be refused. */
  expect_int("kvdbx_transport", "KVDBX_TRANSPORT_MIN_SIZE", (long long)KVDBX_TRANSPORT_MIN_SIZE,
             32);
  CHECK_FIELD(kvdbx_transport, struct_size, 0, 4);
  CHECK_FIELD(kvdbx_transport, flags, 4, 4);
  CHECK_FIELD(kvdbx_transport, ctx, 8, 8);
  CHECK_FIELD(kvdbx_transport, exchange, 16, 8);
  CHECK_FIELD(kvdbx_transport, release, 24, 8);

  CHECK_SIZE(kvrch_handler, 48);
  CHECK_FIELD(kvrch_handler, provider, 0, 8);
  CHECK_FIELD(kvrch_handler, host_code, 8, 8);
  CHECK_FIELD(kvrch_handler, validate, 16, 8);
  CHECK_FIELD(kvrch_handler, list, 24, 8);
  CHECK_FIELD(kvrch_handler, stream_url, 32, 8);
  CHECK_FIELD(kvrch_handler, reserved, 40, 8);

  CHECK_SIZE(kvdbx_entry_record, 112);
  expect_int("kvdbx_entry_record", "KVDBX_ENTRY_RECORD_SIZE", (long long)KVDBX_ENTRY_RECORD_SIZE,
             112);
  CHECK_FIELD(kvdbx_entry_record, struct_size, 0, 4);
  CHECK_FIELD(kvdbx_entry_record, is_folder, 4, 4);
  CHECK_FIELD(kvdbx_entry_record, name, 8, 8);
  CHECK_FIELD(kvdbx_entry_record, locator, 16, 8);
  CHECK_FIELD(kvdbx_entry_record, id, 24, 8);
  CHECK_FIELD(kvdbx_entry_record, path_display, 32, 8);
  CHECK_FIELD(kvdbx_entry_record, size, 40, 8);
  CHECK_FIELD(kvdbx_entry_record, rev, 48, 8);
  CHECK_FIELD(kvdbx_entry_record, content_hash, 56, 8);
  CHECK_FIELD(kvdbx_entry_record, client_modified, 64, 8);
  CHECK_FIELD(kvdbx_entry_record, server_modified, 72, 8);
  CHECK_FIELD(kvdbx_entry_record, is_downloadable, 80, 4);
  /* The two 4-byte flags at 80 and 84 fill one 8-byte slot, so the next pointer starts at 88 with
     no gap. */
  CHECK_FIELD(kvdbx_entry_record, is_deleted, 84, 4);
  CHECK_FIELD(kvdbx_entry_record, preview_url, 88, 8);
  CHECK_FIELD(kvdbx_entry_record, owner, 96, 8);
  CHECK_FIELD(kvdbx_entry_record, access_type, 104, 8);
  CHECK_SIZE(kvdbx_failure_record, 48);
  expect_int("kvdbx_failure_record", "KVDBX_FAILURE_RECORD_SIZE",
             (long long)KVDBX_FAILURE_RECORD_SIZE, 48);
  CHECK_FIELD(kvdbx_failure_record, struct_size, 0, 4);
  CHECK_FIELD(kvdbx_failure_record, code, 4, 4);
  CHECK_FIELD(kvdbx_failure_record, failure_class, 8, 4);
  CHECK_FIELD(kvdbx_failure_record, http_status, 12, 4);
  CHECK_FIELD(kvdbx_failure_record, retry_after_s, 16, 4);
  CHECK_FIELD(kvdbx_failure_record, retry_after_given, 20, 4);
  CHECK_FIELD(kvdbx_failure_record, message, 24, 8);
  CHECK_FIELD(kvdbx_failure_record, summary, 32, 8);
  CHECK_FIELD(kvdbx_failure_record, write_failure, 40, 4);
  /* Together with write_failure this fills bytes 40 to 47, so the record ends at 48 without
     padding at its tail. */
  CHECK_FIELD(kvdbx_failure_record, reason, 44, 4);
}

/* ---- The library, resolved at run time -------------------------------------------------------- */

static struct {
  /* The tests expect 1 when a record is installed. main passes NULL at the end to take the host's
     record out again. */
  int (*set_io)(const kelvaron_io *io);
  void (*set_token)(const char *token);
  void (*set_refresh)(const char *refresh_token, const char *app_key);
  const char *(*last_error)(void);
  int (*last_code)(void);
  /* The underscore keeps the field apart from the C library's strerror, which string.h may also
     provide as a macro. */
  const char *(*strerror_)(int code);
  const char *(*version)(void);
  int (*list)(const char *path);
  /* Expected to give 1 while a further page remains and 0 once the last one is in. A 0 can
     therefore come from a call that did add entries, as the one after page 2 does. */
  int (*list_next)(void);
  int (*has_more)(void);
  int (*count)(void);
  const char *(*name)(int index);
  int (*is_folder)(int index);
  /* 64 bits wide because one fixture entry has a size of 5000000000, which an int would not hold. */
  int64_t (*size)(int index);
  const char *(*id)(int index);
  const char *(*path_display)(int index);
  const char *(*result_json)(void);
  void (*fake_reset)(void);
  int (*fake_load)(const char *json);
  kelvaron_io *(*io_fake)(kelvaron_io *io);
  const kvdbx_backend_table *(*backend)(void);
  const kvrch_handler *(*kvrch_get)(void);
  kvdbx_content_hasher *(*hasher_new)(void);
  void (*hasher_update)(kvdbx_content_hasher *h, const void *data, size_t len);
  /* The array length covers 64 hexadecimal digits and the closing NUL. */
  int (*hasher_final)(kvdbx_content_hasher *h, char hex_out[65]);
  void (*hasher_free)(kvdbx_content_hasher *h);
  int (*set_transport)(const kvdbx_transport *t);
  kvdbx_client *(*default_client)(void);
  int (*download)(kvdbx_client *c, const char *path, int64_t offset,
                  int (*write)(void *ctx, const void *data, size_t size), void *ctx);
  const char *(*stat_rev)(const kvdbx_client *c);
  int (*entry_record)(const kvdbx_client *c, int index, kvdbx_entry_record *out);
  int (*stat_record)(const kvdbx_client *c, kvdbx_entry_record *out);
  int (*failure_record)(const kvdbx_client *c, kvdbx_failure_record *out);
} lib;

/* ISO C has no conversion between object and function pointers, so the address that dlsym
 * gives is copied into the function pointer's storage. */
static void resolve(void *handle, const char *symbol, void *fn_storage, size_t fn_size) {
  void *address;
  /* Clears any error left by an earlier call, so that the text read after dlsym belongs to this
     lookup. */
  dlerror();
  address = dlsym(handle, symbol);
  /* A function pointer of another size than an object pointer would make the memcpy below read
     past address or copy only part of it, so it counts as a failure. */
  if (address == NULL || fn_size != sizeof address) {
    const char *why = dlerror();
    /* dlerror gives NULL when dlsym reported no error, for instance when only the sizes differ;
       the fixed text stands in then. */
    fail(symbol, why ? why : "not resolved");
    /* Leaves a null function pointer rather than a partial one. It is not called, because the
       failure counted above makes resolve_all return 0 and main stop. */
    memset(fn_storage, 0, fn_size);
    return;
  }
  memcpy(fn_storage, &address, fn_size);
}

/* The sizeof operand is not evaluated, so the library's declaration is never referenced, but a
 * pointer field whose type differs from the public prototype breaks the build. */
#define RESOLVE(handle, field, symbol)                                                         \
  ((void)sizeof(0 ? lib.field : &symbol), resolve(handle, #symbol, &lib.field, sizeof lib.field))

/* Goes on after a missing symbol, so one run names each of them. The result compares against the
   count on entry because check_layouts may already have recorded failures that have nothing to do
   with the lookups. */
static int resolve_all(void *handle) {
  int before = g_failures;
  RESOLVE(handle, set_io, kvdbx_set_io);
  RESOLVE(handle, set_token, kvdbx_set_token);
  RESOLVE(handle, set_refresh, kvdbx_set_refresh);
  RESOLVE(handle, last_error, kvdbx_last_error);
  RESOLVE(handle, last_code, kvdbx_last_code);
  RESOLVE(handle, strerror_, kvdbx_strerror);
  RESOLVE(handle, version, kvdbx_version);
  RESOLVE(handle, list, kvdbx_list);
  RESOLVE(handle, list_next, kvdbx_list_next);
  RESOLVE(handle, has_more, kvdbx_has_more);
  RESOLVE(handle, count, kvdbx_count);
  RESOLVE(handle, name, kvdbx_name);
  RESOLVE(handle, is_folder, kvdbx_is_folder);
  RESOLVE(handle, size, kvdbx_size);
  RESOLVE(handle, id, kvdbx_id);
  RESOLVE(handle, path_display, kvdbx_path_display);
  RESOLVE(handle, result_json, kvdbx_result_json);
  RESOLVE(handle, fake_reset, kvdbx_fake_reset);
  RESOLVE(handle, fake_load, kvdbx_fake_load);
  RESOLVE(handle, io_fake, kvdbx_io_fake);
  RESOLVE(handle, backend, kvdbx_backend);
  RESOLVE(handle, kvrch_get, kvrch_get);
  RESOLVE(handle, hasher_new, kvdbx_content_hasher_new);
  RESOLVE(handle, hasher_update, kvdbx_content_hasher_update);
  RESOLVE(handle, hasher_final, kvdbx_content_hasher_final);
  RESOLVE(handle, hasher_free, kvdbx_content_hasher_free);
  RESOLVE(handle, set_transport, kvdbx_set_transport);
  RESOLVE(handle, default_client, kvdbx_default_client);
  RESOLVE(handle, download, kvdbx_client_download);
  RESOLVE(handle, stat_rev, kvdbx_client_stat_rev);
  RESOLVE(handle, entry_record, kvdbx_client_entry_record);
  RESOLVE(handle, stat_record, kvdbx_client_stat_record);
  RESOLVE(handle, failure_record, kvdbx_client_failure_record);
  return g_failures == before;
}

/* ---- The folder ------------------------------------------------------------------------------- */

#define TOKEN "tok+a/b="
/* TOKEN as it must stand in a URL query. The token holds three characters that need
   percent-encoding: + becomes %2B, / becomes %2F and = becomes %3D. Change both macros together. */
#define TOKEN_ENCODED "tok%2Ba%2Fb%3D"
/* The token is pasted into the JSON unescaped, so TOKEN must not contain a quotation mark or a
   backslash. */
#define SETTINGS "{\"access_token\":\"" TOKEN "\"}"
#define FOLDER "/Music"

/* The three pages of /Music as the service sends them. The second holds a deleted item, which
 * the library passes over; the last holds a size beyond 32 bits and a name with a quotation
 * mark and non-ASCII UTF-8. */
static const char *const k_page1 =
    "{\"entries\":["
    "{\".tag\":\"folder\",\"name\":\"Live\",\"id\":\"id:f1\",\"path_lower\":\"/music/live\","
    "\"path_display\":\"/Music/Live\"},"
    "{\".tag\":\"file\",\"name\":\"a.mp3\",\"id\":\"id:a1\",\"path_lower\":\"/music/a.mp3\","
    "\"path_display\":\"/Music/a.mp3\",\"size\":1234}],"
    "\"cursor\":\"cur-1\",\"has_more\":true}";
/* b.mp3 has no id and a size of 0. That makes its expected locator the lower-case path, and shows
   that a size of zero is kept apart from the -1 of a folder. */
static const char *const k_page2 =
    "{\"entries\":["
    "{\".tag\":\"deleted\",\"name\":\"gone.mp3\",\"path_lower\":\"/music/gone.mp3\"},"
    "{\".tag\":\"file\",\"name\":\"b.mp3\",\"path_lower\":\"/music/b.mp3\","
    "\"path_display\":\"/Music/b.mp3\",\"size\":0}],"
    "\"cursor\":\"cur-2\",\"has_more\":true}";
/* A hexadecimal escape takes in as many hexadecimal digits as follow it. The full stop after \xa9
   ends it here; a letter from a to f in that place would need a split string literal. */
static const char *const k_page3 =
    "{\"entries\":["
    "{\".tag\":\"file\",\"name\":\"say \\\"hi\\\" caf\xc3\xa9.flac\",\"id\":\"id:c1\","
    "\"path_lower\":\"/music/c.flac\",\"path_display\":\"/Music/c.flac\","
    "\"size\":5000000000}],"
    "\"cursor\":\"cur-3\",\"has_more\":false}";

/* The items document of the whole folder, exactly as the library writes it. */
static const char *const k_items =
    "{\"items\":["
    "{\"name\":\"Live\",\"path\":\"id:f1\",\"folder\":true,\"size\":-1,\"id\":\"id:f1\","
    "\"path_display\":\"/Music/Live\"},"
    "{\"name\":\"a.mp3\",\"path\":\"id:a1\",\"folder\":false,\"size\":1234,\"id\":\"id:a1\","
    "\"path_display\":\"/Music/a.mp3\"},"
    "{\"name\":\"b.mp3\",\"path\":\"/music/b.mp3\",\"folder\":false,\"size\":0,"
    "\"path_display\":\"/Music/b.mp3\"},"
    "{\"name\":\"say \\\"hi\\\" caf\xc3\xa9.flac\",\"path\":\"id:c1\",\"folder\":false,"
    "\"size\":5000000000,\"id\":\"id:c1\",\"path_display\":\"/Music/c.flac\"}]}";

/* One row for each entry the library should show. The backend listing and the flat API are both
   checked against these rows, while k_items holds the same facts as text, so a change to a page
   has to be made in both places. */
typedef struct expected_entry {
  /* Read only by the backend listing, where a call sees one page at a time; the flat API walks the
     rows by index alone. */
  int page; /* 0, 1 or 2 */
  const char *name;
  /* The id where the entry has one, otherwise its lower-case path. */
  const char *locator;
  const char *id; /* NULL: none */
  const char *path_display;
  int is_folder;
  /* -1 for a folder, which has no size in the page text. */
  int64_t size;
} expected_entry;

/* The order is that of the pages and of the items within them, since rows are matched by position.
   By page the rows split into 2, 1 and 1, the same numbers as page_sizes in the backend listing. */
static const expected_entry k_entries[] = {
    {0, "Live", "id:f1", "id:f1", "/Music/Live", 1, -1},
    {0, "a.mp3", "id:a1", "id:a1", "/Music/a.mp3", 0, 1234},
    {1, "b.mp3", "/music/b.mp3", NULL, "/Music/b.mp3", 0, 0},
    {2, "say \"hi\" caf\xc3\xa9.flac", "id:c1", "id:c1", "/Music/c.flac", 0, 5000000000LL},
};
/* The cast makes the count a signed int, so comparing it with the int counters and lib.count()
   mixes no signed and unsigned operands. */
#define ENTRY_COUNT ((int)(sizeof k_entries / sizeof k_entries[0]))

/* ---- Building the fixture document ------------------------------------------------------------ */

typedef struct text_buf {
  char *data;
  size_t len;
  size_t cap;
} text_buf;

static void put_char(text_buf *t, char c) {
  /* Keeps room for the new character and the NUL. With cap 256, the character at len 254 goes to
     index 254 and the NUL to 255, the last byte; at len 255 the test 256 >= 256 holds and the
     buffer doubles to 512. An empty buffer has cap 0 and starts at 256. */
  if (t->len + 1 >= t->cap) {
    size_t cap = t->cap ? t->cap * 2 : 256;
    /* realloc with NULL acts as malloc, so the first character needs no case of its own. */
    char *grown = realloc(t->data, cap);
    if (!grown) {
      fputs("c_host: out of memory\n", stderr);
      /* Status 2 means that the test could not run, as with a wrong argument count in main; 1 is
         kept for failures. */
      exit(2);
    }
    t->data = grown;
    t->cap = cap;
  }
  t->data[t->len++] = c;
  t->data[t->len] = '\0';
}

/* Copies without escaping, for JSON punctuation and keys that are already in their final form. */
static void put_raw(text_buf *t, const char *s) {
  while (*s) put_char(t, *s++);
}

/* A JSON string holding s; the texts here hold no control characters. */
static void put_json_string(text_buf *t, const char *s) {
  put_char(t, '"');
  for (; *s; s++) {
    /* Text that is JSON already gets a second layer here: the \" around hi in k_page3 becomes \\\"
       in the fixture document. UTF-8 bytes pass through unchanged. */
    if (*s == '"' || *s == '\\') put_char(t, '\\');
    put_char(t, *s);
  }
  put_char(t, '"');
}

/* Appends one fixture object to an open array. A NULL body_match leaves that key out. */
static void put_fixture(text_buf *t, const char *match, const char *body_match,
                        const char *body) {
  /* The opening bracket must already be in the buffer. A length of 1 means that nothing but the
     bracket is there, so the first object gets no comma before it. */
  put_raw(t, t->len > 1 ? ",{\"match\":" : "{\"match\":");
  put_json_string(t, match);
  put_raw(t, ",\"status\":200,\"body\":");
  put_json_string(t, body);
  if (body_match) {
    put_raw(t, ",\"body_match\":");
    put_json_string(t, body_match);
  }
  put_char(t, '}');
}

/* Continuations first: the first-page fixture's match also occurs in their URL. Each page
 * answers only the request body that names its cursor or the folder, so a request for anything
 * else goes unanswered. */
static char *fixture_document(void) {
  text_buf t = {NULL, 0, 0};
  put_char(&t, '[');
  /* The cursor in a request is the one the page before gave out: page 1 carries cur-1, so a
     request that names cur-1 gets page 2. */
  put_fixture(&t, "/2/files/list_folder/continue", "\"cursor\":\"cur-1\"", k_page2);
  put_fixture(&t, "/2/files/list_folder/continue", "\"cursor\":\"cur-2\"", k_page3);
  put_fixture(&t, "/2/files/list_folder", "\"path\":\"" FOLDER "\"", k_page1);
  put_char(&t, ']');
  /* The buffer passes to the caller, which must free it. */
  return t.data;
}

/* ---- A transport of the host's own, wrapped around the fixture transport ---------------------- */

#define MAX_REQUESTS 8

/* Records what the library sends while the fixture transport does the answering. The callbacks
   compare their ctx with the address of the single instance, which shows whether the library hands
   the host's context back unchanged. */
typedef struct host_transport {
  kelvaron_io inner; /* the fixture transport's callbacks */
  /* Counts past MAX_REQUESTS as well, although only the first MAX_REQUESTS are recorded. */
  int requests;
  /* Longer paths are cut to 63 characters, and bodies below to 127. The texts expected here are
     far shorter. */
  char endpoint[MAX_REQUESTS][64];
  char body[MAX_REQUESTS][128];
  long handed_out; /* texts given to the library */
  long handed_back; /* texts the library gave back through free */
} host_transport;

static host_transport g_transport;

/* Starts a listing from clean counters. It must run before each one, because expect_requests wants
   exactly three requests. The inner callbacks are saved across the memset since main sets them
   only once. */
static void transport_reset(void) {
  kelvaron_io inner = g_transport.inner;
  memset(&g_transport, 0, sizeof g_transport);
  g_transport.inner = inner;
}

/* The listings are expected to use post alone, so a call here is itself a failure, and -1 makes
   the request fail too. */
static int host_get(void *ctx, const char *url, char **response, int64_t *status, char **error) {
  (void)ctx;
  (void)url;
  (void)response;
  (void)status;
  (void)error;
  fail("transport", "the library called get");
  return -1;
}

/* Checks the request, records its endpoint and body for expect_requests, then forwards it to the
   fixture transport. Most mismatches are only counted and the request still goes on, so the
   listing can finish and show further differences. */
static int host_post(void *ctx, const char *url, const char *body, const char *content_type,
                     char **response, int64_t *status, char **error) {
  /* This transport has no argument for headers, so the authorization is expected in the query.
     TOKEN_ENCODED is what proves that the token was percent-encoded. */
  static const char auth[] = "?authorization=Bearer%20" TOKEN_ENCODED;
  host_transport *t = ctx;
  const char *path;
  const char *query;
  int rc;
  /* Compared by address before t is used, since reading through a foreign pointer would be
     undefined. */
  if (t != &g_transport) {
    fail("transport", "ctx is not the host's context");
    return -1;
  }
  /* The code after the inner call reads *response and *error to count texts, so a stale value left
     by the caller would be counted as a text handed out. */
  if (*response != NULL || *status != 0 || *error != NULL)
    fail("transport", "out-variables not cleared before the call");
  expect_str("transport", "content type", content_type, "application/json");
  if (strncmp(url, "https://", 8) != 0) fail("transport", "URL is not https");
  /* The endpoint lies between the origin and the query. */
  path = strchr(url + 8, '/');
  query = strchr(url, '?');
  /* strcmp runs from the question mark to the end of the URL, so a further parameter after the
     token fails as well. The order test keeps the length computed below from going negative. */
  if (!path || !query || query < path || strcmp(query, auth) != 0) {
    fail("transport", "URL does not end with the endpoint and the authorization parameter");
  } else if (t->requests < MAX_REQUESTS) {
    /* For the first page this is the 20 bytes of /2/files/list_folder, without host or query. */
    size_t n = (size_t)(query - path);
    if (n >= sizeof t->endpoint[0]) n = sizeof t->endpoint[0] - 1;
    memcpy(t->endpoint[t->requests], path, n);
    t->endpoint[t->requests][n] = '\0';
    snprintf(t->body[t->requests], sizeof t->body[0], "%s", body ? body : "(null)");
  }
  /* Outside the branch above, so that a request with a bad URL or one beyond the recorded eight
     still shows in the total. */
  t->requests++;
  rc = t->inner.post(t->inner.ctx, url, body, content_type, response, status, error);
  /* The response and the error text are counted apart, because each has to come back through
     host_free in a call of its own. */
  if (*response) t->handed_out++;
  if (*error) t->handed_out++;
  if (rc != 0) fprintf(stderr, "c_host: transport: %s\n", *error ? *error : "post failed");
  return rc;
}

static void host_free(void *ctx, void *text) {
  host_transport *t = ctx;
  if (t != &g_transport) {
    fail("transport", "free got a foreign ctx");
    return;
  }
  /* Counted whatever text is, so a call with NULL would upset the balance against handed_out,
     which counts only real texts. */
  t->handed_back++;
  /* The fixture transport made the text, so its own free has to release it, with its own context. */
  t->inner.free(t->inner.ctx, text);
}

/* The context is the static g_transport, so it outlives the functions that hold the returned
   record. */
static kelvaron_io host_io(void) {
  kelvaron_io io;
  io.ctx = &g_transport;
  io.get = host_get;
  io.post = host_post;
  io.free = host_free;
  return io;
}

/* The requests of one listing of FOLDER: the first page with the given limit, then the two
 * continuations. */
static void expect_requests(const char *where, const char *first_body) {
  static const char *const continue_bodies[2] = {"{\"cursor\":\"cur-1\"}",
                                                 "{\"cursor\":\"cur-2\"}"};
  int i;
  /* A wrong total ends the check, since comparing slots that were not filled would only add
     misleading messages. */
  expect_int(where, "requests sent", g_transport.requests, 3);
  if (g_transport.requests != 3) return;
  expect_str(where, "endpoint of request 1", g_transport.endpoint[0], "/2/files/list_folder");
  expect_str(where, "body of request 1", g_transport.body[0], first_body);
  for (i = 1; i < 3; i++) {
    expect_str(where, "endpoint of a continuation", g_transport.endpoint[i],
               "/2/files/list_folder/continue");
    expect_str(where, "body of a continuation", g_transport.body[i], continue_bodies[i - 1]);
  }
  /* Runs after the listing has ended, when each response and error text must have been given back. */
  expect_int(where, "texts handed back", g_transport.handed_back, g_transport.handed_out);
}

/* ---- The three faces -------------------------------------------------------------------------- */

static void list_through_handler_table(void) {
  const char *where = "handler table";
  const kvrch_handler *h = lib.kvrch_get();
  kelvaron_io io = host_io();
  char out[4096];
  int32_t rc;
  if (h == NULL) {
    fail(where, "kvrch_get gave NULL");
    return;
  }
  /* The host may keep the pointer, so a second call has to give the same table. */
  if (lib.kvrch_get() != h) fail(where, "kvrch_get gave another address");
  expect_str(where, "provider", h->provider, "DROPBOX");
  expect_int(where, "host_code", h->host_code, 35);
  if (!h->validate || !h->list || !h->stream_url) fail(where, "an operation is NULL");
  if (h->reserved != NULL) fail(where, "reserved is not NULL");
  /* The check above only reports a missing operation. Only list is called here, so only its
     absence stops the test. */
  if (!h->list) return;

  transport_reset();
  /* Keeps out a valid empty string should list write nothing, since it is printed and compared
     below. */
  memset(out, 0, sizeof out);
  /* One call has to fetch all three pages by itself; the three requests checked at the end show
     that it did. */
  rc = h->list(&io, SETTINGS, FOLDER, out, (int32_t)sizeof out);
  expect_int(where, "list result", rc, KVRCH_OK);
  if (rc != KVRCH_OK) fprintf(stderr, "c_host: %s: reply %s\n", where, out);
  expect_str(where, "items document", out, k_items);
  expect_requests(where, "{\"path\":\"" FOLDER "\",\"limit\":2000}");
}

static void check_record(const char *where, const kvdbx_backend_entry *r,
                         const expected_entry *e) {
  expect_int(where, "struct_size", r->struct_size, 72);
  /* The two values differ only in the bit 0x10, which goes with a present id: a.mp3 should have
     0x31, b.mp3 0x21. */
  expect_int(where, "flags", r->flags, e->id ? 0x31 : 0x21);
  expect_str(where, "name", r->name, e->name);
  expect_str(where, "locator", r->locator, e->locator);
  expect_int(where, "is_folder", r->is_folder, e->is_folder);
  expect_int(where, "size", r->size, e->size);
  expect_int(where, "reserved_a", r->reserved_a, -1);
  expect_int(where, "reserved_b", (long long)r->reserved_b, 0);
  expect_str(where, "id", r->id, e->id);
  /* Compares the pointers, not the texts: both fields have to point at the same string. */
  if (r->locator_copy != r->locator) fail(where, "locator_copy is not the locator's text");
}

/* Larger than the longest page, which holds two entries, so that some records stay unused and can
   be checked for stray writes. It is also the limit expected in the first request, so the literal
   8 there must follow any change. */
#define CAPACITY 8
/* HOST_HEADER and HOST_TAIL are marks that the library has no cause to write, placed at either end
   of the request record. A change in either means a write outside the library's own fields. */
#define HOST_HEADER 0x1122334455667788ull
#define HOST_TAIL 0x8877665544332211ull
#define POISON 0xA5

/* The host's own list request record, which continues after the library's fields. */
typedef struct host_list_req {
  /* The record is 64 bytes, so tail starts right behind it and catches the first byte written past
     its end. */
  kvdbx_backend_list_req req;
  uint64_t tail;
} host_list_req;

/* Tells whether n bytes still hold the POISON fill, and so whether the library left a record
   alone. */
static int untouched(const void *p, size_t n) {
  const unsigned char *b = p;
  size_t i;
  for (i = 0; i < n; i++)
    if (b[i] != POISON) return 0;
  return 1;
}

/* Drives the table as a host would: install the transport, open, list page by page with the
   returned cursor, then close. The same host_ctx address goes to open, list and close. */
static void list_through_backend_table(void) {
  /* The cursor expected after each page. Page 3 does carry cur-3 in its text, but with no page to
     follow the library should give NULL. */
  static const char *const cursors[3] = {"cur-1", "cur-2", NULL};
  static const int page_sizes[3] = {2, 1, 1};
  const kvdbx_backend_table *be = lib.backend();
  kelvaron_io io = host_io();
  kvdbx_backend_entry records[CAPACITY];
  host_list_req host;
  int32_t cancel = 0;
  int host_ctx = 0;
  int page;
  int seen = 0;
  char where[64];
  if (be == NULL) {
    fail("backend table", "kvdbx_backend gave NULL");
    return;
  }
  if (lib.backend() != be) fail("backend table", "kvdbx_backend gave another address");
  expect_int("backend table", "struct_size", (long long)be->struct_size, 72);
  expect_str("backend table", "name", be->name, "dropbox");
  expect_int("backend table", "word_a", (long long)be->word_a, 11);
  expect_int("backend table", "word_b", (long long)be->word_b, 0);
  if (!be->open || !be->list || !be->stat || !be->locator || !be->close) {
    fail("backend table", "an operation is NULL");
    return;
  }

  expect_int("backend table", "kvdbx_set_io", lib.set_io(&io), 1);
  expect_int("backend table", "open", be->open(&host_ctx, SETTINGS), KVDBX_BE_OK);
  /* Placed after open, so that the three expected requests count only what the list calls send. */
  transport_reset();

  memset(&host, 0, sizeof host);
  host.req.host_header = HOST_HEADER;
  /* A NULL cursor asks for the first page. */
  host.req.cursor_in = NULL;
  host.req.entry_array = records;
  host.req.capacity = CAPACITY;
  host.req.cancel_flag = &cancel;
  host.tail = HOST_TAIL;
  for (page = 0; page < 3; page++) {
    int32_t rc;
    uint64_t i;
    snprintf(where, sizeof where, "backend list, page %d", page + 1);
    /* Filled again for each page, or records left from the page before could pass as freshly
       written. */
    memset(records, POISON, sizeof records);
    /* 99 is neither a page size nor a valid flag, so a field that the library failed to set is
       noticed. */
    host.req.count_out = 99;
    host.req.has_more_out = 99;
    rc = be->list(&host_ctx, FOLDER, &host.req);
    expect_int(where, "status", rc, KVDBX_BE_OK);
    if (rc != KVDBX_BE_OK) {
      fprintf(stderr, "c_host: %s: %s\n", where, lib.last_error());
      return;
    }
    expect_int(where, "count_out", (long long)host.req.count_out, page_sizes[page]);
    /* The comparison gives 1, 1 and 0 for the three pages. */
    expect_int(where, "has_more_out", host.req.has_more_out, cursors[page] != NULL);
    expect_str(where, "next_cursor_out", host.req.next_cursor_out, cursors[page]);
    if (host.req.host_header != HOST_HEADER) fail(where, "host_header changed");
    if (host.tail != HOST_TAIL) fail(where, "the host's fields after the record changed");
    if (host.req.entry_array != records || host.req.capacity != CAPACITY ||
        host.req.cancel_flag != &cancel)
      fail(where, "an input field changed");
    /* Bounded by CAPACITY as well, so a count_out that is too large cannot lead the loop past the
       array. */
    for (i = 0; i < host.req.count_out && i < CAPACITY; i++) {
      /* Stops a page that gives too many records from being compared with rows of the next page. */
      if (seen >= ENTRY_COUNT || k_entries[seen].page != page) {
        fail(where, "more records than the page holds");
        break;
      }
      check_record(where, &records[i], &k_entries[seen]);
      seen++;
    }
    /* i goes on from where the loop above stopped, so this covers just the records that were not
       checked as entries. */
    for (; i < CAPACITY; i++)
      if (!untouched(&records[i], sizeof records[i]))
        fail(where, "a record beyond count_out was written");
    /* Continue from the library's own cursor text, as a host does. */
    host.req.cursor_in = host.req.next_cursor_out;
    /* Should the library end the listing early, the total of seen records below falls short of
       ENTRY_COUNT and reports it. */
    if (!host.req.has_more_out) break;
  }
  expect_int("backend list", "records over all pages", seen, ENTRY_COUNT);
  expect_int("backend list", "has_more_out after the last page", host.req.has_more_out, 0);
  /* Every page is decoded afresh, so the flat API now sees the last page alone. */
  expect_int("backend list", "kvdbx_count after the last page", lib.count(), 1);
  /* The page limit follows the capacity of the request, 8, where the other two faces ask for 2000. */
  expect_requests("backend list", "{\"path\":\"" FOLDER "\",\"limit\":8}");
  be->close(&host_ctx);
  /* The flat API looks at the same entries, so closing the backend has to empty its table too. */
  expect_int("backend close", "kvdbx_count", lib.count(), 0);
}

/* Entry i of the default client's table in one call, into a whole record and into a record of
 * the first fields only. */
static void check_entry_record(const char *at, int i, const expected_entry *e) {
  kvdbx_entry_record r;
  memset(&r, 0, sizeof r);
  /* On the way in, struct_size tells the library how much room the caller has; on return it is
     compared with how much was filled. */
  r.struct_size = sizeof r;
  expect_int(at, "kvdbx_client_entry_record", lib.entry_record(lib.default_client(), i, &r), 0);
  expect_int(at, "record struct_size", (long long)r.struct_size, (long long)sizeof r);
  expect_str(at, "record name", r.name, e->name);
  expect_str(at, "record locator", r.locator, e->locator);
  /* A missing id is an empty string in this record, where the backend's record has NULL. */
  expect_str(at, "record id", r.id, e->id ? e->id : "");
  expect_str(at, "record path_display", r.path_display, e->path_display);
  expect_int(at, "record is_folder", r.is_folder, e->is_folder);
  expect_int(at, "record size", r.size, e->size);
  memset(&r, 0, sizeof r);
  /* Ends three bytes into locator: 16 + 3 = 19. A field that does not fit whole must be left out,
     so the size that comes back should be 16. */
  r.struct_size = (uint32_t)(offsetof(kvdbx_entry_record, locator) + 3);
  expect_int(at, "short record", lib.entry_record(lib.default_client(), i, &r), 0);
  expect_int(at, "short record struct_size", (long long)r.struct_size,
             (long long)offsetof(kvdbx_entry_record, locator));
  expect_str(at, "short record name", r.name, e->name);
  /* The memset above left the pointer NULL, so any other value means a write beyond the room
     given. */
  if (r.locator != NULL) fail(at, "short record got its locator");
}

/* The same folder through calls that keep their state in the library. Here the pages add up, to 2,
   3 and then 4 entries, while each backend list call replaces the page before it. */
static void list_through_flat_api(void) {
  const char *where = "flat API";
  kelvaron_io io = host_io();
  int rc;
  int i;
  expect_int(where, "kvdbx_set_io", lib.set_io(&io), 1);
  lib.set_token(TOKEN);
  transport_reset();
  rc = lib.list(FOLDER);
  expect_int(where, "kvdbx_list", rc, 0);
  if (rc != 0) {
    fprintf(stderr, "c_host: %s: %s\n", where, lib.last_error());
    return;
  }
  expect_int(where, "last code", lib.last_code(), KVDBX_OK);
  expect_str(where, "last error", lib.last_error(), "ok");
  expect_int(where, "entries after the first page", lib.count(), 2);
  expect_int(where, "kvdbx_has_more after page 1", lib.has_more(), 1);
  expect_int(where, "kvdbx_list_next after page 1", lib.list_next(), 1);
  expect_int(where, "entries after the second page", lib.count(), 3);
  expect_int(where, "kvdbx_list_next after page 2", lib.list_next(), 0);
  expect_int(where, "kvdbx_has_more after the last page", lib.has_more(), 0);
  /* The last page said no more follow: nothing is sent. */
  expect_int(where, "kvdbx_list_next after the last page", lib.list_next(), 0);
  if (lib.last_code() != KVDBX_OK) fprintf(stderr, "c_host: %s: %s\n", where, lib.last_error());
  expect_int(where, "kvdbx_count", lib.count(), ENTRY_COUNT);
  /* Also bounded by the library's own count, so that a short listing is reported once above and
     not again for each missing entry. */
  for (i = 0; i < ENTRY_COUNT && i < lib.count(); i++) {
    const expected_entry *e = &k_entries[i];
    char at[64];
    snprintf(at, sizeof at, "flat API, entry %d", i);
    expect_str(at, "kvdbx_name", lib.name(i), e->name);
    expect_int(at, "kvdbx_is_folder", lib.is_folder(i), e->is_folder);
    expect_int(at, "kvdbx_size", lib.size(i), e->size);
    expect_str(at, "kvdbx_id", lib.id(i), e->id ? e->id : "");
    expect_str(at, "kvdbx_path_display", lib.path_display(i), e->path_display);
    check_entry_record(at, i, e);
  }
  /* ENTRY_COUNT is the first index past the end, and -1 lies before the start. The accessors
     should answer with "" and -1. The latter is also a folder's size, so it does not by itself
     mean a bad index. */
  expect_str(where, "kvdbx_name out of range", lib.name(ENTRY_COUNT), "");
  expect_int(where, "kvdbx_size out of range", lib.size(-1), -1);
  expect_str(where, "kvdbx_result_json", lib.result_json(), k_items);
  /* list_next was called three times, yet only three requests in all are expected, which proves
     that the last call sent nothing. */
  expect_requests(where, "{\"path\":\"" FOLDER "\",\"limit\":2000}");
}

/* The content hasher, which needs no transport: a short content is one block, so its hash is the
 * SHA-256 of the SHA-256 of "abc"; a second final is refused. */
static void hash_content(void) {
  const char *where = "content hasher";
  char hex[65];
  kvdbx_content_hasher *h = lib.hasher_new();
  if (h == NULL) {
    fail(where, "kvdbx_content_hasher_new gave NULL");
    return;
  }
  /* The content comes in two pieces to show that the hash does not depend on how the data is cut
     up. */
  lib.hasher_update(h, "ab", 2);
  lib.hasher_update(h, "c", 1);
  expect_int(where, "final", lib.hasher_final(h, hex), 0);
  expect_str(where, "hash", hex, "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
  /* Failures come back as the negated error code. */
  expect_int(where, "second final", lib.hasher_final(h, hex), -KVDBX_INVALID_ARG);
  /* final does not release the hasher, so it is freed here after both calls. */
  lib.hasher_free(h);
}

/* ---- A download through a transport with headers, written in C -------------------------------- */

static const char k_file[] = {'f', 'i', 'l', 'e', '\0', 'd', 'a', 't', 'a'};
/* Static because the response still points at it after c_exchange has returned. */
static kvdbx_header g_reply_headers[1];
static int g_exchanges, g_releases;
/* Copies of two request headers, taken during the exchange and compared once the download has
   returned. */
static char g_arg[64], g_auth[64];

/* Answers a download without a network: it notes the request headers, fills in the response, and
   delivers the file through the caller's write callback instead of the response body. */
static int c_exchange(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp) {
  size_t i;
  (void)ctx;
  g_exchanges++;
  for (i = 0; i < req->header_count; i++) {
    if (strcmp(req->headers[i].name, "Dropbox-API-Arg") == 0)
      snprintf(g_arg, sizeof g_arg, "%s", req->headers[i].value);
    if (strcmp(req->headers[i].name, "Authorization") == 0)
      snprintf(g_auth, sizeof g_auth, "%s", req->headers[i].value);
  }
  /* Spelled in capitals on purpose for the test: header names are case-insensitive in HTTP, so the
     rev inside must be found all the same. */
  g_reply_headers[0].name = "DROPBOX-API-RESULT";
  /* The size of 9 agrees with the nine bytes of k_file; keep the two in step. */
  g_reply_headers[0].value =
      "{\".tag\":\"file\",\"name\":\"f\",\"path_display\":\"/f\",\"rev\":\"0123456789\","
      "\"size\":9}";
  resp->status = 200;
  resp->headers = g_reply_headers;
  resp->header_count = 1;
  /* Two pieces, the first ending at the NUL byte. */
  if (req->write(req->write_ctx, k_file, 5) != 0) return 1;
  /* The remaining 9 - 5 = 4 bytes. A writer that returns non-zero ends the exchange with an error. */
  if (req->write(req->write_ctx, k_file + 5, sizeof k_file - 5) != 0) return 1;
  return 0;
}

/* The response holds only static data, so there is nothing to free; the call is counted to show
   that it pairs with the exchange. */
static void c_release(void *ctx, kvdbx_http_response *resp) {
  (void)ctx;
  (void)resp;
  g_releases++;
}

typedef struct c_sink {
  char bytes[32];
  size_t n;
} c_sink;

/* Appends to the sink. Data that does not fit is refused whole with a non-zero result, which
   c_exchange treats as a failed write. */
static int c_write(void *ctx, const void *data, size_t size) {
  c_sink *s = (c_sink *)ctx;
  if (s->n + size > sizeof s->bytes) return 1;
  memcpy(s->bytes + s->n, data, size);
  s->n += size;
  return 0;
}

/* Runs one download through a transport with headers, then checks that bad input is refused. It
   replaces the token set by the flat API test and takes its own transport out again before the
   last checks. */
static void download_through_headers(void) {
  const char *where = "download";
  kvdbx_transport t;
  c_sink sink;
  memset(&t, 0, sizeof t);
  memset(&sink, 0, sizeof sink);
  t.struct_size = sizeof t;
  t.exchange = c_exchange;
  t.release = c_release;
  /* set_transport is expected to give 1 for an installed record, 0 when NULL removes it, and a
     negative code for a refused one. */
  expect_int(where, "kvdbx_set_transport", lib.set_transport(&t), 1);
  lib.set_token("tok");
  expect_int(where, "kvdbx_client_download",
             lib.download(lib.default_client(), "/caf\xc3\xa9", 0, c_write, &sink), 0);
  expect_int(where, "bytes", (long long)sink.n, (long long)sizeof k_file);
  /* memcmp and not strcmp, because the content has a NUL in the middle and none at its end. */
  if (memcmp(sink.bytes, k_file, sizeof k_file) != 0) fail(where, "bytes differ");
  expect_str(where, "Dropbox-API-Arg", g_arg, "{\"path\":\"/caf\\u00e9\"}");
  expect_str(where, "Authorization", g_auth, "Bearer tok");
  expect_str(where, "rev", lib.stat_rev(lib.default_client()), "0123456789");
  {
    kvdbx_entry_record r;
    kvdbx_failure_record f;
    memset(&r, 0, sizeof r);
    memset(&f, 0x5a, sizeof f); /* so that every field checked is one the call wrote */
    r.struct_size = sizeof r;
    f.struct_size = sizeof f;
    expect_int(where, "kvdbx_client_stat_record", lib.stat_record(lib.default_client(), &r), 0);
    expect_str(where, "record rev", r.rev, "0123456789");
    expect_int(where, "kvdbx_client_failure_record",
               lib.failure_record(lib.default_client(), &f), 0);
    expect_int(where, "failure record code", f.code, KVDBX_OK);
    expect_str(where, "failure record message", f.message, "ok");
    expect_int(where, "failure record reason", f.reason, KVDBX_REASON_NONE);
  }
  expect_int(where, "exchanges", g_exchanges, 1);
  expect_int(where, "releases", g_releases, 1);
  /* 32 - 1 = 31 bytes, the longest size that must still be refused. */
  t.struct_size = KVDBX_TRANSPORT_MIN_SIZE - 1;
  expect_int(where, "short record", lib.set_transport(&t), -KVDBX_INVALID_ARG);
  expect_int(where, "uninstall", lib.set_transport(NULL), 0);
  /* A refused download lets go of the last one's stat texts too. */
  expect_int(where, "no writer", lib.download(lib.default_client(), "/f", 0, NULL, NULL),
             -KVDBX_INVALID_ARG);
  expect_str(where, "rev after", lib.stat_rev(lib.default_client()), "");
  {
    kvdbx_entry_record r;
    kvdbx_failure_record f;
    memset(&r, 0, sizeof r);
    memset(&f, 0, sizeof f);
    r.struct_size = sizeof r;
    f.struct_size = sizeof f;
    /* The refused download left no file details behind, so there is no record to give. */
    expect_int(where, "stat record after", lib.stat_record(lib.default_client(), &r),
               -KVDBX_INVALID_ARG);
    /* The call itself succeeds; the error of the client is in f.code, as a positive number where
       the calls return it negated. */
    expect_int(where, "failure record after", lib.failure_record(lib.default_client(), &f), 0);
    expect_int(where, "failure record code after", f.code, KVDBX_INVALID_ARG);
  }
}

/* Checks run from the least dependent to the most: layouts, loading, symbols, fixtures, then the
   faces. Clean-up follows whether or not the faces were run. */
int main(int argc, char **argv) {
  void *handle;
  char *fixtures;
  kelvaron_io fake;
  if (argc != 2) {
    fprintf(stderr, "usage: %s path/to/libkvdbx.so\n", argv[0]);
    return 2;
  }
  check_layouts();

  /* RTLD_NOW makes an unresolved function in the library fail here rather than at its first call.
     RTLD_LOCAL keeps its symbols out of the global scope, so they are reached only through dlsym
     on this handle. */
  handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "c_host: dlopen %s: %s\n", argv[1], dlerror());
    return 1;
  }
  if (!resolve_all(handle)) {
    fprintf(stderr, "c_host: %d failure(s)\n", g_failures);
    /* Going on would mean calling through null function pointers. */
    return 1;
  }
  expect_str("library", "kvdbx_version", lib.version(), "1.3.0");
  expect_str("library", "kvdbx_strerror(3)", lib.strerror_(KVDBX_NOT_FOUND), "not_found");
  expect_str("library", "kvdbx_strerror(13)", lib.strerror_(13), "conflict");
  /* 14 is expected to have no name of its own and so checks the fallback text. */
  expect_str("library", "kvdbx_strerror(14)", lib.strerror_(14), "unknown");

  fixtures = fixture_document();
  expect_int("fixtures", "kvdbx_fake_load", lib.fake_load(fixtures), 0);
  free(fixtures);
  memset(&fake, 0, sizeof fake);
  if (lib.io_fake(&fake) != &fake) fail("fixtures", "kvdbx_io_fake did not return its argument");
  /* The fixture transport needs no context, so ctx is expected to be NULL while the three
     callbacks are set. */
  if (fake.ctx != NULL || !fake.get || !fake.post || !fake.free)
    fail("fixtures", "kvdbx_io_fake filled the record wrongly");
  /* Must precede the listings: host_post and host_free forward to these callbacks, and
     transport_reset only carries them over. */
  g_transport.inner = fake;

  /* After a layout mismatch the host and the library would read the shared records differently, so
     calls that pass them are made only with no failure so far. */
  if (g_failures == 0) {
    list_through_handler_table();
    list_through_backend_table();
    list_through_flat_api();
    hash_content();
    download_through_headers();
  }

  /* Leave nothing behind before unloading. */
  if (lib.backend() != NULL && lib.backend()->close != NULL) lib.backend()->close(NULL);
  /* The resets need the library's code and so come before dlclose. Nothing after dlclose may use
     the pointers in lib. */
  lib.fake_reset();
  lib.set_io(NULL);
  lib.set_token(NULL);
  lib.set_refresh(NULL, NULL);
  if (dlclose(handle) != 0) fail("dlclose", dlerror());

  if (g_failures != 0) {
    fprintf(stderr, "c_host: %d failure(s)\n", g_failures);
    return 1;
  }
  puts("c_host: all three faces listed the folder as expected; the content hasher agreed");
  return 0;
}
