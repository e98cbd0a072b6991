// The flat API: listing page by page, the index accessors, stat and temporary links, over the
// fixture transport and over the recording transport where the exact requests matter.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;
using std::string;

// One canned exchange. The match text is looked for in the request URL and body_match in the
// request body, so several fixtures for one URL can give different replies. Both are borrowed
// pointers that must live until fixture_document has run, while body is an owned string, so a
// reply built at run time can be stored here.
struct Fixture {
  const char *match;
  const char *body_match;  // null: any body
  int64_t status;
  string body;
};

// The fixture document for a list of fixtures, written by the JSON writer so that reply bodies
// need no hand escaping.
string fixture_document(const std::vector<Fixture> &fixtures) {
  yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = yyjson_mut_arr(doc);
  yyjson_mut_doc_set_root(doc, root);
  for (const Fixture &f : fixtures) {
    yyjson_mut_val *obj = yyjson_mut_arr_add_obj(doc, root);
    // The strcpy variants copy the text into the document, so the document does not depend on the
    // fixtures after this loop.
    yyjson_mut_obj_add_strcpy(doc, obj, "match", f.match);
    if (f.body_match) yyjson_mut_obj_add_strcpy(doc, obj, "body_match", f.body_match);
    yyjson_mut_obj_add_int(doc, obj, "status", f.status);
    // The body goes in with its length rather than as a C string, so a zero byte inside it would
    // not cut it short. The writer escapes its quotes and backslashes.
    yyjson_mut_obj_add_strncpy(doc, obj, "body", f.body.data(), f.body.size());
  }
  // The written text is a separate malloc allocation, which is why the document can be freed
  // before the text is copied and why the text needs its own free. The writer returns null when it
  // fails, for example on a string that is not valid UTF-8, and the result is then empty.
  char *text = yyjson_mut_write(doc, 0, nullptr);
  yyjson_mut_doc_free(doc);
  string out = text ? text : "";
  std::free(text);
  return out;
}

// Loads the fixtures and installs the fixture transport.
void serve(const std::vector<Fixture> &fixtures) {
  // The fixtures are loaded before the transport is installed. A failing ASSERT_EQ leaves only
  // this helper and not the test that called it, and it compiles here only because the function
  // returns void.
  ASSERT_EQ(0, kvdbx_fake_load(fixture_document(fixtures).c_str()));
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io));
}

// A folder of three pages. The first page is the only answer of list_folder without a cursor;
// the continuation pages are told apart by the cursor in the request body. The continuation
// fixtures come first, since "/2/files/list_folder" occurs in their URL too.
constexpr char kPage1[] =
    R"({"entries":[{".tag":"folder","name":"Live","id":"id:AAAlive","path_lower":"/music/live",)"
    R"("path_display":"/Music/Live","sharing_info":{"read_only":false,"traverse_only":false,)"
    R"("no_access":false}},)"
    R"({".tag":"file","name":"a.mp3","id":"id:AAAa","client_modified":"2023-01-02T03:04:05Z",)"
    R"("server_modified":"2023-01-02T03:04:06Z","rev":"5f2a1b3c4d","size":3000000,)"
    R"("path_lower":"/music/a.mp3","path_display":"/Music/a.mp3","is_downloadable":true,)"
    R"("content_hash":"9a8b7c6d5e4f"},)"
    R"({".tag":"deleted","name":"gone.mp3","path_lower":"/music/gone.mp3"}],)"
    R"("cursor":"cur-1","has_more":true})";
// The second page mixes in a bare 7, which is not an entry object and must be skipped, and a file
// with neither id nor path_display. Its property_groups member must not show up in the items
// document.
constexpr char kPage2[] =
    R"({"entries":[7,{".tag":"file","name":"b.mp3","path_lower":"/music/b.mp3","size":4,)"
    R"("property_groups":[{"template_id":"ptid:x","fields":[{"name":"n","value":"v"}]}]}],)"
    R"("cursor":"cur-2","has_more":true})";
// The last page still carries a cursor, so cur-3 is stored although has_more is false and nothing
// is left to continue. Zeta has a name and a tag but no id and no path.
constexpr char kPage3[] =
    R"({"entries":[{".tag":"file","name":"c.flac","id":"id:AAAc","path_lower":"/music/c.flac",)"
    R"("path_display":"/Music/c.flac","size":5},{".tag":"folder","name":"Zeta"}],)"
    R"("cursor":"cur-3","has_more":false})";

// The items document after page one. Three entries arrive but two items appear, since the deleted
// one is left out. The path member holds the id when there is one, so a.mp3 gets id:AAAa and not
// /music/a.mp3, and a folder's size is given as -1.
constexpr char kItems1[] =
    R"({"items":[{"name":"Live","path":"id:AAAlive","folder":true,"size":-1,"id":"id:AAAlive",)"
    R"("path_display":"/Music/Live"},{"name":"a.mp3","path":"id:AAAa","folder":false,)"
    R"("size":3000000,"id":"id:AAAa","path_display":"/Music/a.mp3"}]})";
// After page two the document holds both pages, not just the new one. With no id, b.mp3 falls back
// to its path_lower for the path member, and the id and path_display members are absent rather
// than empty.
constexpr char kItems2[] =
    R"({"items":[{"name":"Live","path":"id:AAAlive","folder":true,"size":-1,"id":"id:AAAlive",)"
    R"("path_display":"/Music/Live"},{"name":"a.mp3","path":"id:AAAa","folder":false,)"
    R"("size":3000000,"id":"id:AAAa","path_display":"/Music/a.mp3"},)"
    R"({"name":"b.mp3","path":"/music/b.mp3","folder":false,"size":4}]})";
// After page three Zeta has neither an id nor a path_lower, so its path is an empty string. The
// item is kept all the same.
constexpr char kItems3[] =
    R"({"items":[{"name":"Live","path":"id:AAAlive","folder":true,"size":-1,"id":"id:AAAlive",)"
    R"("path_display":"/Music/Live"},{"name":"a.mp3","path":"id:AAAa","folder":false,)"
    R"("size":3000000,"id":"id:AAAa","path_display":"/Music/a.mp3"},)"
    R"({"name":"b.mp3","path":"/music/b.mp3","folder":false,"size":4},)"
    R"({"name":"c.flac","path":"id:AAAc","folder":false,"size":5,"id":"id:AAAc",)"
    R"("path_display":"/Music/c.flac"},{"name":"Zeta","path":"","folder":true,"size":-1}]})";

std::vector<Fixture> folder_fixtures() {
  // The quotes belong to the body pattern, so the cursor has to appear as a whole JSON string. The
  // body {"cursor":"cur-1"} gets page two and {"cursor":"cur-2"} gets page three.
  return {
      {"/2/files/list_folder/continue", "\"cur-1\"", 200, kPage2},
      {"/2/files/list_folder/continue", "\"cur-2\"", 200, kPage3},
      {"/2/files/list_folder", nullptr, 200, kPage1},
  };
}

// One entry as the index accessors show it.
struct Shown {
  string name;
  int is_folder;
  int64_t size;
  string id;
  string path_display;
  // The defaulted comparison covers all five members, so comparing two vectors with EXPECT_EQ
  // checks each row completely as well as the number of rows.
  bool operator==(const Shown &) const = default;
};

// GoogleTest finds this operator through the namespace of Shown and uses it to print rows when a
// comparison fails. Without it the rows would be printed as raw bytes.
std::ostream &operator<<(std::ostream &os, const Shown &s) {
  return os << "{" << s.name << ", folder " << s.is_folder << ", size " << s.size << ", id "
            << s.id << ", " << s.path_display << "}";
}

// Reads the default client's table through the public accessors only. The texts are copied into
// strings, so the result stays usable after a later call changes the table.
std::vector<Shown> shown_entries() {
  std::vector<Shown> out;
  for (int i = 0; i < kvdbx_count(); i++)
    out.push_back({kvdbx_name(i), kvdbx_is_folder(i), kvdbx_size(i), kvdbx_id(i),
                   kvdbx_path_display(i)});
  return out;
}

// The expected rows after one, two and three pages. Each list repeats the one before it, because a
// continuation appends to the table. An id or display path that the service did not send reads as
// an empty string, as for b.mp3.
const std::vector<Shown> kShown1 = {
    {"Live", 1, -1, "id:AAAlive", "/Music/Live"},
    {"a.mp3", 0, 3000000, "id:AAAa", "/Music/a.mp3"},
};
const std::vector<Shown> kShown2 = {
    {"Live", 1, -1, "id:AAAlive", "/Music/Live"},
    {"a.mp3", 0, 3000000, "id:AAAa", "/Music/a.mp3"},
    {"b.mp3", 0, 4, "", ""},
};
const std::vector<Shown> kShown3 = {
    {"Live", 1, -1, "id:AAAlive", "/Music/Live"},
    {"a.mp3", 0, 3000000, "id:AAAa", "/Music/a.mp3"},
    {"b.mp3", 0, 4, "", ""},
    {"c.flac", 0, 5, "id:AAAc", "/Music/c.flac"},
    {"Zeta", 1, -1, "", ""},
};

class FlatTest : public LibraryTest {
 protected:
  void SetUp() override {
    // An override replaces the base method, so the base setup has to be called by hand, and it
    // comes before the token is stored. The URLs expected from api_url with one argument are those
    // of requests made with this token.
    LibraryTest::SetUp();
    kvdbx_set_token("tok");
  }

  // Checks the code and message last recorded.
  static void expect_recorded(int code, const char *message) {
    // Code and text are checked together because one code comes with several texts:
    // KVDBX_INVALID_ARG is recorded with "bad buffer" as well as with "locator buffer too small".
    EXPECT_EQ(code, kvdbx_last_code());
    EXPECT_STREQ(message, kvdbx_last_error());
  }
};

// ---- Listing -------------------------------------------------------------------------------

using FlatList = FlatTest;

TEST_F(FlatList, ListsEveryPageInArrivalOrder) {
  serve(folder_fixtures());
  // The result is 0 as soon as the first page is in, even though more pages follow. Only
  // kvdbx_has_more tells a caller whether to go on.
  ASSERT_EQ(0, kvdbx_list("/Music"));
  expect_recorded(KVDBX_OK, "ok");
  EXPECT_EQ(kShown1, shown_entries());
  EXPECT_STREQ(kItems1, kvdbx_result_json());
  EXPECT_STREQ("cur-1", kvdbx_client_cursor(kvdbx_default_client()));
  EXPECT_EQ(1, kvdbx_has_more());

  // A continuation returns 1 when the page it fetched announces another, 0 when that page was the
  // last, and a negated error code on failure. Here page two gives 1 and page three gives 0.
  EXPECT_EQ(1, kvdbx_list_next());
  EXPECT_EQ(kShown2, shown_entries());
  EXPECT_STREQ(kItems2, kvdbx_result_json());
  EXPECT_STREQ("cur-2", kvdbx_client_cursor(kvdbx_default_client()));
  EXPECT_EQ(1, kvdbx_has_more());

  EXPECT_EQ(0, kvdbx_list_next());
  EXPECT_EQ(kShown3, shown_entries());
  EXPECT_STREQ(kItems3, kvdbx_result_json());
  EXPECT_STREQ("cur-3", kvdbx_client_cursor(kvdbx_default_client()));
  EXPECT_EQ(0, kvdbx_has_more());

  // After the last page there is nothing to continue.
  EXPECT_EQ(0, kvdbx_list_next());
  // The surplus call neither appends a page again nor empties the table, so the five rows and
  // their document remain.
  EXPECT_EQ(5, kvdbx_count());
  EXPECT_STREQ(kItems3, kvdbx_result_json());
  expect_recorded(KVDBX_OK, "ok");
}

TEST_F(FlatList, DocumentReadOnlyAtTheEndListsAllPages) {
  serve(folder_fixtures());
  ASSERT_EQ(0, kvdbx_list("Music"));
  ASSERT_EQ(1, kvdbx_list_next());
  ASSERT_EQ(0, kvdbx_list_next());
  // The document was not read between the pages here, unlike in the test before. It must come out
  // the same, so it may not depend on having been read after each page.
  EXPECT_STREQ(kItems3, kvdbx_result_json());
}

TEST_F(FlatList, SendsTheFirstPageAndThenTheCursor) {
  RecordingTransport rt;
  rt.install();
  rt.push(ok(kPage1));
  rt.push(ok(kPage2));
  ASSERT_EQ(0, kvdbx_list("Music"));
  ASSERT_EQ(1, kvdbx_list_next());
  ASSERT_EQ(2u, rt.count());
  EXPECT_EQ(api_url("/2/files/list_folder"), rt.requests()[0].url);
  // The bodies are compared byte for byte, so the member order and the page limit of 2000 are part
  // of what is checked. The continuation sends the cursor alone, without path or limit.
  EXPECT_EQ(R"({"path":"/Music","limit":2000})", rt.requests()[0].body);
  EXPECT_EQ("application/json", rt.requests()[0].content_type);
  EXPECT_EQ(api_url("/2/files/list_folder/continue"), rt.requests()[1].url);
  EXPECT_EQ(R"({"cursor":"cur-1"})", rt.requests()[1].body);
  EXPECT_EQ(0, rt.outstanding());
}

TEST_F(FlatList, PathsAreNormalizedBeforeTheyAreSent) {
  struct Case {
    const char *path;
    const char *body;
  };
  // Null, an empty text and a single slash all mean the root, which is sent as an empty path. A
  // text starting with id: goes out unchanged, and others get a leading slash if they lack one. A
  // trailing slash stays, and quotes and backslashes are escaped only for JSON.
  const Case cases[] = {
      {nullptr, R"({"path":"","limit":2000})"},
      {"", R"({"path":"","limit":2000})"},
      {"/", R"({"path":"","limit":2000})"},
      {"a/b", R"({"path":"/a/b","limit":2000})"},
      {"/a/", R"({"path":"/a/","limit":2000})"},
      {"id:AAAlive", R"({"path":"id:AAAlive","limit":2000})"},
      {"Say \"hi\"\\", R"({"path":"/Say \"hi\"\\","limit":2000})"},
  };
  RecordingTransport rt;
  rt.install();
  // An empty entries array is enough for a listing to succeed. The missing cursor and has_more are
  // no error, and the same reply serves each case.
  rt.set_fallback(ok(R"({"entries":[]})"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path ? c.path : "<null>");
    ASSERT_EQ(0, kvdbx_list(c.path));
    EXPECT_EQ(c.body, rt.last().body);
  }
}

TEST_F(FlatList, SuccessfulContinuationRecordsNothing) {
  serve(folder_fixtures());
  ASSERT_EQ(0, kvdbx_list("/Music"));
  // The marker is a recognisable last error planted before the calls. It must survive both
  // continuations, because a successful kvdbx_list_next does not record "ok" the way kvdbx_list
  // does. Callers therefore have to go by the return value, as the last code may be an old one.
  record_marker(kvdbx_default_client());
  EXPECT_EQ(1, kvdbx_list_next());
  expect_marker(kvdbx_default_client());
  EXPECT_EQ(0, kvdbx_list_next());
  expect_marker(kvdbx_default_client());
}

TEST_F(FlatList, NextWithoutAListingSendsNothing) {
  RecordingTransport rt;
  rt.install();
  record_marker(kvdbx_default_client());
  EXPECT_EQ(0, kvdbx_list_next());
  // The second attempt runs with the cancel flag raised. Having nothing to continue is decided
  // before the flag is looked at, so the result is 0 and not -KVDBX_CANCELLED, and the marker
  // stays.
  kvdbx_cancel();
  EXPECT_EQ(0, kvdbx_list_next());
  EXPECT_EQ(0u, rt.count());
  expect_marker(kvdbx_default_client());
}

TEST_F(FlatList, CancelStopsTheListingBetweenPages) {
  RecordingTransport rt;
  rt.install();
  rt.push(ok(kPage1));
  ASSERT_EQ(0, kvdbx_list("/Music"));
  kvdbx_cancel();
  // Being reported does not use up the flag: each further continuation is refused in the same way
  // until a new listing starts.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(-KVDBX_CANCELLED, kvdbx_list_next());
    expect_recorded(KVDBX_CANCELLED, "cancelled");
  }
  EXPECT_EQ(1u, rt.count());
  // Cancelling keeps what was already fetched. The rows, the document, the cursor and has_more
  // stand as they did after page one.
  EXPECT_EQ(kShown1, shown_entries());
  EXPECT_STREQ(kItems1, kvdbx_result_json());
  EXPECT_STREQ("cur-1", kvdbx_client_cursor(kvdbx_default_client()));
  EXPECT_EQ(1, kvdbx_has_more());

  // A new listing lowers the flag and lists as usual.
  rt.push(ok(kPage1));
  rt.push(ok(kPage2));
  ASSERT_EQ(0, kvdbx_list("/Music"));
  EXPECT_EQ(1, kvdbx_list_next());
  // A new listing starts with an empty table. Page one has arrived twice by now, yet its rows
  // appear once, followed by b.mp3.
  EXPECT_EQ(kShown2, shown_entries());
  EXPECT_EQ(3u, rt.count());
  EXPECT_EQ(0, rt.outstanding());
}

TEST_F(FlatList, CancelFromInsideARequestTakesEffectAtTheNextPage) {
  RecordingTransport rt;
  rt.install();
  // The callback raises the flag while the first request is under way. kvdbx_list lowers the flag
  // before it sends, not after, so this cancel survives the call. The page that was in flight is
  // still accepted, and the next continuation is refused without a request.
  rt.on_post = [](RecordingTransport *) { kvdbx_cancel(); };
  rt.push(ok(kPage1));
  ASSERT_EQ(0, kvdbx_list("/Music"));
  EXPECT_EQ(kShown1, shown_entries());
  EXPECT_EQ(-KVDBX_CANCELLED, kvdbx_list_next());
  EXPECT_EQ(1u, rt.count());
}

TEST_F(FlatList, CancelAfterTheLastPageStillGivesZero) {
  // Served as the first page, page three ends the listing at once because its has_more is false.
  // With nothing to continue, the raised flag has no effect and the recorded "ok" stays.
  serve({{"/2/files/list_folder", nullptr, 200, kPage3}});
  ASSERT_EQ(0, kvdbx_list("/Music"));
  kvdbx_cancel();
  EXPECT_EQ(0, kvdbx_list_next());
  expect_recorded(KVDBX_OK, "ok");
}

TEST_F(FlatList, UnansweredPageIsATransportFailure) {
  serve({{"/2/files/list_folder", nullptr, 200, kPage1}});
  ASSERT_EQ(0, kvdbx_list("/Music"));
  // The page one fixture would answer the continuation too, as its match text occurs in that URL.
  // It is therefore replaced by one that matches neither request, while the listing state stays in
  // the client.
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"/nowhere","status":200,"body":"{}"}])"));
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_list_next());
  expect_recorded(KVDBX_TRANSPORT, "fake: no fixture matched");
  EXPECT_EQ(kShown1, shown_entries());
}

TEST_F(FlatList, UndecodableFirstPageEmptiesTheListing) {
  RecordingTransport rt;
  rt.install();
  rt.push(ok(kPage1));
  rt.push(ok(R"({"entries":"none"})"));
  ASSERT_EQ(0, kvdbx_list("/Music"));
  // A failed first page differs from a failed continuation. The rows of the earlier listing are
  // gone, together with its cursor, and the document is a valid empty one instead of the old text.
  EXPECT_EQ(-KVDBX_PROTOCOL, kvdbx_list("/Other"));
  expect_recorded(KVDBX_PROTOCOL, "list result missing entries[]");
  EXPECT_EQ(0, kvdbx_count());
  EXPECT_STREQ(R"({"items":[]})", kvdbx_result_json());
  EXPECT_STREQ("", kvdbx_client_cursor(kvdbx_default_client()));
  EXPECT_EQ(0, kvdbx_has_more());
}

// A transport whose requests all fail and whose free callback records code 0 afterwards: the
// one way a request can come back failed with nothing but 0 recorded.
struct ForgetfulTransport {
  static int post(void *, const char *, const char *, const char *, char **, int64_t *,
                  char **error) {
    *error = kvdbx_strdup("link down");
    return -1;
  }
  static int get(void *, const char *, char **, int64_t *, char **) { return -1; }
  static void release(void *, void *text) {
    std::free(text);
    // The library releases the error text after recording the failure, so this call overwrites
    // KVDBX_TRANSPORT with code 0 in the default client's state.
    kvdbx_set_err(&g_state, KVDBX_OK, "ok");
  }
  static void install() {
    // The members are the context, get, post and release, in this order. The callbacks ignore the
    // context, so it can be null.
    kelvaron_io io{nullptr, get, post, release};
    kvdbx_set_io(&io);
  }
};

TEST_F(FlatList, FailedRequestWithCodeZeroRecordedIsATransportFailure) {
  ForgetfulTransport::install();
  // Results are negated codes, and negating a recorded 0 would give 0, which means success. The
  // library has to put KVDBX_TRANSPORT in its place. Only the return value is corrected, and the
  // recorded code stays 0.
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_list("/Music"));
  EXPECT_EQ(KVDBX_OK, kvdbx_last_code());
}

TEST_F(FlatList, ContinuationFailureWithCodeZeroRecordedIsATransportFailure) {
  serve(folder_fixtures());
  ASSERT_EQ(0, kvdbx_list("/Music"));
  ForgetfulTransport::install();
  // A failed continuation is never reported as the last page.
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_list_next());
  EXPECT_EQ(kShown1, shown_entries());
}

TEST_F(FlatList, IndexAccessors) {
  serve(folder_fixtures());
  // Before a listing the table is empty, and the text accessors return an empty string rather than
  // null.
  EXPECT_EQ(0, kvdbx_count());
  EXPECT_STREQ("", kvdbx_name(0));
  ASSERT_EQ(0, kvdbx_list("/Music"));
  ASSERT_EQ(1, kvdbx_list_next());
  ASSERT_EQ(0, kvdbx_list_next());
  ASSERT_EQ(5, kvdbx_count());
  EXPECT_EQ(kShown3, shown_entries());

  record_marker(kvdbx_default_client());
  // With five rows the valid indexes are 0 to 4, so 5 is the first one past the end. The two
  // extreme values would show index arithmetic that overflows. An index out of range is answered
  // with defaults and is not recorded as an error.
  for (int index : {-1, 5, 6, 1000, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(index);
    EXPECT_STREQ("", kvdbx_name(index));
    EXPECT_EQ(0, kvdbx_is_folder(index));
    EXPECT_EQ(-1, kvdbx_size(index));
    EXPECT_STREQ("", kvdbx_id(index));
    EXPECT_STREQ("", kvdbx_path_display(index));
  }
  expect_marker(kvdbx_default_client());
}

// ---- Stat ----------------------------------------------------------------------------------

using FlatStat = FlatTest;

// The outputs of one stat call, filled with marks beforehand so that untouched ones show.
struct StatOut {
  int64_t size = 1234;
  int is_folder = 77;
  char id[64];
  char path_display[64];
  // Each array is filled completely and ends in a terminator, so it starts out as a text of 63
  // marks. That way both a string comparison and a byte comparison are well defined on it.
  StatOut() {
    std::memset(id, 'x', sizeof id);
    id[sizeof id - 1] = '\0';
    std::memset(path_display, 'y', sizeof path_display);
    path_display[sizeof path_display - 1] = '\0';
  }
  int call(const char *path) {
    return kvdbx_stat(path, &size, &is_folder, id, sizeof id, path_display, sizeof path_display);
  }
  bool untouched() const {
    // Compares with a newly built object over the full arrays, so even a lone terminator or a byte
    // written behind one is noticed.
    StatOut fresh;
    return size == 1234 && is_folder == 77 && std::memcmp(id, fresh.id, sizeof id) == 0 &&
           std::memcmp(path_display, fresh.path_display, sizeof path_display) == 0;
  }
};

TEST_F(FlatStat, WritesTheOutputsOfAFile) {
  RecordingTransport rt;
  rt.install();
  rt.push(ok(kServiceFileMetadata));
  // A successful stat replaces the marker with "ok", in contrast to a successful continuation,
  // which leaves the last error alone.
  record_marker(kvdbx_default_client());
  StatOut out;
  ASSERT_EQ(0, out.call("/Homework/math/Prime_Numbers.txt"));
  expect_recorded(KVDBX_OK, "ok");
  EXPECT_EQ(7212, out.size);
  EXPECT_EQ(0, out.is_folder);
  EXPECT_STREQ("id:a4ayc_80_OEAAAAAAAAAXw", out.id);
  EXPECT_STREQ("/Homework/math/Prime_Numbers.txt", out.path_display);
  ASSERT_EQ(1u, rt.count());
  EXPECT_EQ(api_url("/2/files/get_metadata"), rt.last().url);
  EXPECT_EQ(R"({"path":"/Homework/math/Prime_Numbers.txt"})", rt.last().body);
  EXPECT_EQ(0, rt.outstanding());
}

TEST_F(FlatStat, FolderAndEntryWithoutIdOrSize) {
  serve({
      {"/2/files/get_metadata", "\"/Music\"", 200,
       R"({".tag":"folder","name":"Music","id":"id:AAAm","path_lower":"/music",)"
       R"("path_display":"/Music","size":99})"},
      {"/2/files/get_metadata", "\"/bare\"", 200, R"({"name":"bare","size":1.5})"},
  });
  StatOut folder;
  ASSERT_EQ(0, folder.call("/Music"));
  // The size of 99 in the reply is ignored for a folder, which reports -1 as it does in a listing.
  EXPECT_EQ(-1, folder.size);
  EXPECT_EQ(1, folder.is_folder);
  EXPECT_STREQ("id:AAAm", folder.id);
  EXPECT_STREQ("/Music", folder.path_display);

  StatOut bare;
  // The path is given without a slash but the fixture requires "/bare" in the body, so the call
  // succeeds only if the path was normalized first.
  ASSERT_EQ(0, bare.call("bare"));
  // A size of 1.5 is not an integer and counts as unknown. With no tag the entry is taken for a
  // file, and the absent texts are written as empty strings over the marks.
  EXPECT_EQ(-1, bare.size);
  EXPECT_EQ(0, bare.is_folder);
  EXPECT_STREQ("", bare.id);
  EXPECT_STREQ("", bare.path_display);
}

TEST_F(FlatStat, TextsAreCutToTheBuffers) {
  struct Case {
    uint64_t size;
    const char *id;
    const char *path_display;
  };
  // A buffer of n bytes receives at most n - 1 bytes of text and a terminator. The id has 25
  // characters, so it loses its last one at size 25 and is whole from 26 on. A cut text is no
  // failure: the call still returns 0.
  const Case cases[] = {
      {1, "", ""},
      {4, "id:", "/Ho"},
      {8, "id:a4ay", "/Homewo"},
      {25, "id:a4ayc_80_OEAAAAAAAAAX", "/Homework/math/Prime_Num"},
      {26, "id:a4ayc_80_OEAAAAAAAAAXw", "/Homework/math/Prime_Numb"},
      {64, "id:a4ayc_80_OEAAAAAAAAAXw", "/Homework/math/Prime_Numbers.txt"},
  };
  serve({{"/2/files/get_metadata", nullptr, 200, kServiceFileMetadata}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    // The arrays are larger than the largest size passed, 64, so the byte just behind the stated
    // size exists and can be checked in each case.
    char id[80];
    char display[80];
    std::memset(id, 'x', sizeof id);
    std::memset(display, 'y', sizeof display);
    int64_t size = 0;
    ASSERT_EQ(0, kvdbx_stat("/p", &size, nullptr, id, c.size, display, c.size));
    EXPECT_STREQ(c.id, id);
    EXPECT_STREQ(c.path_display, display);
    // Nothing is written past the given size.
    EXPECT_EQ('x', id[c.size]);
    EXPECT_EQ('y', display[c.size]);
    EXPECT_EQ(7212, size);
  }
}

TEST_F(FlatStat, NullOutputsStillSendTheRequest) {
  RecordingTransport rt;
  rt.install();
  rt.push(ok(kServiceFileMetadata));
  rt.push(ok(kServiceFileMetadata));
  // Each output is optional, and a call with none of them still asks the service, so it can serve
  // as a check that the path exists.
  EXPECT_EQ(0, kvdbx_stat("/x", nullptr, nullptr, nullptr, 0, nullptr, 0));
  char id[4] = {'q', 'q', 'q', 'q'};
  char display[4] = {'r', 'r', 'r', 'r'};
  EXPECT_EQ(0, kvdbx_stat("/x", nullptr, nullptr, id, 0, display, 0));
  // With size 0 there is no room even for a terminator, so a buffer that is not null stays as it
  // was.
  EXPECT_EQ(0, std::memcmp(id, "qqqq", 4));
  EXPECT_EQ(0, std::memcmp(display, "rrrr", 4));
  EXPECT_EQ(2u, rt.count());
  expect_recorded(KVDBX_OK, "ok");
}

TEST_F(FlatStat, RootIsRefusedWithoutARequest) {
  RecordingTransport rt;
  rt.install();
  // The cast gives the list a single element type. A plain nullptr next to the string literals
  // would keep the compiler from deducing one.
  for (const char *path : {static_cast<const char *>(nullptr), "", "/"}) {
    SCOPED_TRACE(path ? path : "<null>");
    StatOut out;
    EXPECT_EQ(-KVDBX_UNSUPPORTED, out.call(path));
    expect_recorded(KVDBX_UNSUPPORTED, "root metadata unsupported");
    // The refusal comes before the outputs are touched, so the caller's values are neither cleared
    // nor set.
    EXPECT_TRUE(out.untouched());
  }
  EXPECT_EQ(0u, rt.count());
}

TEST_F(FlatStat, PathsAreNormalizedBeforeTheyAreSent) {
  struct Case {
    const char *path;
    const char *body;
  };
  // Only the lower-case prefix id: marks an identifier, so ID:x is treated as a name and gets a
  // slash. Two slashes are not folded into one, so they do not count as the root and are sent as
  // they stand.
  const Case cases[] = {
      {"a/b.txt", R"({"path":"/a/b.txt"})"},
      {"/a/b.txt", R"({"path":"/a/b.txt"})"},
      {"id:AAAa", R"({"path":"id:AAAa"})"},
      {"ID:x", R"({"path":"/ID:x"})"},
      {"//", R"({"path":"//"})"},
      {"q\"b\\", R"({"path":"/q\"b\\"})"},
  };
  RecordingTransport rt;
  rt.install();
  rt.set_fallback(ok(kServiceFileMetadata));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(0, kvdbx_stat(c.path, nullptr, nullptr, nullptr, 0, nullptr, 0));
    EXPECT_EQ(api_url("/2/files/get_metadata"), rt.last().url);
    EXPECT_EQ(c.body, rt.last().body);
  }
}

TEST_F(FlatStat, RepliesThatAreNotAnEntry) {
  struct Case {
    int64_t status;
    const char *body;
    int result;
    const char *message;
  };
  // With status 200, an object that is not a live entry gives "bad metadata", and a reply that is
  // no JSON object gives the other text, whether it is an array, a bare value, empty or malformed.
  // A trailing comma makes the whole reply malformed. With an error status the result follows the
  // status and the error text.
  const Case cases[] = {
      {200, R"({".tag":"deleted","name":"old.txt","path_lower":"/old.txt"})", -KVDBX_PROTOCOL,
       "bad metadata"},
      {200, "[]", -KVDBX_PROTOCOL, "metadata not an object"},
      {200, R"([{".tag":"file","name":"a"}])", -KVDBX_PROTOCOL, "metadata not an object"},
      {200, "not json", -KVDBX_PROTOCOL, "metadata not an object"},
      {200, "", -KVDBX_PROTOCOL, "metadata not an object"},
      {200, "null", -KVDBX_PROTOCOL, "metadata not an object"},
      {200, R"("id:AAAa")", -KVDBX_PROTOCOL, "metadata not an object"},
      {200, R"({"name":"a",})", -KVDBX_PROTOCOL, "metadata not an object"},
      {409,
       R"({"error_summary":"path/not_found/...","error":{".tag":"path",)"
       R"("path":{".tag":"not_found"}}})",
       -KVDBX_NOT_FOUND, "path not found"},
      {401, R"({"error_summary":"expired_access_token/"})", -KVDBX_AUTH_EXPIRED,
       "expired_access_token"},
      {503, "", -KVDBX_TRANSPORT, "HTTP 503"},
  };
  RecordingTransport rt;
  rt.install();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    rt.push(http(c.status, c.body));
    StatOut out;
    EXPECT_EQ(c.result, out.call("/a"));
    // The result is the negated code, so negating it again gives the code that must have been
    // recorded.
    expect_recorded(-c.result, c.message);
    EXPECT_TRUE(out.untouched());
  }
  EXPECT_EQ(0, rt.outstanding());
}

// ---- Temporary links -----------------------------------------------------------------------

using FlatLocator = FlatTest;

constexpr char kLink[] = "https://uc9a8b.dl.dropboxusercontent.com/cd/0/get/CAbc_dEf/file";

TEST_F(FlatLocator, MissingBufferIsRefusedAndNothingIsSent) {
  RecordingTransport rt;
  rt.install();
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_locator("/a", nullptr, 16));
  expect_recorded(KVDBX_INVALID_ARG, "bad buffer");
  // A size of 0 is refused like a null pointer, and before anything is written, so not even a
  // terminator appears.
  char buf[4] = {'Z', 'Z', 'Z', 'Z'};
  record_marker(kvdbx_default_client());
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_locator("/a", buf, 0));
  expect_recorded(KVDBX_INVALID_ARG, "bad buffer");
  EXPECT_EQ(0, std::memcmp(buf, "ZZZZ", 4));
  EXPECT_EQ(0u, rt.count());
}

TEST_F(FlatLocator, CopiesTheLinkAndSendsTheNormalizedPath) {
  RecordingTransport rt;
  rt.install();
  rt.push(ok(R"({"metadata":{".tag":"file","name":"a.mp3","id":"id:AAAa",)"
             R"("client_modified":"2023-01-02T03:04:05Z","rev":"5f2a","size":3,)"
             R"("path_lower":"/music/a.mp3","path_display":"/Music/a.mp3",)"
             R"("content_hash":"9a8b"},"link":")" +
             string(kLink) + "\"}"));
  record_marker(kvdbx_default_client());
  char buf[128];
  ASSERT_EQ(0, kvdbx_locator("Music/a.mp3", buf, sizeof buf));
  expect_recorded(KVDBX_OK, "ok");
  EXPECT_STREQ(kLink, buf);
  ASSERT_EQ(1u, rt.count());
  EXPECT_EQ(api_url("/2/files/get_temporary_link"), rt.last().url);
  EXPECT_EQ(R"({"path":"/Music/a.mp3"})", rt.last().body);
  EXPECT_EQ(0, rt.outstanding());
}

TEST_F(FlatLocator, RootAndLocatorsGoOutAsTheyAre) {
  RecordingTransport rt;
  rt.install();
  // Unlike kvdbx_stat, the link request does not refuse the root but sends it as an empty path.
  // Keeping links is not turned off here, and the number of requests is not checked. The three
  // spellings of the root share one body, so the last request fits either way.
  rt.set_fallback(ok(link_reply(kLink)));
  char buf[128];
  struct Case {
    const char *path;
    const char *body;
  };
  const Case cases[] = {
      {nullptr, R"({"path":""})"},
      {"", R"({"path":""})"},
      {"/", R"({"path":""})"},
      {"id:a4ayc_80_OEAAAAAAAAAXw", R"({"path":"id:a4ayc_80_OEAAAAAAAAAXw"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path ? c.path : "<null>");
    ASSERT_EQ(0, kvdbx_locator(c.path, buf, sizeof buf));
    EXPECT_EQ(c.body, rt.last().body);
  }
}

TEST_F(FlatLocator, LinkOfBufSizeMinusOneBytesFits) {
  const size_t n = std::strlen(kLink);
  serve({{"/2/files/get_temporary_link", nullptr, 200, link_reply(kLink)}});
  // The eight spare bytes let the test see writes behind the stated size. For a link of n bytes,
  // size n + 1 is the smallest that works, as the terminator needs a place too.
  std::vector<char> buf(n + 8, 'Z');

  ASSERT_EQ(0, kvdbx_locator("/a", buf.data(), n + 1));
  EXPECT_STREQ(kLink, buf.data());
  EXPECT_EQ('Z', buf[n + 1]);

  std::fill(buf.begin(), buf.end(), 'Z');
  // One byte less fails instead of cutting the link, since a shortened link would be useless. The
  // buffer then holds an empty string, and the untouched second byte shows that no part of the
  // link was copied.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_locator("/a", buf.data(), n));
  expect_recorded(KVDBX_INVALID_ARG, "locator buffer too small");
  EXPECT_STREQ("", buf.data());
  EXPECT_EQ('Z', buf[1]);

  std::fill(buf.begin(), buf.end(), 'Z');
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_locator("/a", buf.data(), 1));
  EXPECT_STREQ("", buf.data());
}

TEST_F(FlatLocator, EmptyLinkFitsAOneByteBuffer) {
  // An empty link is still a text member, so it counts as found. This sets it apart from a missing
  // link, which is a protocol error.
  serve({{"/2/files/get_temporary_link", nullptr, 200, link_reply("")}});
  char buf[1] = {'Z'};
  EXPECT_EQ(0, kvdbx_locator("/a", buf, 1));
  EXPECT_EQ('\0', buf[0]);
  expect_recorded(KVDBX_OK, "ok");
}

TEST_F(FlatLocator, FirstLinkMemberDecides) {
  RecordingTransport rt;
  rt.install();
  // Each case is a request of its own: no link is kept from one case to the next.
  kvdbx_client_keep_links(kvdbx_default_client(), 0);
  char buf[64];
  rt.push(ok(R"({"link":"https://a/1","link":"https://b/2"})"));
  ASSERT_EQ(0, kvdbx_locator("/a", buf, sizeof buf));
  EXPECT_STREQ("https://a/1", buf);

  // The first member named link is the one that counts, even when it is unusable. The number 1 is
  // not passed over in favour of the text after it.
  rt.push(ok(R"({"link":1,"link":"https://b/2"})"));
  EXPECT_EQ(-KVDBX_PROTOCOL, kvdbx_locator("/a", buf, sizeof buf));
  expect_recorded(KVDBX_PROTOCOL, "temporary link missing");
  EXPECT_STREQ("", buf);
}

TEST_F(FlatLocator, RepliesWithoutALink) {
  // A link counts only as a text member directly in the reply object, with the name spelled
  // exactly. One inside metadata, one under a name with a capital or a trailing space, and one in
  // a reply that does not parse are all treated as missing.
  const char *bodies[] = {
      R"({"link":5})",
      R"({"link":null})",
      R"({"link":{"url":"https://a"}})",
      R"({"link":["https://a"]})",
      R"({"metadata":{".tag":"file","name":"a.mp3","size":3}})",
      R"({"metadata":{"link":"https://a"}})",
      R"({"Link":"https://a"})",
      R"({"link ":"https://a"})",
      "{}",
      R"(["https://a"])",
      R"("https://a")",
      "not json",
      "",
      R"({"link":"https://a",})",
  };
  RecordingTransport rt;
  rt.install();
  for (const char *body : bodies) {
    SCOPED_TRACE(body);
    rt.push(ok(body));
    char buf[32];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(-KVDBX_PROTOCOL, kvdbx_locator("/a", buf, sizeof buf));
    expect_recorded(KVDBX_PROTOCOL, "temporary link missing");
    // Only the terminator is written on failure, so a caller who ignores the result reads an empty
    // string and not leftovers.
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ('Z', buf[1]);
  }
  EXPECT_EQ(0, rt.outstanding());
}

TEST_F(FlatLocator, FailedRequestLeavesAnEmptyBuffer) {
  RecordingTransport rt;
  rt.install();
  rt.push(http(409, R"({"error_summary":"path/not_found/..","error":{".tag":"path",)"
                    R"("path":{".tag":"not_found"}}})"));
  // The buffer starts with an old text to show that a failed request clears it. This differs from
  // kvdbx_stat, which leaves its outputs as they were on failure.
  char buf[32] = "previous";
  EXPECT_EQ(-KVDBX_NOT_FOUND, kvdbx_locator("/gone", buf, sizeof buf));
  expect_recorded(KVDBX_NOT_FOUND, "path not found");
  EXPECT_STREQ("", buf);
}

}  // namespace
