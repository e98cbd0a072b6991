// The items document is written by hand for speed; it must be byte for byte what yyjson's writer
// gives for the same members. These tests hold the two side by side over awkward texts.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kvdbx_internal.h"
#include "library_test.h"
#include "recording_transport.h"

namespace {

using ItemsWriter = kvdbx_test::LibraryTest;

// One row that feeds both sides: reference() prints it through yyjson and load_table() stores it
// in the entry table. The flags has_id and has_display tell an absent member from an empty one, so
// an empty id with has_id set must still be printed as "id":"".
struct Texts {
  std::string name, locator, path_display, id;
  bool has_id, has_display;
  int64_t size;
  bool folder;
};

// The reference: the same document through yyjson's mutable document and writer.
std::string reference(const std::vector<Texts> &rows) {
  yyjson_mut_doc *d = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = yyjson_mut_obj(d);
  yyjson_mut_val *items = yyjson_mut_arr(d);
  yyjson_mut_doc_set_root(d, root);
  for (const Texts &t : rows) {
    yyjson_mut_val *o = yyjson_mut_obj(d);
    // yyjson prints members in the order they are added, so these calls fix the order the
    // handwritten writer has to follow.
    yyjson_mut_obj_add_strcpy(d, o, "name", t.name.c_str());
    yyjson_mut_obj_add_strcpy(d, o, "path", t.locator.c_str());
    yyjson_mut_obj_add_bool(d, o, "folder", t.folder);
    // A negative size of whatever value is printed as -1. load_table() stores the size unchanged,
    // so the library has to make the same reduction itself.
    yyjson_mut_obj_add_int(d, o, "size", t.size >= 0 ? t.size : -1);
    if (t.has_id) yyjson_mut_obj_add_strcpy(d, o, "id", t.id.c_str());
    if (t.has_display) yyjson_mut_obj_add_strcpy(d, o, "path_display", t.path_display.c_str());
    yyjson_mut_arr_append(items, o);
  }
  yyjson_mut_obj_add_val(d, root, "items", items);
  // Flag 0 gives compact output and makes yyjson refuse invalid UTF-8 by returning null. The text
  // is a separate allocation from the C heap, hence the plain free below.
  char *text = yyjson_mut_write(d, 0, nullptr);
  std::string out = text ? text : "<write failed>";
  std::free(text);
  yyjson_mut_doc_free(d);
  return out;
}

// Puts rows straight into the entry table, as a decoded page would, and marks the document due.
void load_table(const std::vector<Texts> &rows) {
  for (const Texts &t : rows) {
    if (g_state.entry_count == g_state.entry_capacity) {
      g_state.entry_capacity = g_state.entry_capacity ? g_state.entry_capacity * 2 : 8;
      g_state.entries = static_cast<kvdbx_entry *>(std::realloc(
          g_state.entries, sizeof(kvdbx_entry) * static_cast<size_t>(g_state.entry_capacity)));
    }
    // The reference is taken only after the growth above, since realloc may move the whole table.
    kvdbx_entry &e = g_state.entries[g_state.entry_count++];
    // Memory from realloc is uninitialised, so the entry is cleared before its members are set.
    e = kvdbx_entry{};
    // The table's texts lie in its arena, which emptying the table releases.
    auto text = [](const std::string &s) { return kvdbx_arena_copy(&g_state.entry_texts, s); };
    e.name = text(t.name);
    e.locator = text(t.locator);
    // A null pointer marks a member as absent, matching the flags that reference() tests.
    e.path_display = t.has_display ? text(t.path_display) : nullptr;
    e.id = t.has_id ? text(t.id) : nullptr;
    e.is_folder = t.folder;
    e.size = t.size;
    e.reserved = -1;
  }
  g_state.items_count = g_state.entry_count;
  g_state.items_ready = 1;
}

// The document as a host prints it page by page: each entry's object (kvdbx_client_item_json)
// between the brackets, joined with commas; each object measured first, then written into a
// buffer of just its size.
std::string joined_items() {
  kvdbx_client *c = kvdbx_default_client();
  std::string out = "{\"items\":[";
  for (int i = 0; i < kvdbx_client_count(c); i++) {
    // A null buffer of size 0 only measures: the result is the object's length without the
    // terminating NUL.
    const int64_t n = kvdbx_client_item_json(c, i, nullptr, 0);
    if (n < 0) return "<item " + std::to_string(i) + ": " + std::to_string(n) + ">";
    std::string item(static_cast<size_t>(n) + 1, 'x');
    // Two bytes cannot hold an object, so the call must still return the full length and leave an
    // empty string. The initial "x" shows that the NUL was written by the call.
    char small[2] = "x";
    if (kvdbx_client_item_json(c, i, small, sizeof small) != n || small[0] != '\0')
      return "<item " + std::to_string(i) + " written into too small a buffer>";
    if (kvdbx_client_item_json(c, i, item.data(), item.size()) != n || item[n] != '\0')
      return "<item " + std::to_string(i) + " not written>";
    // Drops the NUL, which would otherwise end up inside the joined document.
    item.resize(static_cast<size_t>(n));
    out += (i ? "," : "") + item;
  }
  return out + "]}";
}

TEST_F(ItemsWriter, EveryAsciiByteAndSizeEdgeMatchesTheJsonWriter) {
  std::vector<Texts> rows;
  // Starts at 1 because the texts are C strings, in which a NUL would end the text early.
  for (int c = 1; c < 128; c++) {
    std::string s = "a" + std::string(1, static_cast<char>(c)) + "z";
    // The divisors vary the members from row to row. For c = 42 the row has an id, a display path
    // and the folder flag, with size 42000126; for c = 10 it has an id only, and its size of -10
    // must come out as -1.
    rows.push_back({s, "/" + s, "/P" + s, "id:" + s, c % 2 == 0, c % 3 == 0,
                    c % 5 == 0 ? -c : c * 1000003LL, c % 7 == 0});
  }
  // The ends of the 64-bit range: the minimum is printed as -1, the maximum with all its 19
  // digits, and zero stays a real size.
  rows.push_back({"min", "/min", "", "", false, false, INT64_MIN, false});
  rows.push_back({"max", "/max", "", "", false, false, INT64_MAX, false});
  rows.push_back({"zero", "/zero", "", "", false, false, 0, false});
  load_table(rows);
  EXPECT_EQ(reference(rows), kvdbx_result_json());
  EXPECT_EQ(reference(rows), joined_items());
}

TEST_F(ItemsWriter, MultiByteTextsMatchTheJsonWriter) {
  // Besides ordinary text these hold the borders of valid UTF-8: U+0080, U+D7FF and U+E000 on
  // either side of the surrogates, and U+10FFFF. U+2028 and the byte order mark must pass as they
  // are.
  const char *texts[] = {"Café.txt", "日本語メモ.md", "😀 emoji", "\xe2\x80\xa8 line sep",
                         "\xef\xbb\xbf bom", "\xf4\x8f\xbf\xbf max", "\xc2\x80 first",
                         "\xed\x9f\xbf before surrogates", "\xee\x80\x80 after", "quote\"\\/"};
  std::vector<Texts> rows;
  for (const char *t : texts) rows.push_back({t, t, t, t, true, true, 7, false});
  load_table(rows);
  EXPECT_EQ(reference(rows), kvdbx_result_json());
  EXPECT_EQ(reference(rows), joined_items());
}

TEST_F(ItemsWriter, RandomTextsMatchTheJsonWriter) {
  // The fixed seed repeats the same rows on each run, so a failure can be reproduced.
  std::mt19937 rng(20261222);
  const std::vector<std::string> pieces = {"a", "Z", "/", "\"", "\\", "\n", "\x01", "\x1f",
                                           "\x7f", "é", "日", "😀", " ", "\t", "id:"};
  std::vector<Texts> rows;
  for (int i = 0; i < 500; i++) {
    auto text = [&] {
      std::string s;
      // Takes 0 to 11 pieces, so empty texts occur too, also for an id that is present.
      for (int k = static_cast<int>(rng() % 12); k > 0; k--) s += pieces[rng() % pieces.size()];
      return s;
    };
    // Shifts a 32-bit draw to the range -2147483648 to 2147483647, so about half of the sizes are
    // negative.
    rows.push_back({text(), text(), text(), text(), rng() % 2 == 0, rng() % 2 == 0,
                    static_cast<int64_t>(rng()) - (1LL << 31), rng() % 4 == 0});
  }
  load_table(rows);
  EXPECT_EQ(reference(rows), kvdbx_result_json());
  EXPECT_EQ(reference(rows), joined_items());
}

TEST_F(ItemsWriter, TextThatIsNotUtf8GivesTheEmptyDocumentAsTheJsonWriterRefusesIt) {
  // In order: an overlong slash, a surrogate, a code point above U+10FFFF, an overlong NUL, a lone
  // continuation byte, a sequence cut short and a five-byte form.
  const char *bad[] = {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe0\x80\x80", "\x80",
                       "\xe2\x82", "\xf8\x88\x80\x80\x80"};
  for (const char *b : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(b)));
    // load_table() appends, so the table is emptied first; otherwise the bad text would not be
    // entry 1 in later rounds.
    kvdbx_test::reset_library_state();
    std::vector<Texts> rows = {{"ok", "/ok", "", "", false, false, 1, false},
                               {b, "/x", "", "", false, false, 1, false}};
    load_table(rows);
    EXPECT_EQ("<write failed>", reference(rows));
    EXPECT_STREQ("{\"items\":[]}", kvdbx_result_json());
    char buf[64] = "x";
    // The whole document is given up for one bad text, but a single item fails only for its own
    // entry: entry 0 can still be printed.
    EXPECT_GT(kvdbx_client_item_json(kvdbx_default_client(), 0, buf, sizeof buf), 0);
    EXPECT_EQ(-KVDBX_PROTOCOL, kvdbx_client_item_json(kvdbx_default_client(), 1, buf, sizeof buf));
  }
}

TEST_F(ItemsWriter, AnItemOfNoEntryOrIntoNoBufferIsRefused) {
  load_table({{"ok", "/ok", "", "", false, false, 1, false}});
  kvdbx_client *c = kvdbx_default_client();
  char buf[64] = "x";
  // The table holds one entry, so 1 is the first index past its end.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_item_json(c, 1, buf, sizeof buf));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_item_json(c, -1, buf, sizeof buf));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_item_json(nullptr, 0, buf, sizeof buf));
  // A null buffer is accepted for measuring with size 0, but not together with a size that
  // promises room.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_item_json(c, 0, nullptr, sizeof buf));
  // The refusals above leave the caller's buffer untouched, unlike a buffer that is merely too
  // small, which is emptied.
  EXPECT_STREQ("x", buf);
  const std::string item = R"({"name":"ok","path":"/ok","folder":false,"size":1})";
  EXPECT_EQ(static_cast<int64_t>(item.size()), kvdbx_client_item_json(c, 0, buf, sizeof buf));
  EXPECT_EQ(item, buf);
}

}  // namespace
