// The public records of an entry and of a failure: which field of the client's state each
// field of a record carries, and how much of a record a host of another version gets. The
// entry record's columns are checked against the entry schema, so that a field added there
// and not here fails to build.
#include "kvdbx_ops_records.h"

#include <cstddef>
#include <cstring>

#include "kvdbx_entry_schema.h"

namespace {

constexpr char kEmpty[] = "";

// ---- Layouts ---------------------------------------------------------------------------------

// Where each field of a record ends, in the order of the fields: a host's struct_size takes
// the fields whose end it reaches.
#define KVDBX_END(type, field) (offsetof(type, field) + sizeof(type::field))
constexpr size_t kEntryEnds[] = {
    KVDBX_END(kvdbx_entry_record, is_folder),       KVDBX_END(kvdbx_entry_record, name),
    KVDBX_END(kvdbx_entry_record, locator),         KVDBX_END(kvdbx_entry_record, id),
    KVDBX_END(kvdbx_entry_record, path_display),    KVDBX_END(kvdbx_entry_record, size),
    KVDBX_END(kvdbx_entry_record, rev),             KVDBX_END(kvdbx_entry_record, content_hash),
    KVDBX_END(kvdbx_entry_record, client_modified), KVDBX_END(kvdbx_entry_record, server_modified),
    KVDBX_END(kvdbx_entry_record, is_downloadable), KVDBX_END(kvdbx_entry_record, is_deleted),
    KVDBX_END(kvdbx_entry_record, preview_url),     KVDBX_END(kvdbx_entry_record, owner),
    KVDBX_END(kvdbx_entry_record, access_type),
};
constexpr size_t kFailureEnds[] = {
    KVDBX_END(kvdbx_failure_record, code),
    KVDBX_END(kvdbx_failure_record, failure_class),
    KVDBX_END(kvdbx_failure_record, http_status),
    KVDBX_END(kvdbx_failure_record, retry_after_s),
    KVDBX_END(kvdbx_failure_record, retry_after_given),
    KVDBX_END(kvdbx_failure_record, message),
    KVDBX_END(kvdbx_failure_record, summary),
    KVDBX_END(kvdbx_failure_record, write_failure),
    KVDBX_END(kvdbx_failure_record, reason),
};
#undef KVDBX_END

// Each field begins where the one before it ends: no padding, so that every end is a field's
// and the whole record is covered.
template <size_t N>
constexpr bool packed(const size_t (&ends)[N], size_t first_width, size_t record_size) {
  for (size_t i = 1; i < N; i++)
    if (ends[i] <= ends[i - 1]) return false;
  return ends[0] == sizeof(uint32_t) + first_width && ends[N - 1] == record_size;
}

static_assert(sizeof(kvdbx_entry_record) == KVDBX_ENTRY_RECORD_SIZE);
static_assert(offsetof(kvdbx_entry_record, struct_size) == 0);
static_assert(offsetof(kvdbx_entry_record, name) == 8);
static_assert(offsetof(kvdbx_entry_record, size) == 40);
static_assert(offsetof(kvdbx_entry_record, is_downloadable) == 80);
static_assert(offsetof(kvdbx_entry_record, access_type) == 104);
static_assert(packed(kEntryEnds, sizeof(int32_t), sizeof(kvdbx_entry_record)));
static_assert(sizeof(kvdbx_failure_record) == KVDBX_FAILURE_RECORD_SIZE);
static_assert(offsetof(kvdbx_failure_record, message) == 24);
static_assert(offsetof(kvdbx_failure_record, write_failure) == 40);
static_assert(offsetof(kvdbx_failure_record, reason) == 44);
static_assert(packed(kFailureEnds, sizeof(int32_t), sizeof(kvdbx_failure_record)));
static_assert(KVDBX_RECORD_MIN_SIZE == kEntryEnds[0] && KVDBX_RECORD_MIN_SIZE == kFailureEnds[0]);

// ---- The entry record's columns ----------------------------------------------------------------

struct TextColumn {
  char *kvdbx_entry::*entry;
  const char *kvdbx_entry_record::*record;
};
struct FlagColumn {
  int32_t kvdbx_entry::*entry;
  int32_t kvdbx_entry_record::*record;
};

constexpr TextColumn kTexts[] = {
    {&kvdbx_entry::name, &kvdbx_entry_record::name},
    {&kvdbx_entry::locator, &kvdbx_entry_record::locator},
    {&kvdbx_entry::id, &kvdbx_entry_record::id},
    {&kvdbx_entry::path_display, &kvdbx_entry_record::path_display},
    {&kvdbx_entry::rev, &kvdbx_entry_record::rev},
    {&kvdbx_entry::content_hash, &kvdbx_entry_record::content_hash},
    {&kvdbx_entry::client_modified, &kvdbx_entry_record::client_modified},
    {&kvdbx_entry::server_modified, &kvdbx_entry_record::server_modified},
    {&kvdbx_entry::preview_url, &kvdbx_entry_record::preview_url},
    {&kvdbx_entry::owner, &kvdbx_entry_record::owner},
    {&kvdbx_entry::access_type, &kvdbx_entry_record::access_type},
};
constexpr FlagColumn kFlags[] = {
    {&kvdbx_entry::is_folder, &kvdbx_entry_record::is_folder},
    {&kvdbx_entry::is_downloadable, &kvdbx_entry_record::is_downloadable},
    {&kvdbx_entry::is_deleted, &kvdbx_entry_record::is_deleted},
};

// Every field of the entry schema has its column: the texts and flags above, and the size.
constexpr size_t schema_count(kvdbx::FieldKind kind) {
  size_t n = 0;
  for (const kvdbx::EntryField &f : kvdbx::kEntryFields) n += f.kind == kind ? 1 : 0;
  return n;
}
static_assert(schema_count(kvdbx::FieldKind::kText) == sizeof kTexts / sizeof kTexts[0],
              "an entry schema text has no column in the entry record");
static_assert(schema_count(kvdbx::FieldKind::kFlag) == sizeof kFlags / sizeof kFlags[0],
              "an entry schema flag has no column in the entry record");
static_assert(schema_count(kvdbx::FieldKind::kSize) == 1);

const char *text_or_empty(const char *text) { return text ? text : kEmpty; }

// Copies the fields of full within the host's struct_size (the size field itself aside).
template <class Record, size_t N>
int put(const Record &full, Record *out, const size_t (&ends)[N]) {
  const uint32_t given = out->struct_size;
  if (given < KVDBX_RECORD_MIN_SIZE) return -KVDBX_INVALID_ARG;
  // A host of this version (or a later one) takes the whole record, in one copy of a size
  // known here.
  if (given >= sizeof full) {
    *out = full;
    out->struct_size = static_cast<uint32_t>(sizeof full);
    return 0;
  }
  size_t fit = ends[0];
  for (size_t end : ends)
    if (end <= given) fit = end;
  constexpr size_t kFrom = sizeof full.struct_size;
  std::memcpy(reinterpret_cast<char *>(out) + kFrom, reinterpret_cast<const char *>(&full) + kFrom,
              fit - kFrom);
  out->struct_size = static_cast<uint32_t>(fit);
  return 0;
}

}  // namespace

kvdbx_entry_record kvdbx_record_of(const kvdbx_entry *e) {
  kvdbx_entry_record r{};
  r.struct_size = KVDBX_ENTRY_RECORD_SIZE;
  for (const TextColumn &t : kTexts) r.*t.record = text_or_empty(e ? e->*t.entry : nullptr);
  for (const FlagColumn &f : kFlags) r.*f.record = e ? e->*f.entry : 0;
  r.size = e ? e->size : -1;
  return r;
}

const kvdbx_entry *kvdbx_stat_item(const kvdbx_client *c) {
  // An emptied result (no stat yet, or a failed one) has no name.
  return c && c->stat_result.name ? &c->stat_result : nullptr;
}

kvdbx_failure_record kvdbx_failure_of(const kvdbx_client *c) {
  kvdbx_failure_record r{};
  r.struct_size = KVDBX_FAILURE_RECORD_SIZE;
  r.code = c->last_code;
  r.failure_class = c->failure_class;
  r.http_status = c->last_http_status;
  r.retry_after_s = c->retry_after_s;
  r.retry_after_given = c->retry_after_given;
  r.message = c->last_message;
  r.summary = c->last_summary;
  r.write_failure = c->write_failure;
  r.reason = c->failure_reason;
  return r;
}

int kvdbx_put_record(const kvdbx_entry_record &full, kvdbx_entry_record *out) {
  return put(full, out, kEntryEnds);
}

int kvdbx_put_record(const kvdbx_failure_record &full, kvdbx_failure_record *out) {
  return put(full, out, kFailureEnds);
}
