// Decoding: the path helpers, one metadata object into an entry, listing pages into the entry
// table, and the items document written from that table.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <climits>
#include <cstdio>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using std::optional;
using std::string;

// Keeps null and "" apart, which the comparisons depend on: null becomes nullopt, while "" becomes
// a present but empty string. The test on the pointer must come first, because building a
// std::string from a null pointer is undefined.
optional<string> opt(const char *text) {
  return text ? optional<string>(text) : std::nullopt;
}

// Takes over a text that a helper returned; "<null>" stands for a null result.
string take(char *text) {
  // The copy is made before the free, so the result outlives the helper's block. Freeing a null
  // pointer does nothing, so the null case needs no branch of its own.
  string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// One entry of the table, copied out so that it can be compared as a whole.
struct Row {
  // These are optional so that a missing text and an empty one compare unequal: an entry decoded
  // from {"path_display":""} has path_display "" but id null.
  optional<string> name;
  optional<string> locator;
  optional<string> path_display;
  optional<string> id;
  int32_t is_folder = 0;
  // The default is -1, the value the decoder gives an entry without a usable integer size; 0 would
  // mean a real empty file.
  int64_t size = -1;
  // The defaulted comparison goes through each member, so a field added to Row takes part in every
  // table comparison at once. It then also has to be filled by row_of, file_row and folder_row,
  // and printed below.
  bool operator==(const Row &) const = default;
};

// Has to stand before the printer for Row. An optional<string> belongs to namespace std, so
// argument-dependent lookup would not look in this namespace, and the Row printer finds this
// overload only because it is already declared.
std::ostream &operator<<(std::ostream &os, const optional<string> &text) {
  return text ? os << '"' << *text << '"' : os << "null";
}

// GoogleTest finds this through the namespace of Row when a comparison fails, and prints both rows
// field by field instead of as raw bytes. Quotes around present texts make "" differ visibly from
// null.
std::ostream &operator<<(std::ostream &os, const Row &r) {
  return os << "{name=" << r.name << " locator=" << r.locator << " path_display="
            << r.path_display << " id=" << r.id << " folder=" << r.is_folder
            << " size=" << r.size << "}";
}

// Makes string copies, so the row remains valid after the entry is freed or the table is replaced.
// The reserved field and the texts beyond these four are not carried over; tests that care about
// them check them separately.
Row row_of(const kvdbx_entry &e) {
  return Row{opt(e.name), opt(e.locator), opt(e.path_display), opt(e.id), e.is_folder, e.size};
}

// Reads the state directly rather than through the accessors, so the locator is included. It
// covers entry_count slots, not entry_capacity: slots past the count hold no entry.
std::vector<Row> table_rows() {
  std::vector<Row> rows;
  for (int32_t i = 0; i < g_state.entry_count; i++) rows.push_back(row_of(g_state.entries[i]));
  return rows;
}

// Everything a page decode leaves behind that a caller can observe.
struct Listing {
  std::vector<Row> rows;
  optional<string> cursor;
  int32_t has_more = 0;
  string items;
  bool operator==(const Listing &) const = default;
};

// Prints the rows one after another and then the remaining state, so a failed comparison shows in
// one message whether the table, the cursor, the flag or the document differs.
std::ostream &operator<<(std::ostream &os, const Listing &l) {
  os << "{rows=[";
  for (const Row &r : l.rows) os << r << ' ';
  return os << "] cursor=" << l.cursor << " has_more=" << l.has_more << " items=" << l.items
            << "}";
}

// Braced initialisers are evaluated left to right, so the rows, cursor and flag are copied before
// the document is asked for. The document goes straight into a std::string, so it has to be
// non-null, also for an empty listing.
Listing listing() {
  return Listing{table_rows(), opt(g_state.cursor), g_state.has_more, kvdbx_result_json()};
}

// Takes its texts in the order of Row, with null meaning absent, and fixes the folder flag at 0.
// The locator is given as the decoder builds it, for example "id:abc" for the id "abc".
Row file_row(const char *name, const char *locator, const char *path_display, const char *id,
             int64_t size) {
  return Row{opt(name), opt(locator), opt(path_display), opt(id), 0, size};
}

// Has no size parameter because a decoded folder has size -1 whatever its JSON says.
Row folder_row(const char *name, const char *locator, const char *path_display,
               const char *id) {
  return Row{opt(name), opt(locator), opt(path_display), opt(id), 1, -1};
}

using ParseTest = kvdbx_test::LibraryTest;

// ---- Path helpers --------------------------------------------------------------------------

using ParsePaths = ParseTest;

// A null input is a case of its own; the expected output is never null, since both helpers answer
// null with a text.
struct PathCase {
  const char *in;
  const char *out;
};

// Three rules cover the table. Null, "" and "/" all give "", the form for the root. A text that
// starts with "/" or with lower-case "id:" is returned as it is. Anything else gets one "/" in
// front, so "ID:x" becomes "/ID:x". Nothing is trimmed or collapsed: "a//b/" becomes "/a//b/", and
// "//" stays "//" rather than counting as the root.
TEST_F(ParsePaths, NormalizeApiPath) {
  const PathCase cases[] = {
      {nullptr, ""},      {"", ""},           {"/", ""},          {"a/b", "/a/b"},
      {"/a", "/a"},       {"id:xyz", "id:xyz"}, {"id:", "id:"},   {"ID:x", "/ID:x"},
      {"Id:x", "/Id:x"},  {"id", "/id"},      {"i", "/i"},        {"//a", "//a"},
      {"//", "//"},       {"/a/", "/a/"},     {"a//b/", "/a//b/"}, {" ", "/ "},
      {"Musik/Ä", "/Musik/Ä"}, {"x id:y", "/x id:y"},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.in ? c.in : "<null>");
    // The expected C string is compared with a std::string, so this is a comparison of contents,
    // not of addresses. take also frees the helper's result in every round.
    EXPECT_EQ(c.out, take(kvdbx_normalize_api_path(c.in)));
  }
}

// The result is what follows the last slash. A text that is empty or made of slashes alone has no
// segment and gives "Dropbox", but a path with some other character before its final slash gives
// "": "///" yields the fallback name, "/A/" and "/a//" yield the empty text.
TEST_F(ParsePaths, LastSegment) {
  const PathCase cases[] = {
      {nullptr, "Dropbox"}, {"", "Dropbox"},   {"/", "Dropbox"},   {"///", "Dropbox"},
      {"B.txt", "B.txt"},   {"/a/b", "b"},     {"a/", ""},         {"/A/", ""},
      {"/A/B.txt", "B.txt"}, {"//x", "x"},     {"a/b/c", "c"},     {"/Fotos/ß.jpg", "ß.jpg"},
      {"/a//", ""},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.in ? c.in : "<null>");
    EXPECT_EQ(c.out, take(kvdbx_last_segment(c.in)));
  }
}

// The seeded code and text serve as a marker: a helper that cleared the error on success, or
// recorded one for its null input, would change them. The results are freed directly because only
// the side effect matters here.
TEST_F(ParsePaths, HelpersLeaveTheLastErrorAlone) {
  kvdbx_set_err(&g_state, KVDBX_RATE_LIMITED, "before");
  std::free(kvdbx_normalize_api_path("a"));
  std::free(kvdbx_last_segment(nullptr));
  std::free(kvdbx_fuzz_build_locator("a", "/b"));
  EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_last_code());
  EXPECT_STREQ("before", kvdbx_last_error());
}

// ---- One metadata object -------------------------------------------------------------------

using ParseMetadata = ParseTest;

// A text that the decoder must overwrite or clear; seen afterwards, it was left in place.
char kStale[] = "stale";

// Carries reserved beside the row because Row does not hold it. The defaults are also what a
// caller gets when the JSON text itself could not be read.
struct Decoded {
  int rc = 0;
  Row row;
  int64_t reserved = 0;
  bool stale = false;  // some field was neither cleared nor written
};

// Runs fill_from_meta over the root object of a JSON text, on a record full of stale values.
Decoded decode_object(const char *json) {
  Decoded out;
  // Flags of 0 select yyjson's strict reading, without comments, trailing commas or NaN, so each
  // case in the table has to be plain valid JSON.
  yyjson_doc *doc = yyjson_read(json, std::strlen(json), 0);
  EXPECT_NE(nullptr, doc) << json;
  // A fatal ASSERT returns void and cannot be used in a function with a result, so the failure is
  // recorded by EXPECT above and the function leaves here by hand before touching a null document.
  if (!doc) return out;
  EXPECT_TRUE(yyjson_is_obj(yyjson_doc_get_root(doc))) << json;
  // The value 7 is neither a folder flag (0 or 1) nor the -1 that decoding writes to reserved, so
  // an untouched number shows up. Members after these seven are not listed and start out zeroed.
  kvdbx_entry e{kStale, kStale, kStale, kStale, 7, 7, 7};
  out.rc = fill_from_meta(yyjson_doc_get_root(doc), &e);
  // Freed before any field is read. The entry therefore has to own copies of its texts; one still
  // pointing into the document would be read after its memory is gone.
  yyjson_doc_free(doc);
  // Compares addresses, not contents, so even a decoded text "stale" would not be mistaken for the
  // marker. A leftover pointer must be set to null before the end of this function, because kStale
  // is a static array and kvdbx_free_entry must not be handed it.
  for (char **text : {&e.name, &e.locator, &e.path_display, &e.id}) {
    if (*text == kStale) {
      out.stale = true;
      *text = nullptr;
    }
  }
  // The row is copied here, ahead of kvdbx_free_entry below, which releases the texts it is copied
  // from.
  out.row = row_of(e);
  out.reserved = e.reserved;
  kvdbx_free_entry(&e);
  return out;
}

// One JSON object with the return code and fields it must give. rc is 0 for an entry and 1 for a
// deleted item. id is the text as the JSON has it, while locator is the derived form, so the id
// "abc" goes with the locator "id:abc".
struct MetaCase {
  const char *what;
  const char *json;
  int rc;
  const char *name;  // null: absent
  const char *locator;
  const char *path_display;
  const char *id;
  int32_t is_folder;
  int64_t size;
};

// Nested objects carry members that must not be taken for the entry's own: "Security Policy" is a
// "name" two levels down. There is no "size", so the folder ends with -1.
constexpr char kServiceFolder[] =
    R"({".tag":"folder","name":"math","id":"id:a4ayc_80_OEAAAAAAAAAXz",)"
    R"("path_lower":"/homework/math","path_display":"/Homework/math",)"
    R"("sharing_info":{"read_only":false,"parent_shared_folder_id":"84528192421",)"
    R"("traverse_only":false,"no_access":false},)"
    R"("property_groups":[{"template_id":"ptid:1a5n2i6d3OYEAAAAAAAAAYa","fields":)"
    R"([{"name":"Security Policy","value":"Confidential"}]}]})";

// The name is "name", else the last segment of path_display, else "Dropbox". The locator is the
// id, prefixed with "id:" unless it has that prefix, else path_lower, else path_display, else "".
// So {"id":5,"path_lower":"/a"} gives "/a". Of duplicate members the first decides even when its
// type is wrong: {"size":"1","size":4} gives -1, not 4. Only the exact tag "deleted" gives rc 1,
// with all texts null; only the exact tag "folder" makes a folder, and the rest are files.
const MetaCase kMetaCases[] = {
    // Tags.
    {"empty object", "{}", 0, "Dropbox", "", nullptr, nullptr, 0, -1},
    {"deleted, minimal", R"({".tag":"deleted"})", 1, nullptr, nullptr, nullptr, nullptr, 0, -1},
    {"deleted, whatever else it holds",
     R"({".tag":"deleted","name":"Old","id":"abc","path_lower":"/old",)"
     R"("path_display":"/Old","size":3})",
     1, nullptr, nullptr, nullptr, nullptr, 0, -1},
    {"folder ignores size", R"({".tag":"folder","name":"F","path_lower":"/f","size":5})", 0,
     "F", "/f", nullptr, nullptr, 1, -1},
    {"file tag", R"({".tag":"file","name":"f","size":1})", 0, "f", "", nullptr, nullptr, 0, 1},
    {"tag a number is a file", R"({".tag":5,"name":"f","size":3})", 0, "f", "", nullptr,
     nullptr, 0, 3},
    {"tag null is a file", R"({".tag":null,"size":4})", 0, "Dropbox", "", nullptr, nullptr, 0,
     4},
    {"no tag is a file", R"({"name":"f","size":7})", 0, "f", "", nullptr, nullptr, 0, 7},
    {"tag is case-sensitive", R"({".tag":"Folder","name":"f","size":2})", 0, "f", "", nullptr,
     nullptr, 0, 2},
    {"tag that only begins with folder", R"({".tag":"folders","name":"f","size":2})", 0, "f",
     "", nullptr, nullptr, 0, 2},
    {"tag that only begins with deleted", R"({".tag":"deleted2","name":"d"})", 0, "d", "",
     nullptr, nullptr, 0, -1},
    {"tag Deleted is not deleted", R"({".tag":"Deleted","name":"d"})", 0, "d", "", nullptr,
     nullptr, 0, -1},
    {"first tag wins over a later deleted", R"({".tag":"file",".tag":"deleted","name":"x"})", 0,
     "x", "", nullptr, nullptr, 0, -1},
    {"first tag of wrong type hides a later folder",
     R"({".tag":1,".tag":"folder","name":"x","size":9})", 0, "x", "", nullptr, nullptr, 0, 9},
    {"a nested tag is not the object's", R"({"name":"n","sharing_info":{".tag":"deleted"}})", 0,
     "n", "", nullptr, nullptr, 0, -1},
    // Names.
    {"name from path_display", R"({"path_display":"/A/B.txt"})", 0, "B.txt", "/A/B.txt",
     "/A/B.txt", nullptr, 0, -1},
    {"name from a path_display of slashes", R"({"path_display":"///"})", 0, "Dropbox", "///",
     "///", nullptr, 0, -1},
    {"name from a path_display ending in a slash", R"({"path_display":"/A/"})", 0, "", "/A/",
     "/A/", nullptr, 0, -1},
    {"name from an empty path_display", R"({"path_display":""})", 0, "Dropbox", "", "", nullptr,
     0, -1},
    {"name a number counts as absent", R"({"name":5,"path_display":"/X/y"})", 0, "y", "/X/y",
     "/X/y", nullptr, 0, -1},
    {"empty name stays empty", R"({"name":"","path_display":"/X/y"})", 0, "", "/X/y", "/X/y",
     nullptr, 0, -1},
    {"first name wins", R"({"name":"first","name":"second"})", 0, "first", "", nullptr, nullptr,
     0, -1},
    {"first name of wrong type hides the second",
     R"({"name":1,"name":"second","path_display":"/p/q"})", 0, "q", "/p/q", "/p/q", nullptr, 0,
     -1},
    {"path_display a number counts as absent", R"({"path_display":7})", 0, "Dropbox", "",
     nullptr, nullptr, 0, -1},
    {"first path_display wins", R"({"path_display":"/A","path_display":"/B"})", 0, "A", "/A",
     "/A", nullptr, 0, -1},
    // Locators.
    {"plain id gets the prefix", R"({"name":"a","id":"abc","path_lower":"/a"})", 0, "a",
     "id:abc", nullptr, "abc", 0, -1},
    {"id of the service's form is the locator", R"({"name":"a","id":"id:abc"})", 0, "a",
     "id:abc", nullptr, "id:abc", 0, -1},
    {"id of only the prefix", R"({"name":"a","id":"id:"})", 0, "a", "id:", nullptr, "id:", 0,
     -1},
    {"empty id", R"({"name":"a","id":"","path_lower":"/a"})", 0, "a", "id:", nullptr, "", 0, -1},
    {"prefix is case-sensitive", R"({"name":"a","id":"ID:abc"})", 0, "a", "id:ID:abc", nullptr,
     "ID:abc", 0, -1},
    {"id without the colon", R"({"name":"a","id":"id"})", 0, "a", "id:id", nullptr, "id", 0,
     -1},
    {"id a number falls back to path_lower", R"({"name":"a","id":5,"path_lower":"/a"})", 0, "a",
     "/a", nullptr, nullptr, 0, -1},
    {"id null falls back to path_lower", R"({"name":"a","id":null,"path_lower":"/a"})", 0, "a",
     "/a", nullptr, nullptr, 0, -1},
    {"first id of wrong type hides the second",
     R"({"name":"a","id":5,"id":"abc","path_lower":"/a"})", 0, "a", "/a", nullptr, nullptr, 0,
     -1},
    {"first id wins", R"({"name":"a","id":"one","id":"two"})", 0, "a", "id:one", nullptr, "one",
     0, -1},
    {"path_display when there is neither id nor path_lower", R"({"path_display":"/A"})", 0, "A",
     "/A", "/A", nullptr, 0, -1},
    {"path_lower a number falls back to path_display",
     R"({"path_lower":1,"path_display":"/A"})", 0, "A", "/A", "/A", nullptr, 0, -1},
    {"first path_lower of wrong type hides the second",
     R"({"path_lower":1,"path_lower":"/x","path_display":"/P"})", 0, "P", "/P", "/P", nullptr,
     0, -1},
    {"empty path_lower is still the locator", R"({"path_lower":"","path_display":"/A"})", 0,
     "A", "", "/A", nullptr, 0, -1},
    {"path_lower beats path_display", R"({"path_lower":"/a","path_display":"/A"})", 0, "A",
     "/a", "/A", nullptr, 0, -1},
    // Sizes.
    {"size 12", R"({"name":"f","size":12})", 0, "f", "", nullptr, nullptr, 0, 12},
    {"size 0", R"({"name":"f","size":0})", 0, "f", "", nullptr, nullptr, 0, 0},
    {"size -3 kept", R"({"name":"f","size":-3})", 0, "f", "", nullptr, nullptr, 0, -3},
    {"size 1.5 is not an integer", R"({"name":"f","size":1.5})", 0, "f", "", nullptr, nullptr,
     0, -1},
    {"size 12.0 is not an integer", R"({"name":"f","size":12.0})", 0, "f", "", nullptr, nullptr,
     0, -1},
    {"size 1e3 is not an integer", R"({"name":"f","size":1e3})", 0, "f", "", nullptr, nullptr,
     0, -1},
    {"size a string", R"({"name":"f","size":"12"})", 0, "f", "", nullptr, nullptr, 0, -1},
    {"size null", R"({"name":"f","size":null})", 0, "f", "", nullptr, nullptr, 0, -1},
    {"size true", R"({"name":"f","size":true})", 0, "f", "", nullptr, nullptr, 0, -1},
    {"first size of wrong type hides the second", R"({"name":"f","size":"1","size":4})", 0, "f",
     "", nullptr, nullptr, 0, -1},
    {"largest size", R"({"name":"f","size":9223372036854775807})", 0, "f", "", nullptr, nullptr,
     0, INT64_MAX},
    {"smallest size", R"({"name":"f","size":-9223372036854775808})", 0, "f", "", nullptr,
     nullptr, 0, INT64_MIN},
    {"size beyond 2^53", R"({"name":"f","size":9007199254740993})", 0, "f", "", nullptr, nullptr,
     0, 9007199254740993},
    // Texts end at an escaped NUL.
    {"escaped NUL cuts every text",
     R"({"name":"ab\u0000cd","id":"x\u0000y","path_display":"/p\u0000q"})", 0, "ab", "id:x",
     "/p", "x", 0, -1},
    {"escaped NUL first gives empty texts", R"({"name":"\u0000n","path_lower":"\u0000/l"})", 0,
     "", "", nullptr, nullptr, 0, -1},
    {"escapes and non-ASCII are decoded",
     R"({"name":"M\u00fcsik \u2603 \"q\" \\ \/","path_display":"\/M\u00fcsik"})", 0,
     "Müsik ☃ \"q\" \\ /", "/Müsik", "/Müsik", nullptr, 0, -1},
    // What the service really sends.
    {"service file", kvdbx_test::kServiceFileMetadata, 0, "Prime_Numbers.txt", "id:a4ayc_80_OEAAAAAAAAAXw",
     "/Homework/math/Prime_Numbers.txt", "id:a4ayc_80_OEAAAAAAAAAXw", 0, 7212},
    {"service folder", kServiceFolder, 0, "math", "id:a4ayc_80_OEAAAAAAAAAXz", "/Homework/math",
     "id:a4ayc_80_OEAAAAAAAAAXz", 1, -1},
    {"service deleted entry",
     R"({".tag":"deleted","name":"old.txt","path_lower":"/homework/old.txt",)"
     R"("path_display":"/Homework/old.txt"})",
     1, nullptr, nullptr, nullptr, nullptr, 0, -1},
    {"service file without id, members in another order",
     R"({"size":31,"content_hash":"abc","rev":"015f","is_downloadable":false,)"
     R"("export_info":{"export_as":"xlsx","export_options":["xlsx","csv"]},)"
     R"("path_display":"/Docs/Sheet.gsheet","path_lower":"/docs/sheet.gsheet",)"
     R"("name":"Sheet.gsheet",".tag":"file"})",
     0, "Sheet.gsheet", "/docs/sheet.gsheet", "/Docs/Sheet.gsheet", nullptr, 0, 31},
};

TEST_F(ParseMetadata, TableOfObjects) {
  for (const MetaCase &c : kMetaCases) {
    // Names the case in any failure below, since all of them share the same few checks.
    SCOPED_TRACE(c.what);
    Decoded d = decode_object(c.json);
    EXPECT_EQ(c.rc, d.rc);
    EXPECT_FALSE(d.stale) << "a field was left as it was before decoding";
    // Holds for deleted items too: decoding resets reserved to -1 even when it yields no entry.
    EXPECT_EQ(-1, d.reserved);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside Row{...} would otherwise split the macro's arguments.
    EXPECT_EQ((Row{opt(c.name), opt(c.locator), opt(c.path_display), opt(c.id), c.is_folder,
                   c.size}),
              d.row);
  }
}

// Goes from the text through kvdbx_parse_metadata, where the table above starts at the parsed
// object. The error seeded first shows that success neither clears nor replaces the last error, so
// callers have to go by the return code.
TEST_F(ParseMetadata, ParseMetadataDecodesAnObjectAndRecordsNothing) {
  kvdbx_set_err(&g_state, KVDBX_RATE_LIMITED, "before");
  kvdbx_entry e{};
  ASSERT_EQ(0, kvdbx_parse_metadata(&g_state, kvdbx_test::kServiceFileMetadata, &e));
  EXPECT_EQ(file_row("Prime_Numbers.txt", "id:a4ayc_80_OEAAAAAAAAAXw",
                     "/Homework/math/Prime_Numbers.txt", "id:a4ayc_80_OEAAAAAAAAAXw", 7212),
            row_of(e));
  EXPECT_EQ(-1, e.reserved);
  kvdbx_free_entry(&e);
  EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_last_code());
  EXPECT_STREQ("before", kvdbx_last_error());
}

// Covers valid JSON of another type, broken or truncated text, text after the object, and
// leniencies that strict reading refuses: a trailing comma, a comment, NaN. The byte \xff is not
// valid UTF-8; here it gets the same message as the rest, whereas a listing page has a message of
// its own for invalid text.
TEST_F(ParseMetadata, ParseMetadataRefusesWhatIsNotAnObjectAndLeavesTheRecord) {
  const char *texts[] = {
      "[]",          "[{\"name\":\"a\"}]", "not json",  "",        "null",
      "\"name\"",    "42",                 "{} x",      "{\"a\":1,}", "/*c*/{}",
      "{\"size\":NaN}", "{\"name\":\"a\xff\"}", "{",     "{}{}",
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    // Reset in each round, otherwise the code and message left by the previous text would satisfy
    // the checks even if this one recorded nothing.
    kvdbx_set_err(&g_state, KVDBX_OK, "ok");
    // Filled with markers because a refused text must leave the caller's record exactly as it was,
    // neither cleared nor half written. It is not freed afterwards: its pointers lead to the
    // static array.
    kvdbx_entry e{kStale, kStale, kStale, kStale, 7, 7, 7};
    EXPECT_EQ(-1, kvdbx_parse_metadata(&g_state, text, &e));
    EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
    EXPECT_STREQ("metadata not an object", kvdbx_last_error());
    // The pointers are compared by address, so replacing a text with an equal copy would count as
    // a change as well.
    EXPECT_TRUE(e.name == kStale && e.locator == kStale && e.path_display == kStale &&
                e.id == kStale && e.is_folder == 7 && e.size == 7 && e.reserved == 7);
  }
}

// fill_from_meta reports a deleted object with 1, which is no failure for a listing, but a caller
// asking for one item has nothing to receive. kvdbx_parse_metadata therefore turns it into -1 with
// a message different from the one for malformed text.
TEST_F(ParseMetadata, ParseMetadataOfADeletedItemIsBadMetadata) {
  kvdbx_entry e{};
  EXPECT_EQ(-1, kvdbx_parse_metadata(&g_state, 
                    R"({".tag":"deleted","name":"old.txt","path_lower":"/old.txt"})", &e));
  EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
  EXPECT_STREQ("bad metadata", kvdbx_last_error());
  EXPECT_EQ(nullptr, e.name);
  EXPECT_EQ(nullptr, e.locator);
  EXPECT_EQ(nullptr, e.path_display);
  EXPECT_EQ(nullptr, e.id);
  // Freeing is done even though no text was decoded, so kvdbx_free_entry has to accept an entry
  // whose pointers are all null.
  kvdbx_free_entry(&e);
}

// A null argument gives -1 but counts as misuse by the caller, not as a protocol error, so the
// last error remains as it was.
TEST_F(ParseMetadata, ParseMetadataWithNullArgumentsRecordsNothing) {
  kvdbx_set_err(&g_state, KVDBX_RATE_LIMITED, "before");
  kvdbx_entry e{};
  EXPECT_EQ(-1, kvdbx_parse_metadata(&g_state, nullptr, &e));
  EXPECT_EQ(-1, kvdbx_parse_metadata(&g_state, "{}", nullptr));
  // "[]" alone would record "metadata not an object". That nothing is recorded here shows that the
  // null entry is noticed before the text is judged.
  EXPECT_EQ(-1, kvdbx_parse_metadata(&g_state, "[]", nullptr));
  EXPECT_EQ(nullptr, e.name);
  EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_last_code());
  EXPECT_STREQ("before", kvdbx_last_error());
}

// Either input may be null. The output never is: with nothing to build from it is the empty text.
struct LocatorCase {
  const char *id;
  const char *path;
  const char *out;
};

// A non-empty id wins over the path and gets the prefix unless it already starts with lower-case
// "id:"; hence "ID:x" gives "id:ID:x". A null or empty id falls back to the path, taken as it is.
// That differs from decoding an object, where an empty "id" is present and gives the locator "id:"
// even beside a path_lower.
TEST_F(ParseMetadata, BuildLocator) {
  const LocatorCase cases[] = {
      {"abc", "/p", "id:abc"},  {"abc", nullptr, "id:abc"}, {"", "/p", "/p"},
      {nullptr, "/p", "/p"},    {nullptr, nullptr, ""},     {"", "", ""},
      {"", nullptr, ""},        {nullptr, "", ""},          {"id:abc", "/p", "id:abc"},
      {"id:", "/p", "id:"},     {"ID:x", nullptr, "id:ID:x"}, {"id", nullptr, "id:id"},
      {"id:a4ayc_80_OEAAAAAAAAAXw", "/x", "id:a4ayc_80_OEAAAAAAAAAXw"},
      {"ä", "/p", "id:ä"},      {nullptr, "relative", "relative"},
  };
  for (const LocatorCase &c : cases) {
    SCOPED_TRACE(string(c.id ? c.id : "<null>") + " | " + (c.path ? c.path : "<null>"));
    EXPECT_EQ(c.out, take(kvdbx_fuzz_build_locator(c.id, c.path)));
  }
}

// ---- Listing pages -------------------------------------------------------------------------

using ParseListPage = ParseTest;

// The sample page that most listing tests start from: a file with an id, a folder without one, and
// a deleted item. It leaves two entries, the cursor "c1" and has_more 1, so a later page that
// fails or replaces it has something visible to keep or to lose.
constexpr char kWorkedPage[] =
    R"({"entries":[{".tag":"file","name":"A.txt","id":"abc","path_lower":"/a.txt",)"
    R"("path_display":"/A.txt","size":12},{".tag":"folder","name":"Sub","path_lower":"/sub",)"
    R"("path_display":"/Sub"},{".tag":"deleted","name":"Old","path_lower":"/old"}],)"
    R"("cursor":"c1","has_more":true})";

// In the document "path" carries the locator, so the file shows "id:abc" and not "/a.txt". The
// folder has no id, hence no "id" member, and its size is written as -1. The deleted item does not
// appear.
constexpr char kWorkedItems[] =
    R"({"items":[{"name":"A.txt","path":"id:abc","folder":false,"size":12,"id":"abc",)"
    R"("path_display":"/A.txt"},{"name":"Sub","path":"/sub","folder":true,"size":-1,)"
    R"("path_display":"/Sub"}]})";

// Compared as a whole after failed appends and rejected calls, so a change to the rows, cursor,
// flag or document is caught in one check.
const Listing kWorkedListing{
    {file_row("A.txt", "id:abc", "/A.txt", "abc", 12), folder_row("Sub", "/sub", "/Sub", nullptr)},
    "c1",
    1,
    kWorkedItems};

TEST_F(ParseListPage, WorkedExample) {
  kvdbx_set_err(&g_state, KVDBX_RATE_LIMITED, "before");
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
  EXPECT_EQ(kWorkedListing, listing());
  // Two entries already give 64 slots: the table starts at that capacity instead of growing one
  // entry at a time.
  EXPECT_EQ(64, g_state.entry_capacity);
  // Success records nothing.
  EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_last_code());
  EXPECT_STREQ("before", kvdbx_last_error());
}

// An empty listing still has a complete document with an empty array, not a null or empty text.
// After kvdbx_clear_entries the same text must come back, so clearing also has to drop the
// document of the old entries.
TEST_F(ParseListPage, DocumentIsEmptyBeforeAnyPage) {
  EXPECT_STREQ(R"({"items":[]})", kvdbx_result_json());
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
  kvdbx_clear_entries(&g_state);
  EXPECT_STREQ(R"({"items":[]})", kvdbx_result_json());
}

// The first check compares two const char pointers by address: asking twice must not rebuild the
// document, and a host may go on using the first pointer while no page is decoded in between. The
// second check compares the contents.
TEST_F(ParseListPage, DocumentStaysTheSameTextUntilTheNextPage) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
  const char *first = kvdbx_result_json();
  EXPECT_EQ(first, kvdbx_result_json());
  EXPECT_STREQ(kWorkedItems, first);
}

// The id already has the "id:" prefix, so "path" and "id" come out equal. A blind prefix would
// give "id:id:..." as the locator.
TEST_F(ParseListPage, ServiceIdsAreNotPrefixedTwice) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, 
                   R"({"entries":[{".tag":"file","name":"a.mp3","id":"id:a4ayc_80_OEAAAAAAAAAXw",)"
                   R"("path_lower":"/a.mp3","path_display":"/a.mp3","size":1}],"has_more":false})",
                   0));
  EXPECT_STREQ(R"({"items":[{"name":"a.mp3","path":"id:a4ayc_80_OEAAAAAAAAAXw","folder":false,)"
               R"("size":1,"id":"id:a4ayc_80_OEAAAAAAAAAXw","path_display":"/a.mp3"}]})",
               kvdbx_result_json());
}

// The second page is decoded fresh, and lacks a cursor, so "c1" has to disappear along with the
// entries. A missing cursor is accepted because no more pages follow.
TEST_F(ParseListPage, EmptyPageAfterAFullOneEmptiesEverything) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, R"({"entries":[],"has_more":false})", 0));
  EXPECT_EQ((Listing{{}, std::nullopt, 0, R"({"items":[]})"}), listing());
  // A fresh page releases the table itself, not just its contents, and slots are allocated again
  // only when an entry arrives.
  EXPECT_EQ(0, g_state.entry_capacity);
}

// Numbers, strings, null, booleans, arrays and deleted objects are passed over without failing the
// page, and its cursor still counts. A missing has_more reads as 0.
TEST_F(ParseListPage, ElementsThatAreNotEntriesArePassedOver) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, 
                   R"({"entries":[5,"x",{".tag":"deleted","name":"d"},null,[],true],"cursor":"c"})",
                   0));
  EXPECT_EQ((Listing{{}, "c", 0, R"({"items":[]})"}), listing());

  // Decoded fresh, so the cursor "c" of the page above is gone. The entries a and b end up next to
  // each other with no gap for what lies between them, and c does not appear because a nested
  // array is not searched.
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, 
                   R"({"entries":[{"name":"a"},1,{".tag":"deleted"},{"name":"b"},[{"name":"c"}]]})",
                   0));
  EXPECT_EQ((Listing{{file_row("a", "", nullptr, nullptr, -1),
                      file_row("b", "", nullptr, nullptr, -1)},
                     std::nullopt,
                     0,
                     R"({"items":[{"name":"a","path":"","folder":false,"size":-1},)"
                     R"({"name":"b","path":"","folder":false,"size":-1}]})"}),
            listing());
}

// The members are spliced into a page just before its closing brace, so a non-empty text has to
// begin with a comma.
struct FlagCase {
  const char *members;  // what follows "entries" in the root
  int32_t has_more;
};

// An absent flag means no more pages, as does one nested in another object. When it appears twice
// the first decides: false followed by true gives 0, true followed by false gives 1.
TEST_F(ParseListPage, OnlyTheValueTrueMeansMore) {
  const FlagCase cases[] = {
      {R"(,"has_more":true)", 1},         {R"(,"has_more":false)", 0},
      {"", 0},
      {R"(,"has_more":false,"has_more":true)", 0},
      {R"(,"has_more":true,"has_more":false)", 1},
      {R"(,"more":{"has_more":true})", 0},
  };
  for (const FlagCase &c : cases) {
    SCOPED_TRACE(c.members);
    // The cursor is always supplied, since a page with has_more true is refused without one. It
    // would otherwise be that rule, not the flag, that decides the cases expecting 1.
    string page = string(R"({"entries":[],"cursor":"next")") + c.members + "}";
    // The flag is set to the opposite of what is expected before each page. An append that left it
    // alone when the member is missing would be caught by this.
    g_state.has_more = 1 - c.has_more;
    ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, page.c_str(), 1));
    EXPECT_EQ(c.has_more, g_state.has_more);
  }
}

// A "has_more" of another type would end a listing after its first page as a success: the page
// is a protocol error, taken before any of its entries, in either mode.
TEST_F(ParseListPage, HasMoreOfAnyOtherTypeIsAProtocolError) {
  // 0, 1 and the quoted words look like booleans but are refused like any other type. In the last
  // case the first member, 1.0, decides, so the valid true after it does not rescue the page.
  for (const char *members :
       {R"(,"has_more":"true")", R"(,"has_more":1)", R"(,"has_more":0)", R"(,"has_more":null)",
        R"(,"has_more":{})", R"(,"has_more":[true])", R"(,"has_more":"false")",
        R"(,"has_more":1.0,"has_more":true)"}) {
    for (int append : {0, 1}) {
      SCOPED_TRACE(string(members) + (append ? " append" : " fresh"));
      // Reset in each round, so that neither the listing nor the error message of the previous
      // round can satisfy the checks.
      kvdbx_test::reset_library_state();
      ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
      string page = string(R"({"entries":[{"name":"new"}],"cursor":"next")") + members + "}";
      EXPECT_EQ(-1, kvdbx_parse_list_result(&g_state, page.c_str(), append));
      EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
      EXPECT_STREQ("list result has_more not a boolean", kvdbx_last_error());
      // An append keeps the two entries of the worked page, while a fresh decode has emptied the
      // table and stays empty. A count of 3 or 1 would mean that "new" was taken before the flag
      // was checked.
      EXPECT_EQ(append ? 2 : 0, kvdbx_count());
      if (append) {
        EXPECT_STREQ("c1", g_state.cursor);
      }
    }
  }
}

// As with the flag cases, members is spliced in before the closing brace and starts with a comma
// unless it is empty.
struct CursorCase {
  const char *members;
  const char *cursor;  // null: absent
};

TEST_F(ParseListPage, CursorIsTakenOnlyFromAString) {
  const CursorCase cases[] = {
      {R"(,"cursor":"c2")", "c2"},         {R"(,"cursor":"")", ""},
      {R"(,"cursor":17)", nullptr},        {R"(,"cursor":null)", nullptr},
      {"", nullptr},                       {R"(,"cursor":{"c":"x"})", nullptr},
      {R"(,"cursor":1,"cursor":"x")", nullptr},
      {R"(,"cursor":"a","cursor":"b")", "a"},
      // Cut at its NUL, it would name another listing: such a text is no cursor.
      {R"(,"cursor":"AAF\u002Fx+y=\u0000tail")", nullptr},
      {R"(,"cursor":"AAF\u002Fx+y=")", "AAF/x+y="},
  };
  for (const CursorCase &c : cases) {
    // Both modes expect the same result. An appended page without a usable cursor therefore clears
    // the earlier "c1" instead of keeping it, and a host cannot ask again with a cursor the
    // listing has gone past.
    for (int append : {0, 1}) {
      SCOPED_TRACE(string(c.members) + (append ? " append" : " fresh"));
      // Every page starts from a listing that has a cursor of its own.
      ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
      // has_more is false on purpose: with true, the cases without a cursor would be refused as
      // protocol errors.
      string page = string(R"({"entries":[],"has_more":false)") + c.members + "}";
      ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, page.c_str(), append));
      EXPECT_EQ(opt(c.cursor), opt(g_state.cursor));
    }
  }
}

// A page that says more follow but gives no usable cursor, or the cursor it answers, would have
// a host start over or page forever: it is a protocol error, taken before any of its entries.
TEST_F(ParseListPage, MorePagesNeedACursorThatAdvances) {
  struct Case {
    const char *members;
    const char *sent;  // the cursor the page answers; null: a first page
    const char *message;
  };
  // Three different refusals. A missing, empty, mistyped or NUL-holding cursor counts as none. One
  // equal to the cursor just sent did not advance. In the last case "c0" was sent and "c1" came
  // back, which differs from what was sent but is the cursor the listing already held, so it
  // repeats an earlier page's.
  const Case cases[] = {
      {"", nullptr, "list result has_more without a cursor"},
      {R"(,"cursor":null)", nullptr, "list result has_more without a cursor"},
      {R"(,"cursor":7)", "c1", "list result has_more without a cursor"},
      {R"(,"cursor":"")", "c1", "list result has_more without a cursor"},
      {R"(,"cursor":"c\u0000x")", "c1", "list result has_more without a cursor"},
      {R"(,"cursor":1,"cursor":"c2")", "c1", "list result has_more without a cursor"},
      {R"(,"cursor":"c1")", "c1", "list cursor did not advance"},
      // c1 is the listing's: the worked page gave it.
      {R"(,"cursor":"c1")", "c0", "list cursor repeats an earlier page's"},
  };
  for (const Case &c : cases) {
    for (int append : {0, 1}) {
      SCOPED_TRACE(string(c.members) + (append ? " append" : " fresh"));
      kvdbx_test::reset_library_state();
      ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
      const char *before = kvdbx_result_json();
      // A copy is taken because the failing call may replace or release the text behind the
      // pointer. Comparing the old pointer with itself later would prove nothing.
      const string document = before;
      string page = string(R"({"entries":[{"name":"new"}],"has_more":true)") + c.members + "}";
      // The fourth argument is the cursor this page answers; the "did not advance" check needs it,
      // as nothing in the page itself says what was asked.
      EXPECT_EQ(-1, kvdbx_parse_list_result(&g_state, page.c_str(), append, c.sent));
      EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
      EXPECT_STREQ(c.message, kvdbx_last_error());
      if (append) {
        // The listing stays as it was: no entry of the page, the previous cursor.
        EXPECT_EQ(2, kvdbx_count());
        EXPECT_STREQ("c1", g_state.cursor);
        EXPECT_EQ(1, g_state.has_more);
        // A std::string against a C string compares contents. The document has to read the same
        // after the failure, whether or not it is rebuilt.
        EXPECT_EQ(document, kvdbx_result_json());
      } else {
        EXPECT_EQ(0, kvdbx_count());
      }
    }
  }
  // The same cursor is fine on a last page, and a new one on any page.
  for (const char *page : {R"({"entries":[],"cursor":"c1","has_more":false})",
                           R"({"entries":[],"cursor":"c2","has_more":true})"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(0, kvdbx_parse_list_result(&g_state, page, 1, "c1"));
  }
}

// The first of two "entries" members is the one looked at, whichever of them is an array. In the
// second page the good array comes later and does not save it.
TEST_F(ParseListPage, FirstEntriesMemberDecides) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, R"({"entries":[{"name":"a"}],"entries":5})", 0));
  EXPECT_EQ(1, kvdbx_count());
  EXPECT_EQ(-1, kvdbx_parse_list_result(&g_state, R"({"entries":5,"entries":[{"name":"a"}]})", 0));
  EXPECT_STREQ("list result missing entries[]", kvdbx_last_error());
}

// The message is part of each case because every failure here has the same code; the text alone
// tells which stage refused the page.
struct PageError {
  const char *text;  // null: no text at all
  const char *message;
};

const PageError kPageErrors[] = {
    {nullptr, "empty list body"},
    {"", "list result not an object"},
    {"[]", "list result not an object"},
    {R"([{"entries":[]}])", "list result not an object"},
    {"not json", "list result not an object"},
    {"null", "list result not an object"},
    {R"("entries")", "list result not an object"},
    {R"({"entries":[]} x)", "list result not an object"},
    {R"({"entries":[],})", "list result not an object"},
    {R"({"entries":[1,]})", "list result not an object"},
    {R"(/*c*/{"entries":[]})", "list result not an object"},
    {R"({"entries":[{"size":Infinity}]})", "list result not an object"},
    // A string that is not valid text fails the page as strictly, and the message says so.
    {"{\"entries\":[{\"name\":\"\xc3\"}]}", "list result holds invalid text"},
    {R"({"entries":[{"name":"a\ud800"}]})", "list result holds invalid text"},
    {R"({"entries":[{"name":"\udc00b"}]})", "list result holds invalid text"},
    {R"({"entries":[{"name":"ok"},{"name":"\ud800\u0041"}],"has_more":false})",
     "list result holds invalid text"},
    {"{\"entries\":[{\"name\":\"tab\there\"}]}", "list result holds invalid text"},
    {R"({"entries":[{"name":"\ud83d\ude00"}]} x)", "list result not an object"},
    {"{}", "list result missing entries[]"},
    {R"({"entries":{}})", "list result missing entries[]"},
    {R"({"entries":null})", "list result missing entries[]"},
    {R"({"entries":"[]"})", "list result missing entries[]"},
    {R"({"Entries":[]})", "list result missing entries[]"},
    {R"({"result":{"entries":[]}})", "list result missing entries[]"},
};

// A fresh page gives up the old listing even when it fails, so a host never sees old entries as
// the answer to a new request.
TEST_F(ParseListPage, FailedFreshPageLeavesAnEmptyListing) {
  for (const PageError &c : kPageErrors) {
    SCOPED_TRACE(c.text ? c.text : "<null>");
    ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
    // Reading the document first makes sure that one has been built. The failed page then has to
    // drop it as well, not merely the rows.
    ASSERT_STREQ(kWorkedItems, kvdbx_result_json());
    // Cleared so that the code and message checked below can come from this page alone.
    kvdbx_set_err(&g_state, KVDBX_OK, "ok");
    EXPECT_EQ(-1, kvdbx_parse_list_result(&g_state, c.text, 0));
    EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
    EXPECT_STREQ(c.message, kvdbx_last_error());
    EXPECT_EQ((Listing{{}, std::nullopt, 0, R"({"items":[]})"}), listing());
  }
}

// The counterpart for appending: rows, cursor, flag and document all survive, so the host can
// request the same page again from "c1".
TEST_F(ParseListPage, FailedAppendPageChangesNothing) {
  for (const PageError &c : kPageErrors) {
    // The document is built on request, so two states are possible when the page fails: already
    // built, or still to be built from the table afterwards. Both have to end in the same text.
    for (bool asked_before : {false, true}) {
      SCOPED_TRACE(string(c.text ? c.text : "<null>") +
                   (asked_before ? " (document read before)" : " (document not read yet)"));
      // Needed for the unread state: without it, the document could already have been read in an
      // earlier round.
      kvdbx_test::reset_library_state();
      ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
      if (asked_before) {
        ASSERT_STREQ(kWorkedItems, kvdbx_result_json());
      }
      kvdbx_set_err(&g_state, KVDBX_OK, "ok");
      EXPECT_EQ(-1, kvdbx_parse_list_result(&g_state, c.text, 1));
      EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
      EXPECT_STREQ(c.message, kvdbx_last_error());
      EXPECT_EQ(kWorkedListing, listing());
    }
  }
}

// A page whose decoding stops at an element leaves that page's earlier entries in the table
// while the document still describes the pages before it. Only exhausted memory stops a page
// there, so the table is put into that state by hand: two more entries, as such a page would
// have added them, on top of a decoded page whose document was not yet read.
TEST_F(ParseListPage, DocumentListsOnlyTheEntriesOfSuccessfulPages) {
  for (bool asked_before : {false, true}) {
    SCOPED_TRACE(asked_before ? "document read before" : "document not read yet");
    kvdbx_test::reset_library_state();
    ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
    if (asked_before) {
      ASSERT_STREQ(kWorkedItems, kvdbx_result_json());
    }
    for (const char *name : {"partial1", "partial2"}) {
      // The worked page left 2 entries in 64 slots, so the two writes below fit without growing
      // the table. The check stops the test before a write past the end, should the first capacity
      // ever become smaller.
      ASSERT_LT(g_state.entry_count, g_state.entry_capacity);
      // The texts have to come from the table's own arena, where all texts of listed entries live.
      // The values follow the order name, locator, path_display, id, folder flag, size and
      // reserved.
      g_state.entries[g_state.entry_count++] =
          kvdbx_entry{kvdbx_arena_copy(&g_state.entry_texts, name),
                      kvdbx_arena_copy(&g_state.entry_texts, ""), nullptr, nullptr, 0, 1, -1};
    }
    // The two views differ here on purpose: the accessors count and show 4 entries, while the
    // document still lists the 2 of the last successful page.
    EXPECT_EQ(4, kvdbx_count());
    EXPECT_STREQ(kWorkedItems, kvdbx_result_json());
    EXPECT_STREQ("partial2", kvdbx_name(3));

    // The next successful page lists everything the table holds.
    ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, R"({"entries":[{"name":"z","size":2}]})", 1));
    EXPECT_STREQ(
        R"({"items":[{"name":"A.txt","path":"id:abc","folder":false,"size":12,"id":"abc",)"
        R"("path_display":"/A.txt"},{"name":"Sub","path":"/sub","folder":true,"size":-1,)"
        R"("path_display":"/Sub"},{"name":"partial1","path":"","folder":false,"size":1},)"
        R"({"name":"partial2","path":"","folder":false,"size":1},)"
        R"({"name":"z","path":"","folder":false,"size":2}]})",
        kvdbx_result_json());
  }
}

// Writes the files f<first> up to f<first+count-1>, each with its number as the size. For example,
// first 64 and count 1 give the single file f64 with path_lower "/f64" and size 64. tail follows
// the closing bracket of the array, so it is either empty or starts with a comma.
string numbered_page(int first, int count, const char *tail) {
  string page = R"({"entries":[)";
  for (int i = first; i < first + count; i++) {
    if (i != first) page += ',';
    page += R"({".tag":"file","name":"f)" + std::to_string(i) + R"(","path_lower":"/f)" +
            std::to_string(i) + R"(","size":)" + std::to_string(i) + "}";
  }
  return page + "]" + tail + "}";
}

// The names of the items document's objects, in order.
std::vector<string> document_names() {
  std::vector<string> names;
  const char *text = kvdbx_result_json();
  // The document is read back by the strict parser, so this also checks that it is valid JSON. If
  // it were not, yyjson's lookups accept the null document and the result is an empty list, which
  // then fails the caller's comparison.
  yyjson_doc *doc = yyjson_read(text, std::strlen(text), 0);
  EXPECT_NE(nullptr, doc);
  yyjson_val *items = yyjson_obj_get(yyjson_doc_get_root(doc), "items");
  size_t idx, max;
  yyjson_val *item;
  yyjson_arr_foreach(items, idx, max, item) {
    // Copies each name, since the pointers end with the document. The item must have a string
    // "name": yyjson_get_str gives null for anything else, and a std::string cannot be built from
    // that.
    names.push_back(yyjson_get_str(yyjson_obj_get(item, "name")));
  }
  yyjson_doc_free(doc);
  return names;
}

// Matches pages from numbered_page that start at 0: a count of 3 gives f0, f1, f2. The order
// matters, because the caller compares the vectors element by element.
std::vector<string> expected_names(int count) {
  std::vector<string> names;
  for (int i = 0; i < count; i++) names.push_back("f" + std::to_string(i));
  return names;
}

// The boundary is tested from both sides: 64 entries fill the first capacity exactly without
// growing it, and the 65th doubles it to 128. The second page is decoded fresh, so its table grows
// from nothing and not from the 64 slots before.
TEST_F(ParseListPage, TableGrowsFrom64To128) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, numbered_page(0, 64, "").c_str(), 0));
  EXPECT_EQ(64, g_state.entry_count);
  EXPECT_EQ(64, g_state.entry_capacity);

  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, numbered_page(0, 65, "").c_str(), 0));
  EXPECT_EQ(65, g_state.entry_count);
  EXPECT_EQ(128, g_state.entry_capacity);
  // Entries written before the growth have to survive it, so all 65 are checked and not merely the
  // last. There is no id, so the locator is the path_lower.
  for (int i = 0; i < 65; i++) {
    string name = "f" + std::to_string(i);
    EXPECT_EQ(name, kvdbx_name(i));
    EXPECT_EQ("/" + name, g_state.entries[i].locator);
    EXPECT_EQ(i, kvdbx_size(i));
  }
  EXPECT_EQ(expected_names(65), document_names());
}

// The same doubling, now driven by appended pages: 64 entries fill the table, one more takes it to
// 128, and another 64 bring the count to 129 and the capacity to 256.
TEST_F(ParseListPage, AppendedPagesGrowTheTableAcrossPages) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, 
                   numbered_page(0, 64, R"(,"cursor":"p1","has_more":true)").c_str(), 0));
  EXPECT_EQ(64, g_state.entry_capacity);
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, 
                   numbered_page(64, 1, R"(,"cursor":"p2","has_more":true)").c_str(), 1));
  EXPECT_EQ(128, g_state.entry_capacity);
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, numbered_page(65, 64, "").c_str(), 1));
  EXPECT_EQ(129, g_state.entry_count);
  EXPECT_EQ(256, g_state.entry_capacity);
  EXPECT_EQ(expected_names(129), document_names());
}

// The texts of a listing lie in a few large blocks: a page whose texts do not fit the block
// being filled starts another, and a text longer than any block gets one of its own. None of it
// moves a text: every text of every page, each field the accessors give, is where it was and
// reads the same after the last page; a fresh page then releases them all.
TEST_F(ParseListPage, TextsOfEarlierPagesStayInPlaceAsPagesAreAppended) {
  // 400 entries in all, so the table of records has to grow several times during the test while
  // the texts they point to must stay put.
  constexpr int kPages = 4, kPerPage = 100;
  const string long_name(kArenaMaxBlock + 1, 'L');  // longer than any block
  // Entry 107, on the second page, gets the oversized name, so ordinary texts are stored both
  // before and after it. The other names are padded with 300 characters to fill blocks quickly:
  // name and path_display together take more than 600 bytes an entry.
  auto entry_name = [&](int i) {
    return i == kPerPage + 7 ? long_name : "n" + std::to_string(i) + string(300, 'x');
  };
  // Pads the number to 15 hexadecimal digits, so 255 becomes thirteen zeros and ff. With the
  // ending NUL that fills the 16 bytes of the buffer exactly; the largest number here, 399, needs
  // three digits.
  auto rev = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%015x", i);
    return string(text);
  };
  const char kHash[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  kvdbx_client *c = kvdbx_default_client();
  using Accessor = const char *(*)(const kvdbx_client *, int);
  // The order of this array is also the order in which the texts are recorded and later looked up,
  // so both loops have to go through it in the same way.
  const Accessor accessors[] = {kvdbx_client_name, kvdbx_client_id, kvdbx_client_path_display,
                                kvdbx_client_rev, kvdbx_client_content_hash,
                                kvdbx_client_client_modified, kvdbx_client_server_modified};
  // at is the address the accessor gave right after its page was decoded, and text is a copy of
  // what stood there. Keeping both lets the end of the test tell a moved text from an overwritten
  // one.
  struct Kept {
    const char *at;
    string text;
  };
  std::vector<Kept> kept;
  for (int p = 0; p < kPages; p++) {
    string page = R"({"entries":[)";
    for (int i = p * kPerPage; i < (p + 1) * kPerPage; i++) {
      if (i != p * kPerPage) page += ',';
      page += R"({".tag":"file","name":")" + entry_name(i) + R"(","id":"id:)" +
              std::to_string(i) + R"(","path_display":"/D/)" + entry_name(i) +
              R"(","rev":")" + rev(i) + R"(","content_hash":")" + kHash +
              R"(","client_modified":"2024-06-01T12:34:56Z",)" +
              R"("server_modified":"2024-06-02T08:00:01Z","size":)" + std::to_string(i) + "}";
    }
    // The last page gives neither a cursor nor has_more. The earlier ones need both, each with a
    // new cursor: p1, p2, p3.
    const bool more = p + 1 < kPages;
    page += "]";
    if (more) page += R"(,"cursor":"p)" + std::to_string(p + 1) + R"(","has_more":true)";
    page += "}";
    // The first page is decoded fresh and the later ones are appended.
    ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, page.c_str(), p > 0)) << kvdbx_last_error();
    ASSERT_EQ((p + 1) * kPerPage, kvdbx_count());
    for (int i = p * kPerPage; i < (p + 1) * kPerPage; i++) {
      EXPECT_EQ(entry_name(i), kvdbx_name(i));
      EXPECT_EQ(rev(i), kvdbx_client_rev(c, i));
      // The same call fills both members: the first keeps the pointer, the second copies the
      // characters into a string.
      for (Accessor get : accessors) kept.push_back({get(c, i), get(c, i)});
    }
  }
  // The listing took several blocks, one of them longer than any other for the long name.
  int blocks = 0;
  bool own_block = false;
  // The blocks are chained backwards, from the one added last through prev to null.
  for (const kvdbx_arena_block *b = g_state.entry_texts.last; b; b = b->prev) {
    blocks++;
    // An ordinary block does not exceed kArenaMaxBlock, so a larger one can only belong to the
    // name that is one character longer than that limit.
    own_block = own_block || b->size > kArenaMaxBlock;
  }
  EXPECT_GE(blocks, 4);
  EXPECT_TRUE(own_block);
  size_t k = 0;
  for (int i = 0; i < kPages * kPerPage; i++) {
    for (Accessor get : accessors) {
      // The text is cut to 40 characters, as the padded names, and above all the oversized one,
      // would flood the output.
      SCOPED_TRACE("entry " + std::to_string(i) + ", text " + kept[k].text.substr(0, 40));
      // Two const char pointers are compared by address here; the next check reads through the old
      // pointer and compares contents. If a text had moved and its block been freed, that read
      // would touch released memory.
      EXPECT_EQ(kept[k].at, get(c, i));
      EXPECT_EQ(kept[k].text, kept[k].at);
      k++;
    }
  }
  EXPECT_EQ(static_cast<size_t>(kPages * kPerPage), document_names().size());

  // A fresh page releases every block of the listing before it: its own text needs one.
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, R"({"entries":[{"name":"z"}]})", 0));
  ASSERT_NE(nullptr, g_state.entry_texts.last);
  // With no block before it, the last one is the sole block, so the chain of the earlier listing
  // is gone and not just hidden behind a new start.
  EXPECT_EQ(nullptr, g_state.entry_texts.last->prev);
  EXPECT_STREQ("z", kvdbx_name(0));
}

// Whether a text lies in one of the blocks of the table's arena.
bool in_arena(const char *text) {
  // The range is half open: data() belongs to the block, data() + size does not. Blocks need not
  // be adjacent, so each has to be tested by itself.
  for (kvdbx_arena_block *b = g_state.entry_texts.last; b; b = b->prev)
    if (text >= b->data() && text < b->data() + b->size) return true;
  return false;
}

// An entry decoded into heap blocks of its own, as a stat's is, moves into the table whole: its
// texts are copied into the table's arena and their blocks freed (a leak checker sees any that
// is not), it owns nothing after, and the entries already listed stay where they were.
TEST_F(ParseListPage, TableAppendMovesAnEntryOfHeapBlocksIntoTheArena) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
  const char *first = kvdbx_name(0);
  const char meta[] = R"({".tag":"file","name":"N","id":"id:9","path_display":"/D/N",)"
                      R"("rev":"0123456789a","size":5})";
  yyjson_doc *doc = yyjson_read(meta, std::strlen(meta), 0);
  ASSERT_NE(nullptr, doc);
  kvdbx_entry e{};
  // Called without an arena, fill_from_meta gives the entry texts in blocks of its own. The JSON
  // document can then be freed before the entry is appended.
  ASSERT_EQ(0, fill_from_meta(yyjson_doc_get_root(doc), &e));
  yyjson_doc_free(doc);
  // Confirms the starting state; if the name already lay in the arena, the checks after the append
  // would show nothing about copying.
  EXPECT_FALSE(in_arena(e.name));

  ASSERT_EQ(0, kvdbx_table_append(&g_state, &e));
  // The pointers have to be null because ownership has passed on: an owner that frees the entry
  // afterwards must not release anything the table uses. For the same reason the test does not
  // free e.
  EXPECT_EQ(nullptr, e.name);
  EXPECT_EQ(nullptr, e.locator);
  EXPECT_EQ(nullptr, e.path_display);
  EXPECT_EQ(nullptr, e.id);
  EXPECT_EQ(nullptr, e.rev);
  ASSERT_EQ(3, kvdbx_count());
  kvdbx_client *c = kvdbx_default_client();
  EXPECT_STREQ("N", kvdbx_name(2));
  EXPECT_STREQ("id:9", kvdbx_id(2));
  EXPECT_STREQ("/D/N", kvdbx_path_display(2));
  EXPECT_STREQ("0123456789a", kvdbx_client_rev(c, 2));
  // The JSON has no content_hash, and the accessor answers with the empty text rather than null.
  EXPECT_STREQ("", kvdbx_client_content_hash(c, 2));
  EXPECT_EQ(5, kvdbx_size(2));
  EXPECT_STREQ("id:9", g_state.entries[2].locator);
  // rev is included because it lies outside the four texts that Row compares and could be
  // forgotten when an entry is moved. The absent content_hash is left out, as it has no text to
  // look for.
  for (const char *text : {g_state.entries[2].name, g_state.entries[2].locator,
                           g_state.entries[2].path_display, g_state.entries[2].id,
                           g_state.entries[2].rev})
    EXPECT_TRUE(in_arena(text)) << text;
  // Compared by address: the append must not have moved the name of the first entry.
  EXPECT_EQ(first, kvdbx_name(0));
}

// The appended page adds its entry after the two present ones but replaces the listing's cursor
// and flag: "c1" becomes "c2" and has_more goes from 1 to 0.
TEST_F(ParseListPage, FreshThenAppendListsThreeEntriesInOrder) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
  const char *first_name = kvdbx_name(0);
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, 
                   R"({"entries":[{".tag":"file","name":"C.bin","path_lower":"/c.bin",)"
                   R"("path_display":"/C.bin","size":0}],"cursor":"c2","has_more":false})",
                   1));
  EXPECT_EQ((Listing{{file_row("A.txt", "id:abc", "/A.txt", "abc", 12),
                      folder_row("Sub", "/sub", "/Sub", nullptr),
                      file_row("C.bin", "/c.bin", "/C.bin", nullptr, 0)},
                     "c2",
                     0,
                     R"({"items":[{"name":"A.txt","path":"id:abc","folder":false,"size":12,)"
                     R"("id":"abc","path_display":"/A.txt"},{"name":"Sub","path":"/sub",)"
                     R"("folder":true,"size":-1,"path_display":"/Sub"},{"name":"C.bin",)"
                     R"("path":"/c.bin","folder":false,"size":0,"path_display":"/C.bin"}]})"}),
            listing());
  // Appending moves the records, not the texts they own.
  EXPECT_EQ(first_name, kvdbx_name(0));
}

TEST_F(ParseListPage, DocumentAfterEachPage) {
  const char *pages[] = {
      R"({"entries":[{"name":"a","id":"1"}],"cursor":"p1","has_more":true})",
      R"({"entries":[],"cursor":"p2","has_more":true})",
      R"({"entries":[{".tag":"folder","name":"b","path_lower":"/b"}],"cursor":"p3","has_more":true})",
      R"({"entries":[{"name":"c","size":3}],"has_more":false})",
  };
  // Runs parallel to pages: each text is the document after the page at the same index. The second
  // repeats the first because that page is empty and brings only a new cursor.
  const char *documents[] = {
      R"({"items":[{"name":"a","path":"id:1","folder":false,"size":-1,"id":"1"}]})",
      R"({"items":[{"name":"a","path":"id:1","folder":false,"size":-1,"id":"1"}]})",
      R"({"items":[{"name":"a","path":"id:1","folder":false,"size":-1,"id":"1"},)"
      R"({"name":"b","path":"/b","folder":true,"size":-1}]})",
      R"({"items":[{"name":"a","path":"id:1","folder":false,"size":-1,"id":"1"},)"
      R"({"name":"b","path":"/b","folder":true,"size":-1},)"
      R"({"name":"c","path":"","folder":false,"size":3}]})",
  };
  // One run reads the document after each page, the other just at the end. Building it step by
  // step or all at once must give the same text, as hosts may do either.
  for (int skip_reads : {0, 1}) {
    SCOPED_TRACE(skip_reads ? "document read after the last page only" : "read after each page");
    kvdbx_test::reset_library_state();
    for (size_t i = 0; i < std::size(pages); i++) {
      // Only the first page starts a listing; the rest are appended.
      ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, pages[i], i == 0 ? 0 : 1));
      if (!skip_reads || i + 1 == std::size(pages)) {
        EXPECT_STREQ(documents[i], kvdbx_result_json());
      }
    }
  }
}

// The accessor and the document part ways for a negative size: -3 stays -3 through kvdbx_size but
// is written as -1, so a reader of the document has a single value for unknown. The folder's 5 is
// already dropped while decoding, and 2.5 is not an integer, so both are -1 in either view. 0
// stays 0.
TEST_F(ParseListPage, NegativeSizesAndFoldersAreWrittenAsMinusOne) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, 
                   R"({"entries":[{"name":"neg","size":-3},{".tag":"folder","name":"dir",)"
                   R"("size":5},{"name":"zero","size":0},{"name":"real","size":2.5}]})",
                   0));
  EXPECT_EQ(-3, kvdbx_size(0));
  EXPECT_EQ(-1, kvdbx_size(1));
  EXPECT_EQ(0, kvdbx_size(2));
  EXPECT_EQ(-1, kvdbx_size(3));
  EXPECT_STREQ(R"({"items":[{"name":"neg","path":"","folder":false,"size":-1},)"
               R"({"name":"dir","path":"","folder":true,"size":-1},)"
               R"({"name":"zero","path":"","folder":false,"size":0},)"
               R"({"name":"real","path":"","folder":false,"size":-1}]})",
               kvdbx_result_json());
}

// "id" and "path_display" appear only when the entry has them, while "name", "path", "folder" and
// "size" are written for each entry. path_lower has no member of its own: it shows just as "path",
// and it does not supply a name either, so "/x/y" comes out as "Dropbox".
TEST_F(ParseListPage, AbsentMembersAreLeftOutOfTheDocument) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, 
                   R"({"entries":[{"path_lower":"/x/y"},{"id":"q"},{"path_display":"/P/Q"}]})",
                   0));
  EXPECT_STREQ(R"({"items":[{"name":"Dropbox","path":"/x/y","folder":false,"size":-1},)"
               R"({"name":"Dropbox","path":"id:q","folder":false,"size":-1,"id":"q"},)"
               R"({"name":"Q","path":"/P/Q","folder":false,"size":-1,"path_display":"/P/Q"}]})",
               kvdbx_result_json());
}

TEST_F(ParseListPage, DocumentEscapesOnlyWhatJsonRequires) {
  ASSERT_EQ(
      0,
      kvdbx_parse_list_result(&g_state, 
          R"({"entries":[{"name":"q\"b\\s/n\nt\tr\rb\bf\fx\u0001y\u001fz\u007f)"
          R"(\u00e9\u2603\ud83d\ude00",)"
          R"("path_lower":"\/a\/b","id":"i\"d","path_display":"/A\u2028B"}]})",
          0));
  // The decoded name, before any writing: each escape has become its character, and the surrogate
  // pair a single four-byte UTF-8 sequence.
  EXPECT_STREQ("q\"b\\s/n\nt\tr\rb\bf\fx\x01y\x1fz\x7f\xc3\xa9\xe2\x98\x83\xf0\x9f\x98\x80",
               kvdbx_name(0));
  // Quotes, backslashes and control characters are escaped, the short forms being used where JSON
  // has them and capital hex digits otherwise. The slash, 0x7F, U+2028 and all other non-ASCII
  // text are written as they are. The literal is broken before B because a hex escape takes in all
  // hex digits that follow, so \xa8B would be read as one number.
  EXPECT_STREQ("{\"items\":[{\"name\":\"q\\\"b\\\\s/n\\nt\\tr\\rb\\bf\\fx\\u0001y\\u001Fz\x7f"
               "\xc3\xa9\xe2\x98\x83\xf0\x9f\x98\x80\",\"path\":\"id:i\\\"d\",\"folder\":false,"
               "\"size\":-1,\"id\":\"i\\\"d\",\"path_display\":\"/A\xe2\x80\xa8"
               "B\"}]}",
               kvdbx_result_json());
}

// A page in the service's full form, with one folder, one file and one deleted item. The nested
// objects repeat familiar member names, such as the "name" inside property_groups, which a search
// not limited to the entry's own level would pick up.
constexpr char kServicePage[] =
    R"({"entries":[)"
    R"({".tag":"folder","name":"math","id":"id:a4ayc_80_OEAAAAAAAAAXz",)"
    R"("path_lower":"/homework/math","path_display":"/Homework/math",)"
    R"("sharing_info":{"read_only":false,"parent_shared_folder_id":"84528192421",)"
    R"("traverse_only":false,"no_access":false},)"
    R"("property_groups":[{"template_id":"ptid:1a5n2i6d3OYEAAAAAAAAAYa",)"
    R"("fields":[{"name":"Security Policy","value":"Confidential"}]}]},)"
    R"({".tag":"file","name":"Prime_Numbers.txt","id":"id:a4ayc_80_OEAAAAAAAAAXw",)"
    R"("client_modified":"2015-05-12T15:50:38Z","server_modified":"2015-05-12T15:50:38Z",)"
    R"("rev":"a1c10ce0dd78","size":7212,"path_lower":"/homework/math/prime_numbers.txt",)"
    R"("path_display":"/Homework/math/Prime_Numbers.txt",)"
    R"("sharing_info":{"read_only":true,"parent_shared_folder_id":"84528192421",)"
    R"("modified_by":"dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc"},"is_downloadable":true,)"
    R"("has_explicit_shared_members":false,)"
    R"("content_hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},)"
    R"({".tag":"deleted","name":"old.txt","path_lower":"/homework/math/old.txt",)"
    R"("path_display":"/Homework/math/old.txt"}],)"
    R"("cursor":"ZtkX9_EHj3x7PMkVuFIhwKYXEpwpLwyxp9vMKomUhllil9q7eWiAu",)"
    R"("has_more":false})";

TEST_F(ParseListPage, ServicePageWithMembersTheLibraryDoesNotUse) {
  // Three elements give two rows, as the deleted one is passed over. The file's rev, content_hash
  // and times do not appear in the items document, which holds six members at most per entry.
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kServicePage, 0));
  EXPECT_EQ(
      (Listing{{folder_row("math", "id:a4ayc_80_OEAAAAAAAAAXz", "/Homework/math",
                           "id:a4ayc_80_OEAAAAAAAAAXz"),
                file_row("Prime_Numbers.txt", "id:a4ayc_80_OEAAAAAAAAAXw",
                         "/Homework/math/Prime_Numbers.txt", "id:a4ayc_80_OEAAAAAAAAAXw", 7212)},
               "ZtkX9_EHj3x7PMkVuFIhwKYXEpwpLwyxp9vMKomUhllil9q7eWiAu",
               0,
               R"({"items":[{"name":"math","path":"id:a4ayc_80_OEAAAAAAAAAXz","folder":true,)"
               R"("size":-1,"id":"id:a4ayc_80_OEAAAAAAAAAXz","path_display":"/Homework/math"},)"
               R"({"name":"Prime_Numbers.txt","path":"id:a4ayc_80_OEAAAAAAAAAXw",)"
               R"("folder":false,"size":7212,"id":"id:a4ayc_80_OEAAAAAAAAAXw",)"
               R"("path_display":"/Homework/math/Prime_Numbers.txt"}]})"}),
      listing());
}

// ---- The decoder entry for raw bytes -------------------------------------------------------

using ParseFuzzEntry = ParseTest;

// Passes the string's own size, so a NUL in the middle reaches the decoder along with the bytes
// after it. A string built from a plain C string ends at its first NUL; the tests that need one
// inside put it in with string(1, '\0').
int decode_bytes(const string &bytes) {
  return kvdbx_fuzz_decode_list_json(reinterpret_cast<const uint8_t *>(bytes.data()),
                                     bytes.size());
}

// A null pointer is refused before anything is touched, whatever length comes with it.
// kvdbx_parse_list_result behaves differently: there a null text is a protocol error, and on a
// fresh decode it also empties the listing.
TEST_F(ParseFuzzEntry, NullDataChangesNothing) {
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
  kvdbx_set_err(&g_state, KVDBX_RATE_LIMITED, "before");
  EXPECT_EQ(-1, kvdbx_fuzz_decode_list_json(nullptr, 0));
  EXPECT_EQ(-1, kvdbx_fuzz_decode_list_json(nullptr, 10));
  EXPECT_EQ(kWorkedListing, listing());
  EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_last_code());
  EXPECT_STREQ("before", kvdbx_last_error());
}

TEST_F(ParseFuzzEntry, BehavesAsAFreshDecodeOfTheSameText) {
  // Covers successes and failures, including pages with elements to pass over, a cursor of the
  // wrong type, and the empty text.
  const char *texts[] = {kWorkedPage, kServicePage, R"({"entries":[],"has_more":false})",
                         "{}", "[]", "", R"({"entries":[7,{"name":"x"}],"cursor":5})"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    kvdbx_test::reset_library_state();
    // Both halves start from the worked page, so a decoder entry that appended, or that kept the
    // old listing on failure, would give a different result from the direct call.
    ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
    int direct_rc = kvdbx_parse_list_result(&g_state, text, 0);
    // The listing and the error are copied into objects of the test's own, because the reset below
    // discards the library's state.
    Listing direct = listing();
    string direct_error = kvdbx_last_error();

    kvdbx_test::reset_library_state();
    ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
    EXPECT_EQ(direct_rc, decode_bytes(text));
    EXPECT_EQ(direct, listing());
    EXPECT_EQ(direct_error, kvdbx_last_error());
  }
}

TEST_F(ParseFuzzEntry, ReadsOnlyLenBytesAndStopsAtANul) {
  string page = R"({"entries":[{"name":"a"}]})";
  // Bytes after len are not read.
  string longer = page + "garbage";
  // The length given is that of the page alone. Had the rest been read, the text after the object
  // would make the whole page fail.
  EXPECT_EQ(0, kvdbx_fuzz_decode_list_json(reinterpret_cast<const uint8_t *>(longer.data()),
                                           page.size()));
  EXPECT_EQ(1, kvdbx_count());

  // A NUL ends the text: what follows it is not looked at.
  EXPECT_EQ(0, decode_bytes(page + string(1, '\0') + "garbage"));
  EXPECT_EQ(1, kvdbx_count());

  // A NUL inside the document cuts it short.
  EXPECT_EQ(-1, decode_bytes(string(R"({"entries":[)") + string(1, '\0') + R"({"name":"a"}]})"));
  EXPECT_STREQ("list result not an object", kvdbx_last_error());
  EXPECT_EQ(0, kvdbx_count());

  // No bytes at all is the empty text.
  ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kWorkedPage, 0));
  // The pointer is valid and only the length is 0, so this counts as an empty text and not as
  // missing data: it records an error and empties the listing, which the worked page was loaded to
  // make visible.
  EXPECT_EQ(-1, kvdbx_fuzz_decode_list_json(reinterpret_cast<const uint8_t *>(page.data()), 0));
  EXPECT_STREQ("list result not an object", kvdbx_last_error());
  EXPECT_EQ((Listing{{}, std::nullopt, 0, R"({"items":[]})"}), listing());
}

}  // namespace
