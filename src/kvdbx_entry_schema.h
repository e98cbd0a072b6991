// The fields of an entry, named once. The items document, the storage-backend record and every
// other writer of an entry go through this table, so that a field added here reaches all of
// them and none can drop one the others have.
#ifndef KVDBX_ENTRY_SCHEMA_H
#define KVDBX_ENTRY_SCHEMA_H

#include <string_view>

#include "kvdbx_backend.h"
#include "kvdbx_internal.h"

namespace kvdbx {

// How a field is written: a text (left out when the entry has none), a folder flag (true or
// false), or a size (-1 for anything below 0).
enum class FieldKind { kText, kFlag, kSize };

struct EntryField {
  std::string_view key;  // the member's name in the items document
  FieldKind kind;
  char *kvdbx_entry::*text;
  int32_t kvdbx_entry::*flag;
  int64_t kvdbx_entry::*number;
  // Where the backend record carries it; null for a field the record has no place for.
  const char *kvdbx_backend_entry::*record_text;
  int32_t kvdbx_backend_entry::*record_flag;
  int64_t kvdbx_backend_entry::*record_number;
};

// In the order of the items document's members.
inline constexpr EntryField kEntryFields[] = {
    {"name", FieldKind::kText, &kvdbx_entry::name, nullptr, nullptr, &kvdbx_backend_entry::name,
     nullptr, nullptr},
    {"path", FieldKind::kText, &kvdbx_entry::locator, nullptr, nullptr,
     &kvdbx_backend_entry::locator, nullptr, nullptr},
    {"folder", FieldKind::kFlag, nullptr, &kvdbx_entry::is_folder, nullptr, nullptr,
     &kvdbx_backend_entry::is_folder, nullptr},
    {"size", FieldKind::kSize, nullptr, nullptr, &kvdbx_entry::size, nullptr, nullptr,
     &kvdbx_backend_entry::size},
    {"id", FieldKind::kText, &kvdbx_entry::id, nullptr, nullptr, &kvdbx_backend_entry::id,
     nullptr, nullptr},
    {"path_display", FieldKind::kText, &kvdbx_entry::path_display, nullptr, nullptr, nullptr,
     nullptr, nullptr},
};

// Every field of kvdbx_entry but `reserved` is in the table: a field added to the entry and
// not here fails this check.
static_assert(sizeof(kEntryFields) / sizeof(kEntryFields[0]) == 6 &&
                  sizeof(kvdbx_entry) == 4 * sizeof(char *) + 3 * sizeof(int64_t),
              "an entry field is missing from kEntryFields");

// Writes the fields of an entry that the backend record carries into a zeroed record.
inline void write_record_fields(const kvdbx_entry &e, kvdbx_backend_entry *out) {
  for (const EntryField &f : kEntryFields) {
    switch (f.kind) {
      case FieldKind::kText:
        if (f.record_text) out->*f.record_text = e.*f.text;
        break;
      case FieldKind::kFlag:
        if (f.record_flag) out->*f.record_flag = e.*f.flag;
        break;
      case FieldKind::kSize:
        if (f.record_number) out->*f.record_number = e.*f.number;
        break;
    }
  }
}

}  // namespace kvdbx

#endif  // KVDBX_ENTRY_SCHEMA_H
