// The fields of an entry in the library's records. The items document, the storage-backend
// record and every other writer of an entry go through this table, so that a field added here
// reaches all of them and none can drop one the others have; its keys, kinds and order are the
// shared list's (src/shared/kvdbx_entry_keys.h), which the tool's entry table is made from too.
#ifndef KVDBX_ENTRY_SCHEMA_H
#define KVDBX_ENTRY_SCHEMA_H

#include <cstdlib>
#include <iterator>
#include <string_view>

#include "kvdbx_backend.h"
#include "kvdbx_forms.h"
#include "kvdbx_client_record.h"
#include "kvdbx_entry_keys.h"

namespace kvdbx {

using kvdbx_shared::EntryKeyId;
using kvdbx_shared::FieldKind;

// Whether a text may be kept: the form the service documents for it.
using TextForm = bool (*)(std::string_view text);

// A field's key, kind and place (src/shared/kvdbx_entry_keys.h, which the tool builds from as
// well), with where the library's records hold it.
struct EntryField : kvdbx_shared::EntryKey {
  char *kvdbx_entry::*text;
  int32_t kvdbx_entry::*flag;
  int64_t kvdbx_entry::*number;
  // Where the backend record carries it; null for a field the record has no place for.
  const char *kvdbx_backend_entry::*record_text;
  int32_t kvdbx_backend_entry::*record_flag;
  int64_t kvdbx_backend_entry::*record_number;
  // For a text taken over from the service's member of the same name as it is: the form it
  // must have to be kept. Null for the fields the decoder derives itself.
  TextForm service_form = nullptr;
};

constexpr const kvdbx_shared::EntryKey &key_of(EntryKeyId id) {
  return kvdbx_shared::entry_key(id);
}

// In the order of the entry keys.
inline constexpr EntryField kEntryFields[] = {
    {key_of(EntryKeyId::kName), &kvdbx_entry::name, nullptr, nullptr, &kvdbx_backend_entry::name,
     nullptr, nullptr},
    {key_of(EntryKeyId::kPath), &kvdbx_entry::locator, nullptr, nullptr,
     &kvdbx_backend_entry::locator, nullptr, nullptr},
    {key_of(EntryKeyId::kFolder), nullptr, &kvdbx_entry::is_folder, nullptr, nullptr,
     &kvdbx_backend_entry::is_folder, nullptr},
    {key_of(EntryKeyId::kSize), nullptr, nullptr, &kvdbx_entry::size, nullptr, nullptr,
     &kvdbx_backend_entry::size},
    {key_of(EntryKeyId::kId), &kvdbx_entry::id, nullptr, nullptr, &kvdbx_backend_entry::id,
     nullptr, nullptr},
    {key_of(EntryKeyId::kPathDisplay), &kvdbx_entry::path_display, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    // Neither in the items document nor in the backend record.
    {key_of(EntryKeyId::kRev), &kvdbx_entry::rev, nullptr, nullptr, nullptr, nullptr, nullptr,
     kvdbx_form_rev},
    {key_of(EntryKeyId::kContentHash), &kvdbx_entry::content_hash, nullptr, nullptr, nullptr,
     nullptr, nullptr, kvdbx_form_content_hash},
    {key_of(EntryKeyId::kClientModified), &kvdbx_entry::client_modified, nullptr, nullptr,
     nullptr, nullptr, nullptr, kvdbx_form_service_time},
    {key_of(EntryKeyId::kServerModified), &kvdbx_entry::server_modified, nullptr, nullptr,
     nullptr, nullptr, nullptr, kvdbx_form_service_time},
    {key_of(EntryKeyId::kIsDownloadable), nullptr, &kvdbx_entry::is_downloadable, nullptr,
     nullptr, nullptr, nullptr},
    {key_of(EntryKeyId::kIsDeleted), nullptr, &kvdbx_entry::is_deleted, nullptr, nullptr,
     nullptr, nullptr},
    // Only the entries of what others shared have them; the shared listing's decoder sets them.
    {key_of(EntryKeyId::kPreviewUrl), &kvdbx_entry::preview_url, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {key_of(EntryKeyId::kOwner), &kvdbx_entry::owner, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {key_of(EntryKeyId::kAccessType), &kvdbx_entry::access_type, nullptr, nullptr, nullptr,
     nullptr, nullptr},
};

// Every field of kvdbx_entry but `reserved` is in the table: a field added to the entry and
// not here fails this check.
static_assert(sizeof(kEntryFields) / sizeof(kEntryFields[0]) == 15 &&
                  sizeof(kvdbx_entry) == 11 * sizeof(char *) + 3 * sizeof(int64_t) +
                                             2 * sizeof(int32_t),
              "an entry field is missing from kEntryFields");

// One row for each entry key, in the keys' order, holding the member of its kind (and only
// that one): a key added to the shared list and not here, or a row of the wrong kind, fails.
static_assert([] {
  if (std::size(kEntryFields) != kvdbx_shared::kEntryKeyCount) return false;
  for (size_t i = 0; i < kvdbx_shared::kEntryKeyCount; i++) {
    const EntryField &f = kEntryFields[i];
    if (f.id != kvdbx_shared::kEntryKeys[i].id) return false;
    const bool text = f.text != nullptr, flag = f.flag != nullptr, size = f.number != nullptr;
    if (text + flag + size != 1) return false;
    if (text != (f.kind == FieldKind::kText) || flag != (f.kind == FieldKind::kFlag)) return false;
  }
  return true;
}(), "the entry schema is out of step with the entry keys");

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
