// Changes on the client interface: the entry texts that say whether an item changed (kept only in
// the service's documented form, and kept out of the items document and the backend record),
// listings with options, deleted entries, cursors, the changes since a cursor, the long-poll and
// the reset of a stored cursor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using kvdbx_test::LibraryTest;
using kvdbx_test::RecordingTransport;
using kvdbx_test::http;

// Lets `unique_ptr` release the client through the library's own call instead of `delete`, so a
// test that stops at a failed ASSERT still frees it.
struct ClientFree {
  void operator()(kvdbx_client *c) const { kvdbx_client_free(c); }
};
using Client = std::unique_ptr<kvdbx_client, ClientFree>;

// 64 lower-case hex digits, the form that is kept. The dropped hashes below are this text with one
// thing altered.
constexpr char kHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The first row of `kTextCases` spells the same time out in its JSON, so the two must be changed
// together.
constexpr char kTime[] = "2024-05-01T10:00:00Z";

// A page of one file whose members after "name" are `members`.
std::string page_of(const std::string &members, bool more = false) {
  // The comma is added here, so `members` must not begin with one, and an empty text still gives
  // valid JSON. The cursor is fixed at "c1": for a further page of the same listing use
  // `page_with_deleted`, since a repeated cursor makes `kvdbx_client_list_next` fail.
  return R"({"entries":[{".tag":"file","name":"f.txt","path_lower":"/d/f.txt",)"
         R"("path_display":"/d/f.txt","id":"id:f","size":3)" +
         (members.empty() ? "" : "," + members) + R"(}],"cursor":"c1","has_more":)" +
         (more ? "true" : "false") + "}";
}

// Gives the tests a client of their own, wired to a transport that hands out the replies pushed to
// it and records what was sent. A test pushes a reply, makes the call, then looks at the return
// code, the accessors and `transport_.last()`.
class Changes : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    c_.reset(kvdbx_client_new());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `c()`
    // without checking it.
    ASSERT_NE(nullptr, c_);
    const kelvaron_io io = transport_.io();
    kvdbx_client_set_io(c(), &io);
    // Listings need a token: with an empty one they end in -KVDBX_AUTH before any request. Tests
    // that want that case overwrite this one.
    kvdbx_client_set_token(c(), "tok");
  }
  kvdbx_client *c() { return c_.get(); }
  // Queues the reply before the call that takes it. Use it only for listings that do reach the
  // transport: a reply left over by a refused call would answer the next request instead.
  int list_page(const std::string &body, uint32_t flags = 0) {
    transport_.push(http(200, body));
    return kvdbx_client_list_with(c(), "/d", flags);
  }

  // Declared before `c_` so that it is destroyed after it: the client holds an io that comes from
  // this transport and is freed first.
  RecordingTransport transport_;
  Client c_;
};

// ---- The entry's texts -----------------------------------------------------------------------

struct TextCase {
  const char *what;
  std::string members;  // of the file's metadata
  // Expected accessor results. "" stands both for a member that was not given and for one that was
  // dropped, as the accessors make no difference between them.
  const char *rev, *hash, *client_modified, *server_modified;
  int downloadable;
};

// Row 0 must stay first and fully in form, since other tests take its members by index. The
// dropped rows break one rule at a time: 2023 is no leap year, so its 29 February is refused
// though the digits fit the pattern. The hash with a NUL has 32 digits, the NUL and 31 digits, 64
// bytes in all, so a check of the length alone would let it through. With duplicates the first
// member counts even when its type is wrong: "rev":5 followed by a good rev gives "".
const TextCase kTextCases[] = {
    {"all in form",
     std::string(R"("rev":"a1c10ce0dd78","content_hash":")") + kHash +
         R"(","client_modified":"2015-05-12T15:50:38Z","server_modified":"2024-05-01T10:00:00Z",)"
         R"("is_downloadable":true)",
     "a1c10ce0dd78", kHash, "2015-05-12T15:50:38Z", kTime, 1},
    {"none given", "", "", "", "", "", 1},
    {"is_downloadable false", R"("is_downloadable":false)", "", "", "", "", 0},
    {"is_downloadable a string is not false", R"("is_downloadable":"false")", "", "", "", "", 1},
    {"is_downloadable null is not false", R"("is_downloadable":null)", "", "", "", "", 1},
    {"first is_downloadable decides", R"("is_downloadable":true,"is_downloadable":false)", "",
     "", "", "", 1},
    {"hash in upper case dropped",
     R"("content_hash":"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855")", "",
     "", "", "", 1},
    {"hash of 63 digits dropped",
     R"("content_hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85")", "",
     "", "", "", 1},
    {"hash of 65 digits dropped", std::string(R"("content_hash":")") + kHash + R"(0")", "", "",
     "", "", 1},
    {"hash with a NUL dropped",
     R"("content_hash":"e3b0c44298fc1c149afbf4c8996fb924\u000027ae41e4649b934ca495991b7852b85")",
     "", "", "", "", 1},
    {"hash a number dropped", R"("content_hash":5)", "", "", "", "", 1},
    {"time with an offset dropped", R"("client_modified":"2024-05-01T10:00:00+00:00")", "", "",
     "", "", 1},
    {"time with fractions dropped", R"("server_modified":"2024-05-01T10:00:00.5Z")", "", "", "",
     "", 1},
    {"time in lower case dropped", R"("client_modified":"2024-05-01t10:00:00z")", "", "", "", "",
     1},
    {"a day that does not exist dropped", R"("client_modified":"2023-02-29T10:00:00Z")", "", "",
     "", "", 1},
    {"rev too short dropped", R"("rev":"a1c10ce0")", "", "", "", "", 1},
    {"rev in upper case dropped", R"("rev":"A1C10CE0DD78")", "", "", "", "", 1},
    {"first rev decides", R"("rev":5,"rev":"a1c10ce0dd78")", "", "", "", "", 1},
};

TEST_F(Changes, EntryTextsAreKeptOnlyInTheServicesForm) {
  // One client serves all the rows, so a row also shows that the texts of the row before are gone:
  // "none given" follows a row in which all of them were set.
  for (const TextCase &t : kTextCases) {
    SCOPED_TRACE(t.what);
    ASSERT_EQ(0, list_page(page_of(t.members)));
    // Fatal, because the accessors below give empty values for a missing entry too, and many rows
    // would then pass without an entry to look at.
    ASSERT_EQ(1, kvdbx_client_count(c()));
    EXPECT_STREQ(t.rev, kvdbx_client_rev(c(), 0));
    EXPECT_STREQ(t.hash, kvdbx_client_content_hash(c(), 0));
    EXPECT_STREQ(t.client_modified, kvdbx_client_client_modified(c(), 0));
    EXPECT_STREQ(t.server_modified, kvdbx_client_server_modified(c(), 0));
    // Only a JSON false gives 0. A missing member, null or the string "false" leaves a file
    // downloadable.
    EXPECT_EQ(t.downloadable, kvdbx_client_is_downloadable(c(), 0));
    EXPECT_EQ(0, kvdbx_client_is_deleted(c(), 0));
  }
  // A folder has nothing that says a file changed, whatever its object holds.
  ASSERT_EQ(0, list_page(R"({"entries":[{".tag":"folder","name":"d","path_lower":"/d","id":"id:d",)" +
                         kTextCases[0].members + R"(}],"has_more":false})"));
  // The folder carries the members of row 0, which were all kept for a file, so the empty texts
  // come from the tag and not from their form.
  ASSERT_EQ(1, kvdbx_client_count(c()));
  EXPECT_STREQ("", kvdbx_client_rev(c(), 0));
  EXPECT_STREQ("", kvdbx_client_content_hash(c(), 0));
  EXPECT_STREQ("", kvdbx_client_client_modified(c(), 0));
  EXPECT_STREQ("", kvdbx_client_server_modified(c(), 0));
}

TEST_F(Changes, OutOfRangeAndNullClientGiveTheEmptyValues) {
  ASSERT_EQ(0, list_page(page_of(kTextCases[0].members)));
  // The listing has one entry, so 1 is the first index past the end and -1 the last one before the
  // start.
  for (int index : {-1, 1}) {
    SCOPED_TRACE(index);
    EXPECT_STREQ("", kvdbx_client_rev(c(), index));
    EXPECT_STREQ("", kvdbx_client_content_hash(c(), index));
    EXPECT_STREQ("", kvdbx_client_client_modified(c(), index));
    EXPECT_STREQ("", kvdbx_client_server_modified(c(), index));
    // 0 here, although a file without the member reads 1: the default belongs to an entry that
    // exists.
    EXPECT_EQ(0, kvdbx_client_is_downloadable(c(), index));
    EXPECT_EQ(0, kvdbx_client_is_deleted(c(), index));
  }
  EXPECT_STREQ("", kvdbx_client_rev(nullptr, 0));
  EXPECT_STREQ("", kvdbx_client_cursor(nullptr));
  EXPECT_STREQ("", kvdbx_client_stat_rev(nullptr));
  EXPECT_EQ(0, kvdbx_client_stat_is_downloadable(nullptr));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_list_with(nullptr, "/d", 0));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_list_changes(nullptr, "c"));
  char buf[8];
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_latest_cursor(nullptr, "/d", 0, buf, sizeof buf));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_longpoll(nullptr, "c", 30, nullptr, nullptr));
}

// The items document and the backend record stay as they were: the new texts reach hosts only
// through the accessors.
TEST_F(Changes, ItemsDocumentAndBackendRecordLeaveTheNewTextsOut) {
  // Both pages describe the same file with the same cursor and differ only in the added members,
  // so any difference in the document would come from those.
  const std::string plain = page_of("");
  const std::string rich = page_of(kTextCases[0].members + R"(,"is_downloadable":false)");
  ASSERT_EQ(0, list_page(plain));
  // Copied into a string, because the next listing runs on the same client and makes its result
  // anew.
  const std::string before = kvdbx_client_result_json(c());
  ASSERT_EQ(0, list_page(rich));
  EXPECT_EQ(before, kvdbx_client_result_json(c()));
  // Equality alone would also hold if both documents had an empty "rev" member, so the name itself
  // is looked for.
  EXPECT_EQ(std::string::npos, before.find("rev"));

  // The backend table runs on the default client.
  kvdbx_test::RecordingTransport backend_transport;
  backend_transport.push(http(200, rich));
  // Needed before the listing below: the table works on the default client, which does not use the
  // fixture's transport. For the same reason the token is set again with `kvdbx_set_token`, which
  // takes no client.
  backend_transport.install();
  const kvdbx_backend_table *table = kvdbx_backend();
  ASSERT_NE(nullptr, table);
  kvdbx_backend_entry records[2];
  kvdbx_backend_list_req req{};
  req.entry_array = records;
  // Room for one record more than the page has, so that `count_out` is seen to be the number of
  // entries and not the capacity.
  req.capacity = 2;
  kvdbx_set_token("tok");
  ASSERT_EQ(0, table->list(nullptr, "/d", &req));
  ASSERT_EQ(1u, req.count_out);
  EXPECT_STREQ("f.txt", records[0].name);
  EXPECT_EQ(3, records[0].size);
  // The records were not initialised above, so this size is one that the listing wrote.
  EXPECT_EQ(KVDBX_BACKEND_ENTRY_SIZE, records[0].struct_size);
}

// ---- Listings with options ---------------------------------------------------------------------

struct BodyCase {
  uint32_t flags;
  // Compared byte for byte, so the order of the members counts as well as their values.
  const char *body;
};

TEST_F(Changes, ListWithSendsTheFlagsAsTheServicesMembers) {
  const BodyCase cases[] = {
      {0, R"({"path":"/d","limit":2000})"},
      {KVDBX_LIST_RECURSIVE, R"({"path":"/d","limit":2000,"recursive":true})"},
      {KVDBX_LIST_DELETED, R"({"path":"/d","limit":2000,"include_deleted":true})"},
      {KVDBX_LIST_RECURSIVE | KVDBX_LIST_DELETED,
       R"({"path":"/d","limit":2000,"recursive":true,"include_deleted":true})"},
      // How pages meet the table is no member of the request.
      {KVDBX_LIST_PAGES, R"({"path":"/d","limit":2000})"},
      {KVDBX_LIST_PAGES | KVDBX_LIST_RECURSIVE, R"({"path":"/d","limit":2000,"recursive":true})"},
  };
  for (const BodyCase &b : cases) {
    SCOPED_TRACE(b.flags);
    ASSERT_EQ(0, list_page(page_of(""), b.flags));
    EXPECT_EQ(b.body, transport_.last().body);
    EXPECT_EQ(0u, transport_.last().url.find("https://api.dropboxapi.com/2/files/list_folder?"));
    EXPECT_STREQ("ok", kvdbx_client_last_error(c()));
  }
  // Flags 0 is kvdbx_client_list to the byte.
  transport_.push(http(200, page_of("")));
  ASSERT_EQ(0, kvdbx_client_list(c(), "/d"));
  EXPECT_EQ(cases[0].body, transport_.last().body);
}

TEST_F(Changes, UnknownFlagsAreRefusedBeforeAnythingIsSent) {
  const size_t sent = transport_.count();
  for (uint32_t flags : {8u, 0x80000000u, KVDBX_LIST_PAGES | 16u}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_list_with(c(), "/d", flags));
    EXPECT_STREQ("unknown listing flags", kvdbx_client_last_error(c()));
  }
  // A cursor covers a tree and its deleted entries; how a listing's pages meet the table is
  // no part of it.
  for (uint32_t flags : {0x80000000u, KVDBX_LIST_PAGES}) {
    SCOPED_TRACE(flags);
    char buf[64];
    EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_latest_cursor(c(), "/d", flags, buf, 64));
    EXPECT_STREQ("unknown listing flags", kvdbx_client_last_error(c()));
  }
  EXPECT_EQ(sent, transport_.count());
}

// Has no "size" and no "id". That is why the test below expects a size of -1 for it.
constexpr char kDeletedEntry[] =
    R"({".tag":"deleted","name":"old.txt","path_lower":"/d/old.txt","path_display":"/d/old.txt"})";

std::string page_with_deleted(bool more, const char *cursor = "c1") {
  // The deleted entry comes first, so it lands at index 0 on a first page and at index 2 on a
  // second one after two kept entries. Pages of one listing need different cursors, hence the
  // parameter.
  return std::string(R"({"entries":[)") + kDeletedEntry +
         R"(,{".tag":"file","name":"f.txt","path_lower":"/d/f.txt","size":1}],"cursor":")" +
         cursor + R"(","has_more":)" + (more ? "true" : "false") + "}";
}

TEST_F(Changes, DeletedEntriesAreKeptAndMarkedOnlyWhenAskedFor) {
  // The reply holds a deleted entry though the request did not ask for any, so it is the client
  // itself that passes over it.
  ASSERT_EQ(0, list_page(page_with_deleted(false)));
  ASSERT_EQ(1, kvdbx_client_count(c())) << "without the flag they are passed over, as ever";

  ASSERT_EQ(0, list_page(page_with_deleted(true), KVDBX_LIST_DELETED));
  ASSERT_EQ(2, kvdbx_client_count(c()));
  EXPECT_EQ(1, kvdbx_client_is_deleted(c(), 0));
  EXPECT_STREQ("old.txt", kvdbx_client_name(c(), 0));
  EXPECT_STREQ("/d/old.txt", kvdbx_client_path_display(c(), 0));
  // -1 means no size, which a host can tell from an empty file's 0.
  EXPECT_EQ(-1, kvdbx_client_size(c(), 0));
  // Not the default of 1 that a file without the member gets: there is nothing left to download.
  EXPECT_EQ(0, kvdbx_client_is_downloadable(c(), 0));
  EXPECT_EQ(0, kvdbx_client_is_folder(c(), 0));
  EXPECT_EQ(0, kvdbx_client_is_deleted(c(), 1));
  // The listing's further pages keep them too.
  transport_.push(http(200, page_with_deleted(false, "c2")));
  EXPECT_EQ(0, kvdbx_client_list_next(c()));
  // Pages are appended, so 2 + 2 entries, and the indices of the first page stay valid.
  ASSERT_EQ(4, kvdbx_client_count(c()));
  EXPECT_EQ(1, kvdbx_client_is_deleted(c(), 2));
  // A plain listing afterwards passes over them again.
  transport_.push(http(200, page_with_deleted(false)));
  // The choice to keep deleted entries belongs to a listing and not to the client, so this start
  // without flags puts it back.
  ASSERT_EQ(0, kvdbx_client_list(c(), "/d"));
  EXPECT_EQ(1, kvdbx_client_count(c()));
}

TEST_F(Changes, AFailedListingRequestKeepsThePreviousListingsRule) {
  ASSERT_EQ(0, list_page(page_with_deleted(true), KVDBX_LIST_DELETED));
  transport_.push(http(500, std::string("down")));
  // This start asks for no deleted entries but fails, and a failed start must not replace the
  // listing that is under way, neither its entries, its cursor nor its rule for deleted entries.
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_client_list(c(), "/d"));
  transport_.push(http(200, page_with_deleted(false, "c2")));
  EXPECT_EQ(0, kvdbx_client_list_next(c()));
  // 2 entries from the first page and 2 from the second. Had the failed call's rule been taken
  // over, the second page would add only the file and the count would be 3.
  EXPECT_EQ(4, kvdbx_client_count(c()));
}

// ---- Listings whose pages replace each other ----------------------------------------------------

// A page of files with these names, then its cursor and whether more follow.
std::string files_page(std::initializer_list<const char *> names, const char *cursor, bool more) {
  std::string p = R"({"entries":[)";
  for (const char *name : names) {
    if (p.back() != '[') p += ',';
    p += std::string(R"({".tag":"file","name":")") + name + R"(","path_lower":"/d/)" + name +
         R"(","id":"id:)" + name + R"(","size":1})";
  }
  return p + R"(],"cursor":")" + cursor + R"(","has_more":)" + (more ? "true" : "false") + "}";
}

TEST_F(Changes, EachPageReplacesTheTableWhenAskedFor) {
  ASSERT_EQ(0, list_page(files_page({"a", "b"}, "c1", true), KVDBX_LIST_PAGES));
  ASSERT_EQ(2, kvdbx_client_count(c()));
  const std::string second = files_page({"c"}, "c2", true);
  transport_.push(http(200, second));
  ASSERT_EQ(1, kvdbx_client_list_next(c()));
  EXPECT_EQ(R"({"cursor":"c1"})", transport_.last().body);
  ASSERT_EQ(1, kvdbx_client_count(c()));
  EXPECT_STREQ("c", kvdbx_client_name(c(), 0));
  EXPECT_STREQ("", kvdbx_client_name(c(), 1));
  EXPECT_EQ(1, kvdbx_client_has_more(c()));
  EXPECT_STREQ("c2", kvdbx_client_cursor(c()));
  const std::string doc = kvdbx_client_result_json(c());
  char item[256];
  ASSERT_GT(kvdbx_client_item_json(c(), 0, item, sizeof item), 0);
  EXPECT_NE(std::string::npos, std::string(item).find(R"("name":"c")"));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_item_json(c(), 1, item, sizeof item));

  transport_.push(http(200, files_page({"d", "e", "f"}, "c3", false)));
  EXPECT_EQ(0, kvdbx_client_list_next(c()));
  ASSERT_EQ(3, kvdbx_client_count(c()));
  EXPECT_STREQ("d", kvdbx_client_name(c(), 0));
  EXPECT_STREQ("f", kvdbx_client_name(c(), 2));
  EXPECT_EQ(0, kvdbx_client_has_more(c()));
  EXPECT_STREQ("c3", kvdbx_client_cursor(c()));
  EXPECT_EQ(0, kvdbx_client_list_next(c())) << "nothing left to continue";

  // The document of a page that replaced the table is the one of that page listed alone.
  ASSERT_EQ(0, list_page(second));
  EXPECT_EQ(doc, kvdbx_client_result_json(c()));
  // A listing without the flag appends again.
  ASSERT_EQ(0, list_page(files_page({"a"}, "c1", true)));
  transport_.push(http(200, files_page({"b"}, "c2", false)));
  EXPECT_EQ(0, kvdbx_client_list_next(c()));
  EXPECT_EQ(2, kvdbx_client_count(c()));
  // With deleted entries kept, every page keeps them.
  ASSERT_EQ(0, list_page(page_with_deleted(true), KVDBX_LIST_PAGES | KVDBX_LIST_DELETED));
  transport_.push(http(200, page_with_deleted(false, "c2")));
  EXPECT_EQ(0, kvdbx_client_list_next(c()));
  ASSERT_EQ(2, kvdbx_client_count(c()));
  EXPECT_EQ(1, kvdbx_client_is_deleted(c(), 0));
}

struct FailedPageCase {
  const char *what;
  int64_t status;
  std::string reply;
  int rc;
  const char *message;
};

// Whatever fails of a page leaves the previous page as it was, where it was, and the same page
// is asked for again; the cursors that any earlier page gave still count, though their pages
// are gone from the table.
TEST_F(Changes, AFailedPageLeavesThePreviousPageWhole) {
  const FailedPageCase cases[] = {
      {"request fails", 500, "down", -KVDBX_TRANSPORT, nullptr},
      {"not an object", 200, "[]", -KVDBX_PROTOCOL, "list result not an object"},
      {"no entries", 200, R"({"cursor":"c3","has_more":false})", -KVDBX_PROTOCOL,
       "list result missing entries[]"},
      {"has_more a string", 200,
       R"({"entries":[{".tag":"file","name":"x","size":1}],"cursor":"c3","has_more":"true"})",
       -KVDBX_PROTOCOL, "list result has_more not a boolean"},
      {"no cursor", 200, R"({"entries":[{".tag":"file","name":"x","size":1}],"has_more":true})",
       -KVDBX_PROTOCOL, "list result has_more without a cursor"},
      {"the cursor asked with", 200, files_page({"x"}, "c2", true), -KVDBX_PROTOCOL,
       "list cursor did not advance"},
      {"the first page's cursor", 200, files_page({"x"}, "c1", true), -KVDBX_PROTOCOL,
       "list cursor repeats an earlier page's"},
  };
  for (const FailedPageCase &t : cases) {
    SCOPED_TRACE(t.what);
    ASSERT_EQ(0, list_page(files_page({"a", "b"}, "c1", true), KVDBX_LIST_PAGES));
    transport_.push(http(200, files_page({"c", "d"}, "c2", true)));
    ASSERT_EQ(1, kvdbx_client_list_next(c()));
    const char *name = kvdbx_client_name(c(), 1);
    const std::string doc = kvdbx_client_result_json(c());

    transport_.push(http(t.status, t.reply));
    EXPECT_EQ(t.rc, kvdbx_client_list_next(c()));
    if (t.message) {
      EXPECT_STREQ(t.message, kvdbx_client_last_error(c()));
    }
    ASSERT_EQ(2, kvdbx_client_count(c()));
    EXPECT_STREQ("c", kvdbx_client_name(c(), 0));
    EXPECT_EQ(name, kvdbx_client_name(c(), 1)) << "the text stays where it was";
    EXPECT_STREQ("d", name);
    EXPECT_EQ(doc, kvdbx_client_result_json(c()));
    EXPECT_STREQ("c2", kvdbx_client_cursor(c()));
    EXPECT_EQ(1, kvdbx_client_has_more(c()));

    transport_.push(http(200, files_page({"e"}, "c3", false)));
    EXPECT_EQ(0, kvdbx_client_list_next(c()));
    EXPECT_EQ(R"({"cursor":"c2"})", transport_.last().body);
    ASSERT_EQ(1, kvdbx_client_count(c()));
    EXPECT_STREQ("e", kvdbx_client_name(c(), 0));
  }
}

// ---- Cursors and changes -----------------------------------------------------------------------

TEST_F(Changes, CursorIsTheLastPagesCursor) {
  EXPECT_STREQ("", kvdbx_client_cursor(c()));
  // `has_more` is true so that there is a next page to fetch.
  ASSERT_EQ(0, list_page(page_of("", true)));
  EXPECT_STREQ("c1", kvdbx_client_cursor(c()));
  transport_.push(http(200, R"({"entries":[],"cursor":"c-last","has_more":false})"));
  ASSERT_EQ(0, kvdbx_client_list_next(c()));
  // The page is empty and the last one, yet its cursor still takes the place of "c1": it is the
  // one to store for a later `kvdbx_client_list_changes`.
  EXPECT_STREQ("c-last", kvdbx_client_cursor(c()));
}

struct LatestCase {
  const char *what;
  uint32_t flags;
  int64_t status;
  const char *reply;
  // The size told to the client. The array in the loop has 64 bytes in all cases, so a small value
  // here tests the check without a real overflow. "AAL1" needs 5 bytes with its NUL: 5 fits, 4 is
  // refused.
  uint64_t buf_size;
  int rc;
  const char *buf;      // what the buffer holds after the call
  const char *message;  // null: not checked
};

TEST_F(Changes, LatestCursor) {
  // The row with both flags must stay last, and one with flags 0 first, because the bodies checked
  // after the loop are those of the first and the last request.
  const LatestCase cases[] = {
      {"plain", 0, 200, R"({"cursor":"AAL1"})", 64, 0, "AAL1", "ok"},
      {"exact fit", 0, 200, R"({"cursor":"AAL1"})", 5, 0, "AAL1", "ok"},
      {"one byte short", 0, 200, R"({"cursor":"AAL1"})", 4, -KVDBX_INVALID_ARG, "",
       "cursor buffer too small"},
      {"no cursor", 0, 200, R"({"other":1})", 64, -KVDBX_PROTOCOL, "", "latest cursor missing"},
      {"empty cursor", 0, 200, R"({"cursor":""})", 64, -KVDBX_PROTOCOL, "",
       "latest cursor missing"},
      {"cursor with a NUL", 0, 200, R"({"cursor":"AA\u0000L"})", 64, -KVDBX_PROTOCOL, "",
       "latest cursor missing"},
      {"not found", 0, 409, R"({"error_summary":"path/not_found/.."})", 64, -KVDBX_NOT_FOUND, "",
       "path not found"},
      {"with both flags", KVDBX_LIST_RECURSIVE | KVDBX_LIST_DELETED, 200, R"({"cursor":"X"})",
       64, 0, "X", "ok"},
  };
  for (const LatestCase &t : cases) {
    SCOPED_TRACE(t.what);
    transport_.push(http(t.status, std::string(t.reply)));
    char buf[64];
    // Makes it visible that a failed call empties the buffer: without that, "stale" would still be
    // there and a host could store it as a cursor.
    std::strcpy(buf, "stale");
    // The path is given as "d" without a slash, and the bodies checked below hold "/d": the client
    // adds it.
    EXPECT_EQ(t.rc, kvdbx_client_latest_cursor(c(), "d", t.flags, buf, t.buf_size));
    EXPECT_STREQ(t.buf, buf);
    if (t.message) {
      EXPECT_STREQ(t.message, kvdbx_client_last_error(c()));
    }
    EXPECT_EQ(0u, transport_.last().url.find(
                      "https://api.dropboxapi.com/2/files/list_folder/get_latest_cursor?"));
  }
  EXPECT_EQ(R"({"path":"/d","recursive":false,"include_deleted":false})",
            transport_.requests()[0].body);
  EXPECT_EQ(R"({"path":"/d","recursive":true,"include_deleted":true})", transport_.last().body);
  const size_t sent = transport_.count();
  char buf[4] = "abc";
  // With a size of 0 there is no room even for the NUL, so the buffer is left as it was, unlike
  // after the failures above.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_latest_cursor(c(), "/d", 0, buf, 0));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_latest_cursor(c(), "/d", 0, nullptr, 4));
  EXPECT_STREQ("bad buffer", kvdbx_client_last_error(c()));
  EXPECT_EQ(sent, transport_.count());
  // The path may lie in the buffer that the cursor is wanted in, as for a link.
  transport_.push(http(200, R"({"cursor":"AAL2"})"));
  // The path has to be read before the buffer is emptied or written. If it were cleared first, the
  // body checked below would not hold "/photos".
  char shared[64] = "/photos";
  EXPECT_EQ(0, kvdbx_client_latest_cursor(c(), shared, 0, shared, sizeof shared));
  EXPECT_STREQ("AAL2", shared);
  EXPECT_EQ(R"({"path":"/photos","recursive":false,"include_deleted":false})",
            transport_.last().body);
}

TEST_F(Changes, ListChangesContinuesFromTheStoredCursorKeepingDeletedEntries) {
  transport_.push(http(200, page_with_deleted(true, "c2")));
  // Takes no flags: deleted entries are kept without asking, since a removal is one of the changes
  // a host wants to hear of.
  ASSERT_EQ(0, kvdbx_client_list_changes(c(), "stored"));
  EXPECT_EQ(0u, transport_.last().url.find(
                    "https://api.dropboxapi.com/2/files/list_folder/continue?"));
  // Neither path nor options are sent, as the service ties them to the cursor.
  EXPECT_EQ(R"({"cursor":"stored"})", transport_.last().body);
  EXPECT_STREQ("ok", kvdbx_client_last_error(c()));
  ASSERT_EQ(2, kvdbx_client_count(c()));
  EXPECT_EQ(1, kvdbx_client_is_deleted(c(), 0));
  transport_.push(http(200, page_with_deleted(false, "c3")));
  EXPECT_EQ(0, kvdbx_client_list_next(c()));
  // The next page is asked for with the cursor the first page brought, "c2", and no longer with
  // "stored".
  EXPECT_EQ(R"({"cursor":"c2"})", transport_.last().body);
  EXPECT_EQ(4, kvdbx_client_count(c()));
  EXPECT_EQ(1, kvdbx_client_is_deleted(c(), 2));
  EXPECT_STREQ("c3", kvdbx_client_cursor(c()));
}

// The cursor to list the changes since is often the client's own, from kvdbx_client_cursor():
// the listing it starts holds it while the table it came with is emptied.
TEST_F(Changes, ListChangesFromTheClientsOwnCursor) {
  ASSERT_EQ(0, list_page(page_of("")));
  ASSERT_STREQ("c1", kvdbx_client_cursor(c()));
  transport_.push(http(200, page_with_deleted(true, "c2")));
  // The argument points into the client's own data, which the call replaces. The body checked next
  // shows that "c1" was still whole when the request was made.
  EXPECT_EQ(0, kvdbx_client_list_changes(c(), kvdbx_client_cursor(c())));
  EXPECT_EQ(R"({"cursor":"c1"})", transport_.last().body);
  EXPECT_STREQ("c2", kvdbx_client_cursor(c()));
  // The same cursor given as a page's next one is a cycle of this listing, which started there.
  transport_.push(http(200, page_with_deleted(true, "c1")));
  // The starting cursor counts as used. The chain here is c1, c2, c1, and with `has_more` true a
  // host that kept asking for pages would go round without end.
  EXPECT_EQ(-KVDBX_PROTOCOL, kvdbx_client_list_next(c()));
  EXPECT_STREQ("list cursor repeats an earlier page's", kvdbx_client_last_error(c()));
}

// A listing of changes is a listing of its own: the cursors an earlier one was given are no
// cycle of it, so that a host may start again from its stored cursor after a failed page.
TEST_F(Changes, ListChangesAgainFromTheStoredCursorAfterAFailedPage) {
  transport_.push(http(200, page_with_deleted(true, "c2")));
  ASSERT_EQ(0, kvdbx_client_list_changes(c(), "stored"));
  transport_.push(http(503, "{}"));
  ASSERT_NE(0, kvdbx_client_list_next(c()));
  // The same "c2" as the first attempt was given. If the cursors seen then were still remembered,
  // this page would be refused as a repeat.
  transport_.push(http(200, page_with_deleted(true, "c2")));
  EXPECT_EQ(0, kvdbx_client_list_changes(c(), "stored"));
  EXPECT_STREQ("c2", kvdbx_client_cursor(c()));
}

TEST_F(Changes, ListChangesStartsAListing) {
  const size_t sent = transport_.count();
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_list_changes(c(), ""));
  EXPECT_STREQ("no cursor", kvdbx_client_last_error(c()));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_list_changes(c(), nullptr));
  // The byte 0xff cannot occur in UTF-8, so this text could not be put into a JSON body.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_list_changes(c(), "\xff"));
  kvdbx_client_set_token(c(), "");
  // The cursor is a good one here, so it is the empty token that is refused, and again before
  // anything is sent.
  EXPECT_EQ(-KVDBX_AUTH, kvdbx_client_list_changes(c(), "stored"));
  EXPECT_EQ(sent, transport_.count());
  // A cancel raised before the start is lowered by it, as a listing's start does.
  kvdbx_client_set_token(c(), "tok");
  kvdbx_client_cancel(c());
  transport_.push(http(200, page_with_deleted(true, "c2")));
  ASSERT_EQ(0, kvdbx_client_list_changes(c(), "stored"));
  transport_.push(http(200, page_with_deleted(false, "c3")));
  // The next page works as well, so the start has really lowered the cancel and not just passed
  // over it once.
  EXPECT_EQ(0, kvdbx_client_list_next(c()));
}

// A stored cursor the service no longer continues has a message of its own, where a listing's
// own continuation keeps the plain conflict.
TEST_F(Changes, AResetCursorTellsTheHostToListAfresh) {
  const std::string reset = R"({"error_summary":"reset/..","error":{".tag":"reset"}})";
  transport_.push(http(409, reset));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_list_changes(c(), "stored"));
  EXPECT_STREQ("cursor reset: list the folder afresh", kvdbx_client_last_error(c()));
  EXPECT_STREQ("reset/..", kvdbx_client_last_error_summary(c()));
  kvdbx_failure_record f{};
  f.struct_size = sizeof f;
  ASSERT_EQ(0, kvdbx_client_failure_record(c(), &f));
  EXPECT_EQ(KVDBX_REASON_RESET, f.reason);

  transport_.push(http(409, reset));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_longpoll(c(), "stored", 30, nullptr, nullptr));
  EXPECT_STREQ("cursor reset: list the folder afresh", kvdbx_client_last_error(c()));
  EXPECT_STREQ("reset/..", kvdbx_client_last_error_summary(c()));

  transport_.push(http(409, R"({"error_summary":"other/..","error":{".tag":"other"}})"));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_list_changes(c(), "stored"));
  EXPECT_STREQ("conflict", kvdbx_client_last_error(c()));
  // The error's tag names a reset cursor, not the summary's words.
  transport_.push(http(409, R"({"error_summary":"reset/..","error":{".tag":"other"}})"));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_list_changes(c(), "stored"));
  EXPECT_STREQ("conflict", kvdbx_client_last_error(c()));
  transport_.push(http(409, R"({"error_summary":"other/..","error":{".tag":"reset"}})"));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_list_changes(c(), "stored"));
  EXPECT_STREQ("cursor reset: list the folder afresh", kvdbx_client_last_error(c()));

  ASSERT_EQ(0, list_page(page_of("", true)));
  transport_.push(http(409, reset));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_list_next(c()));
  EXPECT_STREQ("conflict", kvdbx_client_last_error(c()));
  // Its reason is the service's all the same.
  ASSERT_EQ(0, kvdbx_client_failure_record(c(), &f));
  EXPECT_EQ(KVDBX_REASON_RESET, f.reason);
}

// ---- Long-poll ---------------------------------------------------------------------------------

struct PollCase {
  const char *what;
  int64_t status;
  const char *reply;
  // What the call returns and what the two outputs hold afterwards. On failure both are 0, so a
  // host that reads them anyway sees no changes and no backoff.
  int rc, changes, backoff;
};

TEST_F(Changes, LongpollResults) {
  // The backoff is brought into the range 0 to 86400 seconds, one day: -5 and the string "9"
  // become 0, 9999999999 becomes 86400. 9223372036854775808 is one more than a signed 64-bit
  // integer can hold and must be cut too, not wrap round to a negative number and end as 0. A bad
  // backoff does not fail the call, but a bad "changes" does.
  const PollCase cases[] = {
      {"changes", 200, R"({"changes":true})", 0, 1, 0},
      {"none", 200, R"({"changes":false})", 0, 0, 0},
      {"with a backoff", 200, R"({"changes":false,"backoff":60})", 0, 0, 60},
      {"a negative backoff is none", 200, R"({"changes":true,"backoff":-5})", 0, 1, 0},
      {"a backoff not an integer is none", 200, R"({"changes":true,"backoff":"9"})", 0, 1, 0},
      {"a very long backoff is cut", 200, R"({"changes":true,"backoff":9999999999})", 0, 1,
       86400},
      {"a backoff beyond 64 signed bits is cut too", 200,
       R"({"changes":true,"backoff":9223372036854775808})", 0, 1, 86400},
      {"changes not a boolean", 200, R"({"changes":"true"})", -KVDBX_PROTOCOL, 0, 0},
      {"not an object", 200, "[]", -KVDBX_PROTOCOL, 0, 0},
      {"refused", 400, "Error in call to API function", -KVDBX_BAD_REQUEST, 0, 0},
      {"rate limited", 429, R"({"error":{"retry_after":3}})", -KVDBX_RATE_LIMITED, 0, 0},
  };
  for (const PollCase &t : cases) {
    SCOPED_TRACE(t.what);
    transport_.push(http(t.status, std::string(t.reply)));
    // No row expects 7, so an output the call did not write would be noticed, on failures too.
    int changes = 7, backoff = 7;
    EXPECT_EQ(t.rc, kvdbx_client_longpoll(c(), "AAL1", 90, &changes, &backoff));
    EXPECT_EQ(t.changes, changes);
    EXPECT_EQ(t.backoff, backoff);
    const kvdbx_test::Request &r = transport_.last();
    // The notify host, and no authorization of any kind.
    EXPECT_EQ("https://notify.dropboxapi.com/2/files/list_folder/longpoll", r.url);
    EXPECT_EQ(R"({"cursor":"AAL1","timeout":90})", r.body);
    EXPECT_EQ("application/json", r.content_type);
    if (t.rc == 0) {
      EXPECT_STREQ("ok", kvdbx_client_last_error(c()));
    }
  }
}

TEST_F(Changes, LongpollTakesTimeoutsOf30To480SecondsAndNeedsNoToken) {
  // Stays unset for the whole test, so the polls below that succeed do so without a token.
  kvdbx_client_set_token(c(), nullptr);
  // 29 and 481 lie just outside the range. The next loop takes its two ends, 30 and 480, which are
  // both allowed.
  for (int timeout : {29, 481, 0, -30}) {
    SCOPED_TRACE(timeout);
    const size_t sent = transport_.count();
    EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_longpoll(c(), "AAL1", timeout, nullptr, nullptr));
    EXPECT_STREQ("longpoll timeout must be 30 to 480 seconds", kvdbx_client_last_error(c()));
    EXPECT_EQ(sent, transport_.count());
  }
  for (int timeout : {30, 480}) {
    SCOPED_TRACE(timeout);
    transport_.push(http(200, R"({"changes":false})"));
    EXPECT_EQ(0, kvdbx_client_longpoll(c(), "AAL1", timeout, nullptr, nullptr));
    EXPECT_EQ(R"({"cursor":"AAL1","timeout":)" + std::to_string(timeout) + "}",
              transport_.last().body);
  }
  const size_t sent = transport_.count();
  // The timeout is valid, so only the empty cursor can be refused, and the missing token is not
  // what is reported.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_longpoll(c(), "", 30, nullptr, nullptr));
  EXPECT_STREQ("no cursor", kvdbx_client_last_error(c()));
  EXPECT_EQ(sent, transport_.count());
}

// ---- Stat --------------------------------------------------------------------------------------

TEST_F(Changes, StatKeepsTheTextsItsOutputsDoNotCarry) {
  transport_.push(http(200, std::string(kvdbx_test::kServiceFileMetadata)));
  int64_t size = 0;
  // The outputs are optional: a null pointer, with length 0 for the text buffers, leaves one out.
  ASSERT_EQ(0, kvdbx_client_stat(c(), "/Homework/math/Prime_Numbers.txt", &size, nullptr,
                                 nullptr, 0, nullptr, 0));
  EXPECT_EQ(7212, size);
  EXPECT_STREQ("a1c10ce0dd78", kvdbx_client_stat_rev(c()));
  EXPECT_STREQ("2015-05-12T15:50:38Z", kvdbx_client_stat_client_modified(c()));
  EXPECT_STREQ("2015-05-12T15:50:38Z", kvdbx_client_stat_server_modified(c()));
  EXPECT_EQ(1, kvdbx_client_stat_is_downloadable(c()));
  EXPECT_EQ(0, kvdbx_client_count(c())) << "the entry table is not touched";

  transport_.push(http(200, std::string(R"({".tag":"file","name":"p.paper","content_hash":")") +
                                 kHash + R"(","is_downloadable":false})"));
  ASSERT_EQ(0, kvdbx_client_stat(c(), "/p.paper", nullptr, nullptr, nullptr, 0, nullptr, 0));
  // This reply has no rev, so the "" shows that a new stat drops the one kept from the stat
  // before.
  EXPECT_STREQ("", kvdbx_client_stat_rev(c()));
  EXPECT_STREQ(kHash, kvdbx_client_stat_content_hash(c()));
  EXPECT_EQ(0, kvdbx_client_stat_is_downloadable(c()));

  // Two replies, taken in this order by the two calls below. The first fills the rev again, since
  // otherwise it would be empty already and the failure could not be seen to clear it.
  transport_.push(http(200, std::string(kvdbx_test::kServiceFileMetadata)));
  transport_.push(http(409, R"({"error_summary":"path/not_found/.."})"));
  ASSERT_EQ(0, kvdbx_client_stat(c(), "/x", nullptr, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(-KVDBX_NOT_FOUND,
            kvdbx_client_stat(c(), "/gone", nullptr, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_STREQ("", kvdbx_client_stat_rev(c()));
  EXPECT_STREQ("", kvdbx_client_stat_content_hash(c()));
  // 0 after a failure, where the stat before it gave 1: with no item there is nothing to download.
  EXPECT_EQ(0, kvdbx_client_stat_is_downloadable(c()));
}

// A host may stat the text a stat accessor gave it (one of the last stat's own texts): the stat
// sends it as it was, though it frees those texts before it starts.
TEST_F(Changes, StatOfOneOfTheLastStatsOwnTexts) {
  const struct {
    const char *what;
    const char *(*text)(const kvdbx_client *);
    std::string sent;
  } cases[] = {
      {"rev", kvdbx_client_stat_rev, "/a1c10ce0dd78"},
      {"content_hash", kvdbx_client_stat_content_hash, std::string("/") + kHash},
      {"client_modified", kvdbx_client_stat_client_modified, "/2015-05-12T15:50:38Z"},
      {"server_modified", kvdbx_client_stat_server_modified, "/2015-05-12T15:50:38Z"},
  };
  for (const auto &k : cases) {
    transport_.push(http(200, std::string(kvdbx_test::kServiceFileMetadata)));
    ASSERT_EQ(0, kvdbx_client_stat(c(), "/x", nullptr, nullptr, nullptr, 0, nullptr, 0));
    transport_.push(http(200, std::string(kvdbx_test::kServiceFileMetadata)));
    EXPECT_EQ(0, kvdbx_client_stat(c(), k.text(c()), nullptr, nullptr, nullptr, 0, nullptr, 0))
        << k.what;
    EXPECT_EQ(std::string(R"({"path":")") + k.sent + "\"}", transport_.last().body) << k.what;
    EXPECT_STREQ("a1c10ce0dd78", kvdbx_client_stat_rev(c())) << k.what;
  }
}

}  // namespace
