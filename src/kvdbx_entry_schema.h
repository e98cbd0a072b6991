// The fields of an entry, named once. The items document, the storage-backend record and every
// other writer of an entry go through this table, so that a field added here reaches all of
// them and none can drop one the others have.
#ifndef KVDBX_ENTRY_SCHEMA_H
#define KVDBX_ENTRY_SCHEMA_H

#include <cstdlib>
#include <string_view>

#include "kvdbx_backend.h"
#include "kvdbx_forms.h"
#include "kvdbx_client_record.h"

namespace kvdbx {

// How a field is written: a text (left out when the entry has none), a folder flag (true or
// false), or a size (-1 for anything below 0).
enum class FieldKind { kText, kFlag, kSize };

// Whether a text may be kept: the form the service documents for it.
using TextForm = bool (*)(std::string_view text);

struct EntryField {
  std::string_view key;  // the member's name in the items document (and in the service's reply)
  FieldKind kind;
  char *kvdbx_entry::*text;
  int32_t kvdbx_entry::*flag;
  int64_t kvdbx_entry::*number;
  // Where the backend record carries it; null for a field the record has no place for.
  const char *kvdbx_backend_entry::*record_text;
  int32_t kvdbx_backend_entry::*record_flag;
  int64_t kvdbx_backend_entry::*record_number;
  // Whether the items document carries it. The document's members are fixed: fields added
  // after them reach hosts through the accessors only.
  bool in_items = true;
  // For a text taken over from the service's member of the same name as it is: the form it
  // must have to be kept. Null for the fields the decoder derives itself.
  TextForm service_form = nullptr;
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
    // Neither in the items document nor in the backend record.
    {"rev", FieldKind::kText, &kvdbx_entry::rev, nullptr, nullptr, nullptr, nullptr, nullptr,
     false, kvdbx_form_rev},
    {"content_hash", FieldKind::kText, &kvdbx_entry::content_hash, nullptr, nullptr, nullptr,
     nullptr, nullptr, false, kvdbx_form_content_hash},
    {"client_modified", FieldKind::kText, &kvdbx_entry::client_modified, nullptr, nullptr,
     nullptr, nullptr, nullptr, false, kvdbx_form_service_time},
    {"server_modified", FieldKind::kText, &kvdbx_entry::server_modified, nullptr, nullptr,
     nullptr, nullptr, nullptr, false, kvdbx_form_service_time},
    {"is_downloadable", FieldKind::kFlag, nullptr, &kvdbx_entry::is_downloadable, nullptr,
     nullptr, nullptr, nullptr, false},
    {"is_deleted", FieldKind::kFlag, nullptr, &kvdbx_entry::is_deleted, nullptr, nullptr,
     nullptr, nullptr, false},
    // Only the entries of what others shared have them; the shared listing's decoder sets them.
    {"preview_url", FieldKind::kText, &kvdbx_entry::preview_url, nullptr, nullptr, nullptr,
     nullptr, nullptr, false},
    {"owner", FieldKind::kText, &kvdbx_entry::owner, nullptr, nullptr, nullptr, nullptr, nullptr,
     false},
    {"access_type", FieldKind::kText, &kvdbx_entry::access_type, nullptr, nullptr, nullptr,
     nullptr, nullptr, false},
};

// Every field of kvdbx_entry but `reserved` is in the table: a field added to the entry and
// not here fails this check.
static_assert(sizeof(kEntryFields) / sizeof(kEntryFields[0]) == 15 &&
                  sizeof(kvdbx_entry) == 11 * sizeof(char *) + 3 * sizeof(int64_t) +
                                             2 * sizeof(int32_t),
              "an entry field is missing from kEntryFields");

// The items document's members are the first six fields, in this order.
static_assert([] {
  size_t listed = 0;
  for (const EntryField &f : kEntryFields) listed += f.in_items ? 1 : 0;
  return listed == 6 && kEntryFields[5].in_items && !kEntryFields[6].in_items;
}(), "the items document's members changed");

// Releases every text of an entry and nulls it.
inline void free_entry_texts(kvdbx_entry *e) {
  for (const EntryField &f : kEntryFields) {
    if (f.kind != FieldKind::kText) continue;
    std::free(e->*f.text);
    e->*f.text = nullptr;
  }
}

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
