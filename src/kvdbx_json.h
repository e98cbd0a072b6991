// Small RAII guards (yyjson documents, owned texts, decoded entries) and lookups over yyjson,
// shared by the library's source units.
#ifndef KVDBX_JSON_H
#define KVDBX_JSON_H

#include <yyjson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kvdbx_client_record.h"
#include "kvdbx_entry_schema.h"

namespace kvdbx {

// Owns a read document.
class ReadDoc {
 public:
  ReadDoc() = default;
  explicit ReadDoc(yyjson_doc *doc) : doc_(doc) {}
  ReadDoc(const ReadDoc &) = delete;
  ReadDoc &operator=(const ReadDoc &) = delete;
  ReadDoc(ReadDoc &&other) noexcept : doc_(other.doc_), error_(other.error_) {
    other.doc_ = nullptr;
  }
  ~ReadDoc() { yyjson_doc_free(doc_); }

  // Strict read of a NUL-terminated text: no reader flags, nothing after the value.
  static ReadDoc parse(const char *text) {
    ReadDoc doc;
    doc.reset(text);
    return doc;
  }
  // Replaces the document with a strict read of text.
  void reset(const char *text) {
    yyjson_doc_free(doc_);
    doc_ = read(text, &error_);
  }
  yyjson_val *root() const { return doc_ ? yyjson_doc_get_root(doc_) : nullptr; }
  // The root when the text parsed and its root is an object; else null.
  yyjson_val *object() const {
    yyjson_val *r = root();
    return yyjson_is_obj(r) ? r : nullptr;
  }
  explicit operator bool() const { return doc_ != nullptr; }
  // Whether the text failed to read for a string that is not valid text: bytes that are not
  // UTF-8, an escape of a lone surrogate, an unescaped control character.
  bool invalid_text() const { return !doc_ && error_ == YYJSON_READ_ERROR_INVALID_STRING; }
  // Whether the text could not be read for want of memory.
  bool out_of_memory() const {
    return !doc_ && error_ == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
  }

 private:
  static yyjson_doc *read(const char *text, yyjson_read_code *error) {
    *error = YYJSON_READ_SUCCESS;
    if (!text) return nullptr;
    yyjson_read_err err{};
    // Without the in-situ flag the reader leaves the text as it is.
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text), std::strlen(text), 0, nullptr,
                                       &err);
    if (!doc) *error = err.code;
    return doc;
  }
  yyjson_doc *doc_ = nullptr;
  yyjson_read_code error_ = YYJSON_READ_SUCCESS;
};

// Owns a mutable document.
class MutDoc {
 public:
  MutDoc() : doc_(yyjson_mut_doc_new(nullptr)) {}
  MutDoc(const MutDoc &) = delete;
  MutDoc &operator=(const MutDoc &) = delete;
  ~MutDoc() { yyjson_mut_doc_free(doc_); }
  yyjson_mut_doc *get() const { return doc_; }
  explicit operator bool() const { return doc_ != nullptr; }
  // Compact text with no writer flags, allocated with malloc; null on failure.
  char *write() const { return doc_ ? yyjson_mut_write(doc_, 0, nullptr) : nullptr; }

 private:
  yyjson_mut_doc *doc_;
};

// Overwrites size bytes at data with zeros. The empty assembly after the stores counts as
// reading the bytes, so the compiler keeps the zeros although the memory is freed or goes out
// of scope right after: a plain memset there may be dropped.
inline void wipe(void *data, size_t size) {
  if (!data || !size) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// Frees a text that held a credential, wiping it first; null is nothing.
inline void free_secret(char *text) {
  if (!text) return;
  wipe(text, std::strlen(text));
  std::free(text);
}

inline void free_text(char *text) { std::free(text); }

// Owns a malloc'd text, which Release lets go of.
template <void (*Release)(char *)>
class Text {
 public:
  Text() = default;
  explicit Text(char *text) : text_(text) {}
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
  ~Text() { Release(text_); }
  char *get() const { return text_; }
  char **out() {
    reset();
    return &text_;
  }
  char *release() {
    char *t = text_;
    text_ = nullptr;
    return t;
  }
  void reset(char *text = nullptr) {
    Release(text_);
    text_ = text;
  }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  char *text_ = nullptr;
};

// A text of the library's own.
using OwnedText = Text<free_text>;
// A text that holds a credential (a form with a token, an authorized URL): wiped when it is let
// go of.
using SecretText = Text<free_secret>;

// Owns a decoded entry's texts; starts empty, as the decoders require.
class OwnedEntry {
 public:
  OwnedEntry() = default;
  OwnedEntry(const OwnedEntry &) = delete;
  OwnedEntry &operator=(const OwnedEntry &) = delete;
  ~OwnedEntry() { free_entry_texts(&entry_); }
  kvdbx_entry *get() { return &entry_; }
  const kvdbx_entry *operator->() const { return &entry_; }
  // Hands the texts over to the caller; the guard is empty again.
  kvdbx_entry release() {
    kvdbx_entry taken = entry_;
    entry_ = kEmpty;
    return taken;
  }

 private:
  static constexpr kvdbx_entry kEmpty{nullptr, nullptr, nullptr, nullptr, 0, -1, -1};
  kvdbx_entry entry_ = kEmpty;
};

// The first member with this exact key, when it is an object's member; else null.
inline yyjson_val *member(yyjson_val *obj, const char *key) { return yyjson_obj_get(obj, key); }

// The first member's string, or null when it is absent or not a string.
inline const char *member_str(yyjson_val *obj, const char *key) {
  yyjson_val *v = yyjson_obj_get(obj, key);
  return yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
}

// Makes room for one more record in a growable array of `count` records: `first` records when
// it has none, then twice as many each time it is full, by reallocation. False when memory runs
// out or the capacity would pass INT32_MAX; the array and its capacity are then as they were.
template <class T>
bool grow_array(T *&array, int32_t count, int32_t &capacity, int32_t first) {
  if (count < capacity) return true;
  if (capacity > INT32_MAX / 2) return false;
  const int32_t cap = capacity == 0 ? first : capacity * 2;
  void *grown = std::realloc(array, static_cast<size_t>(cap) * sizeof(T));
  if (!grown) return false;
  array = static_cast<T *>(grown);
  capacity = cap;
  return true;
}

// A heap copy of the bytes with a NUL after them, for a text whose length is known (no scan
// for it, as kvdbx_strdup makes); null when memory runs out.
inline char *copy_text(std::string_view text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// A heap copy of a string value, its length taken from the document; null when the value is
// not a string or memory runs out. A NUL inside ends the copy's text as it ends the value's.
inline char *copy_str(yyjson_val *v) {
  return yyjson_is_str(v) ? copy_text({yyjson_get_str(v), yyjson_get_len(v)}) : nullptr;
}

// Whether a string value holds a NUL character, which a NUL-terminated copy would cut off.
inline bool str_holds_nul(yyjson_val *v) {
  return yyjson_is_str(v) && std::strlen(yyjson_get_str(v)) != yyjson_get_len(v);
}

// Reads a service reply, releasing its text, for the string of the first member `key` of its
// object; the string lies in doc. Null when it has none (the caller records the failure).
inline const char *reply_member_str(ReadDoc &doc, OwnedText &reply, const char *key) {
  doc.reset(reply.get());
  reply.reset();
  return member_str(doc.object(), key);
}

// An integer (signed or unsigned) as a signed 64-bit value.
inline bool as_int64(yyjson_val *v, int64_t *out) {
  if (yyjson_is_sint(v)) {
    *out = yyjson_get_sint(v);
    return true;
  }
  if (yyjson_is_uint(v)) {
    *out = static_cast<int64_t>(yyjson_get_uint(v));
    return true;
  }
  return false;
}

}  // namespace kvdbx

#endif  // KVDBX_JSON_H
