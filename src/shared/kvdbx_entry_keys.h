// The keys of an entry's fields, one list for the library and the tool (both build from
// src/shared/, the kvdbx_shared target): each field's JSON key, its kind and its place, in the
// order of the items document's members. The library's entry schema (kvdbx_entry_schema.h)
// adds where each field lies in its records; the tool's entry table (tools/tool_entry.cc) where
// it lies in the tool's. No library type appears here.
#ifndef KVDBX_SHARED_ENTRY_KEYS_H
#define KVDBX_SHARED_ENTRY_KEYS_H

#include <cstddef>
#include <string_view>

namespace kvdbx_shared {

// How a field is written: a text (left out of the items document when the entry has none), a
// flag (true or false), or a size (-1 for anything below 0).
enum class FieldKind { kText, kFlag, kSize };

// Each field, named for what it holds; its value is its place in kEntryKeys.
enum class EntryKeyId : std::size_t {
  kName,
  kPath,  // the locator: the "id:" reference, else the display path
  kFolder,
  kSize,
  kId,
  kPathDisplay,
  kRev,
  kContentHash,
  kClientModified,
  kServerModified,
  kIsDownloadable,
  kIsDeleted,
  kPreviewUrl,
  kOwner,
  kAccessType,
  kCount
};

struct EntryKey {
  EntryKeyId id;
  std::string_view key;  // the member's name in the items document (and in the service's reply)
  FieldKind kind;
  // Whether the items document carries it. The document's members are fixed: fields added
  // after them reach hosts through the accessors and the entry record only.
  bool in_items;
};

// In the order of the items document's members, which are the first kItemsMembers.
inline constexpr EntryKey kEntryKeys[] = {
    {EntryKeyId::kName, "name", FieldKind::kText, true},
    {EntryKeyId::kPath, "path", FieldKind::kText, true},
    {EntryKeyId::kFolder, "folder", FieldKind::kFlag, true},
    {EntryKeyId::kSize, "size", FieldKind::kSize, true},
    {EntryKeyId::kId, "id", FieldKind::kText, true},
    {EntryKeyId::kPathDisplay, "path_display", FieldKind::kText, true},
    {EntryKeyId::kRev, "rev", FieldKind::kText, false},
    {EntryKeyId::kContentHash, "content_hash", FieldKind::kText, false},
    {EntryKeyId::kClientModified, "client_modified", FieldKind::kText, false},
    {EntryKeyId::kServerModified, "server_modified", FieldKind::kText, false},
    {EntryKeyId::kIsDownloadable, "is_downloadable", FieldKind::kFlag, false},
    {EntryKeyId::kIsDeleted, "is_deleted", FieldKind::kFlag, false},
    // Only the entries of what others shared have them.
    {EntryKeyId::kPreviewUrl, "preview_url", FieldKind::kText, false},
    {EntryKeyId::kOwner, "owner", FieldKind::kText, false},
    {EntryKeyId::kAccessType, "access_type", FieldKind::kText, false},
};

inline constexpr std::size_t kEntryKeyCount = sizeof kEntryKeys / sizeof kEntryKeys[0];
inline constexpr std::size_t kItemsMembers = 6;

constexpr const EntryKey &entry_key(EntryKeyId id) {
  return kEntryKeys[static_cast<std::size_t>(id)];
}

static_assert(kEntryKeyCount == static_cast<std::size_t>(EntryKeyId::kCount),
              "an entry key id has no key, or a key no id");
static_assert([] {
  for (std::size_t i = 0; i < kEntryKeyCount; ++i) {
    if (static_cast<std::size_t>(kEntryKeys[i].id) != i) return false;
    if (kEntryKeys[i].in_items != (i < kItemsMembers)) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kEntryKeys[j].key == kEntryKeys[i].key) return false;
  }
  return true;
}(), "the entry keys are out of order, the items document's members are not first, or a key "
     "is named twice");

}  // namespace kvdbx_shared

#endif  // KVDBX_SHARED_ENTRY_KEYS_H
