// The records of an entry, of the last stat's item and of the last failure: each gives in one
// call what the accessors give field by field, a host's shorter record gets the fields that fit,
// and the refusals leave the record as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using kvdbx_test::LibraryTest;
using kvdbx_test::RecordingTransport;
using kvdbx_test::broken;
using kvdbx_test::http;

// Frees the client when its owner goes, so a test that stops at a failed ASSERT leaks nothing. A
// unique_ptr that holds null skips its deleter, so kvdbx_client_free gets no null from here.
struct ClientFree {
  void operator()(kvdbx_client *c) const { kvdbx_client_free(c); }
};
using Client = std::unique_ptr<kvdbx_client, ClientFree>;

// kPage spells the same digits out again, since literals are joined at compile time and a constant
// array can't be joined with them. Change both together.
constexpr char kHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A page with a file that has every text, a folder, a file without an id, and a deleted entry.
const char kPage[] =
    R"({"entries":[)"
    R"({".tag":"file","name":"a.txt","id":"id:a","path_lower":"/d/a.txt",)"
    R"("path_display":"/D/a.txt","size":7,"rev":"a1c10ce0dd78","content_hash":")"
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    R"(","client_modified":"2015-05-12T15:50:38Z","server_modified":"2024-05-01T10:00:00Z",)"
    R"("is_downloadable":false},)"
    R"({".tag":"folder","name":"Sub","id":"id:s","path_lower":"/d/sub","path_display":"/D/Sub"},)"
    R"({".tag":"file","name":"n.txt","path_lower":"/d/n.txt","path_display":"/D/n.txt","size":1},)"
    R"({".tag":"deleted","name":"gone","path_lower":"/d/gone","path_display":"/D/gone"}],)"
    R"("cursor":"c1","has_more":false})";

// Gives each test a new client whose requests are answered from the replies pushed into rec_. A
// reply has to be pushed before the call that uses it.
class Records : public LibraryTest {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use c() without
  // checking it for null.
  void SetUp() override {
    LibraryTest::SetUp();
    c_.reset(kvdbx_client_new());
    ASSERT_NE(nullptr, c_);
    const kelvaron_io io = rec_.io();
    kvdbx_client_set_io(c(), &io);
    kvdbx_client_set_token(c(), "tok");
  }
  kvdbx_client *c() { return c_.get(); }
  // Leaves four entries in the client's table, at indexes 0 to 3 in the order of kPage. The count
  // of 4 also shows that the deleted entry was kept. A failed ASSERT returns from this helper
  // only, and the calling test goes on.
  void list_page() {
    rec_.push(http(200, kPage));
    ASSERT_EQ(0, kvdbx_client_list_with(c(), "/d", KVDBX_LIST_DELETED));
    ASSERT_EQ(4, kvdbx_client_count(c()));
  }
  // Every byte is set to 0x5a before struct_size is written, so a field the library leaves alone
  // holds garbage instead of a plausible 0 or null, and the comparisons can tell.
  static kvdbx_entry_record full_record() {
    kvdbx_entry_record r;
    std::memset(&r, 0x5a, sizeof r);
    r.struct_size = sizeof r;
    return r;
  }

  // Declared before c_ and so destroyed after it: the client is freed while the transport it was
  // given still exists.
  RecordingTransport rec_;
  Client c_;
};

// Every text field of the record and the accessor that gives it.
struct TextField {
  const char *name;
  // Pointers to members let one loop walk the record's fields; r.*f.field reads the field that a
  // row names.
  const char *kvdbx_entry_record::*field;
  const char *(*accessor)(const kvdbx_client *, int);
};
// The locator has no row because no accessor is paired with it; the tests compare it with literal
// values. A text field added to the record is compared only once it has a row here.
const TextField kTextFields[] = {
    {"name", &kvdbx_entry_record::name, kvdbx_client_name},
    {"id", &kvdbx_entry_record::id, kvdbx_client_id},
    {"path_display", &kvdbx_entry_record::path_display, kvdbx_client_path_display},
    {"rev", &kvdbx_entry_record::rev, kvdbx_client_rev},
    {"content_hash", &kvdbx_entry_record::content_hash, kvdbx_client_content_hash},
    {"client_modified", &kvdbx_entry_record::client_modified, kvdbx_client_client_modified},
    {"server_modified", &kvdbx_entry_record::server_modified, kvdbx_client_server_modified},
    {"preview_url", &kvdbx_entry_record::preview_url, kvdbx_client_preview_url},
    {"owner", &kvdbx_entry_record::owner, kvdbx_client_owner},
    {"access_type", &kvdbx_entry_record::access_type, kvdbx_client_access_type},
};

struct FlagField {
  const char *name;
  // The record holds a flag in 32 bits while its accessor returns int; EXPECT_EQ compares the two
  // by value.
  int32_t kvdbx_entry_record::*field;
  int (*accessor)(const kvdbx_client *, int);
};
const FlagField kFlagFields[] = {
    {"is_folder", &kvdbx_entry_record::is_folder, kvdbx_client_is_folder},
    {"is_downloadable", &kvdbx_entry_record::is_downloadable, kvdbx_client_is_downloadable},
    {"is_deleted", &kvdbx_entry_record::is_deleted, kvdbx_client_is_deleted},
};

// The same text: the very block for a text the entry has, "" for one it lacks.
void expect_same_text(const char *accessor, const char *record) {
  // Stops before the comparisons when the record's text is null: a lacking text has to be "", not
  // a null pointer. The accessor's own text is read unchecked, so it must not be null.
  ASSERT_NE(nullptr, record);
  // With two char pointers EXPECT_EQ compares addresses, so an equal copy elsewhere in memory
  // fails. For an empty text only the content counts, and the two may point to different places.
  if (*accessor)
    EXPECT_EQ(accessor, record) << accessor << " / " << record;
  else
    EXPECT_STREQ("", record);
}

// The record of entry i holds what each accessor gives, the very texts.
void expect_record_is_accessors(kvdbx_client *c, int i, const kvdbx_entry_record &r) {
  // The traces add the entry's index and the field's name to a failure, which would otherwise show
  // only a line shared by all the rows.
  SCOPED_TRACE(i);
  for (const TextField &f : kTextFields) {
    SCOPED_TRACE(f.name);
    expect_same_text(f.accessor(c, i), r.*f.field);
  }
  for (const FlagField &f : kFlagFields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.accessor(c, i), r.*f.field);
  }
  // The size is neither a text nor a flag, so it is compared outside the two tables.
  EXPECT_EQ(kvdbx_client_size(c, i), r.size);
}

// Checks each record twice: against the accessors, and against literal values, since a mistake
// shared by the record and its accessor would pass the first comparison.
TEST_F(Records, EntryRecordHoldsWhatTheAccessorsGiveAndTheLocator) {
  list_page();
  struct Want {
    const char *name, *locator, *id, *rev, *hash;
    int folder, downloadable, deleted;
    int64_t size;
  };
  // The locator is the id where there is one and otherwise the lower-case path: n.txt gives
  // "/d/n.txt", not its display path "/D/n.txt". The size is -1 for the folder and the deleted
  // entry. The folder and n.txt count as downloadable though the page doesn't say so, while a.txt
  // is 0 because the page says false.
  const Want want[] = {
      {"a.txt", "id:a", "id:a", "a1c10ce0dd78", kHash, 0, 0, 0, 7},
      {"Sub", "id:s", "id:s", "", "", 1, 1, 0, -1},
      {"n.txt", "/d/n.txt", "", "", "", 0, 1, 0, 1},
      {"gone", "/d/gone", "", "", "", 0, 0, 1, -1},
  };
  for (int i = 0; i < 4; i++) {
    kvdbx_entry_record r = full_record();
    ASSERT_EQ(0, kvdbx_client_entry_record(c(), i, &r));
    EXPECT_EQ(KVDBX_ENTRY_RECORD_SIZE, r.struct_size);
    expect_record_is_accessors(c(), i, r);
    EXPECT_STREQ(want[i].name, r.name);
    EXPECT_STREQ(want[i].locator, r.locator);
    EXPECT_STREQ(want[i].id, r.id);
    EXPECT_STREQ(want[i].rev, r.rev);
    EXPECT_STREQ(want[i].hash, r.content_hash);
    EXPECT_EQ(want[i].folder, r.is_folder);
    EXPECT_EQ(want[i].downloadable, r.is_downloadable);
    EXPECT_EQ(want[i].deleted, r.is_deleted);
    EXPECT_EQ(want[i].size, r.size);
    // The locator is the items document's "path".
    char item[512];
    ASSERT_GT(kvdbx_client_item_json(c(), i, item, sizeof item), 0);
    // The search includes the key and both quotes, so a path that merely starts with the locator
    // doesn't match.
    EXPECT_NE(std::string::npos,
              std::string(item).find(std::string("\"path\":\"") + want[i].locator + "\""));
  }
  // The texts a listing of what others shared has.
  rec_.push(http(200, R"({"entries":[{"access_type":{".tag":"viewer"},"id":"id:x","name":"x",)"
                      R"("owner_display_names":["Jane Doe"],"preview_url":"https://p/x"}]})"));
  // This listing takes the place of the earlier one, so index 0 is now the shared file and no
  // longer a.txt.
  ASSERT_EQ(0, kvdbx_client_list_shared(c(), KVDBX_SHARED_FILES));
  kvdbx_entry_record r = full_record();
  ASSERT_EQ(0, kvdbx_client_entry_record(c(), 0, &r));
  expect_record_is_accessors(c(), 0, r);
  EXPECT_STREQ("https://p/x", r.preview_url);
  EXPECT_STREQ("Jane Doe", r.owner);
  EXPECT_STREQ("viewer", r.access_type);
}

// A host's record of another size gets the whole fields that lie within it, and is told how
// many bytes were filled; nothing after them is touched.
TEST_F(Records, RecordOfAnotherSizeGetsTheFieldsThatFit) {
  list_page();
  // The reference for all the cases below. Nothing is listed again in between, so the text
  // pointers stay the same and the records can be compared byte by byte.
  kvdbx_entry_record whole = full_record();
  ASSERT_EQ(0, kvdbx_client_entry_record(c(), 0, &whole));
  struct Case {
    uint32_t given;
    uint32_t filled;
  };
  // A field that is cut is left out whole: at 47 the eight-byte field from 40 to 48 doesn't fit,
  // so 40 is told, while 83 drops a four-byte field at 80 that 84 includes. Above 112 nothing more
  // is filled. The figures rest on eight-byte pointers: the eleven texts take 88 of the 112 bytes.
  const Case cases[] = {
      {8, 8},   {15, 8},  {16, 16},  {47, 40},  {48, 48},   {83, 80},
      {84, 84}, {88, 88}, {111, 104}, {112, 112}, {113, 112}, {256, 112},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.given);
    unsigned char bytes[256];
    std::memset(bytes, 0xa5, sizeof bytes);
    // Sets struct_size, the record's first four bytes, to the host's size; the library reads it as
    // the limit and writes the filled count back to the same place.
    std::memcpy(bytes, &k.given, sizeof k.given);
    ASSERT_EQ(0, kvdbx_client_entry_record(c(), 0, reinterpret_cast<kvdbx_entry_record *>(bytes)));
    uint32_t told = 0;
    std::memcpy(&told, bytes, sizeof told);
    EXPECT_EQ(k.filled, told);
    // The first four bytes are skipped because struct_size differs by design: it is 112 in the
    // whole record and k.filled here.
    EXPECT_EQ(0, std::memcmp(bytes + 4, reinterpret_cast<const unsigned char *>(&whole) + 4,
                             k.filled - 4));
    // Starts at the filled count, not at the given size: for 47 the bytes 40 to 46 belong to the
    // host's record too, yet must keep their 0xa5.
    for (size_t i = k.filled; i < sizeof bytes; i++) ASSERT_EQ(0xa5, bytes[i]) << i;
  }
}

// Every refusal returns the negated KVDBX_INVALID_ARG and changes neither the caller's record nor
// the client's last code and message.
TEST_F(Records, RefusalsLeaveTheRecordAsItWas) {
  list_page();
  const int code = kvdbx_client_last_code(c());
  // Copied into a string, so the later comparison is with the text as it was now, whatever the
  // client does with its own buffer.
  const std::string message = kvdbx_client_last_error(c());
  struct Case {
    const char *what;
    std::function<int(kvdbx_entry_record *)> call;
    uint32_t struct_size;
  };
  // The table has indexes 0 to 3, so 4 is the first one past it. A struct_size of 7 is just under
  // the 8 that the size test shows to be accepted. The "no stat yet" case needs this test to make
  // no stat call before it.
  const Case cases[] = {
      {"NULL client", [](kvdbx_entry_record *r) { return kvdbx_client_entry_record(nullptr, 0, r); },
       sizeof(kvdbx_entry_record)},
      {"index -1", [&](kvdbx_entry_record *r) { return kvdbx_client_entry_record(c(), -1, r); },
       sizeof(kvdbx_entry_record)},
      {"index past the table",
       [&](kvdbx_entry_record *r) { return kvdbx_client_entry_record(c(), 4, r); },
       sizeof(kvdbx_entry_record)},
      {"struct_size 0", [&](kvdbx_entry_record *r) { return kvdbx_client_entry_record(c(), 0, r); },
       0},
      {"struct_size 7", [&](kvdbx_entry_record *r) { return kvdbx_client_entry_record(c(), 0, r); },
       7},
      {"no stat yet", [&](kvdbx_entry_record *r) { return kvdbx_client_stat_record(c(), r); },
       sizeof(kvdbx_entry_record)},
      {"stat of a NULL client",
       [](kvdbx_entry_record *r) { return kvdbx_client_stat_record(nullptr, r); },
       sizeof(kvdbx_entry_record)},
      {"stat, struct_size 4",
       [&](kvdbx_entry_record *r) { return kvdbx_client_stat_record(c(), r); }, 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    kvdbx_entry_record r = full_record();
    r.struct_size = k.struct_size;
    // Taken after struct_size is set, so the byte comparison also catches a refusal that writes a
    // filled count into struct_size.
    const kvdbx_entry_record before = r;
    EXPECT_EQ(-KVDBX_INVALID_ARG, k.call(&r));
    EXPECT_EQ(0, std::memcmp(&before, &r, sizeof r));
  }
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_entry_record(c(), 0, nullptr));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_stat_record(c(), nullptr));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_failure_record(c(), nullptr));
  kvdbx_failure_record f{};
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_failure_record(nullptr, &f));
  f.struct_size = 7;
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_failure_record(c(), &f));
  EXPECT_EQ(7u, f.struct_size);
  // None of them records anything.
  EXPECT_EQ(code, kvdbx_client_last_code(c()));
  EXPECT_EQ(message, kvdbx_client_last_error(c()));
}

// ---- The last stat's item ----------------------------------------------------------------------

TEST_F(Records, StatRecordNamesTheItemAsItsCallerMayNameItAgain) {
  // The locator is the reply's id if it has one, else the path exactly as the caller passed it.
  // The name is taken from the display path, or from the caller's path when the reply has none.
  struct Case {
    const char *what;
    const char *path;
    std::string reply;
    const char *name, *locator;
  };
  // "D//x.bin" keeps its double slash and missing first slash, although the reply has "/D/x.bin".
  // In the last case the caller's "Y.txt" wins over the "y.txt" in the reply's name.
  const Case cases[] = {
      {"by its id", "D/a.txt", kvdbx_test::kServiceFileMetadata, "Prime_Numbers.txt",
       "id:a4ayc_80_OEAAAAAAAAAXw"},
      {"without an id: the path as passed", "D//x.bin",
       R"({".tag":"file","name":"x.bin","path_display":"/D/x.bin","size":3})", "x.bin",
       "D//x.bin"},
      {"without a display path: the path's last segment", "/D/Y.txt",
       R"({".tag":"file","name":"y.txt","size":3})", "Y.txt", "/D/Y.txt"},
  };
  // One client serves all the cases, so each stat must replace the item before it: an id left over
  // from the first case would show up as the locator of the second.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    rec_.push(http(200, k.reply));
    int64_t size = 0;
    ASSERT_EQ(0, kvdbx_client_stat(c(), k.path, &size, nullptr, nullptr, 0, nullptr, 0));
    kvdbx_entry_record r = full_record();
    ASSERT_EQ(0, kvdbx_client_stat_record(c(), &r));
    EXPECT_EQ(KVDBX_ENTRY_RECORD_SIZE, r.struct_size);
    EXPECT_STREQ(k.name, r.name);
    EXPECT_STREQ(k.locator, r.locator);
    // The very texts the stat accessors give.
    expect_same_text(kvdbx_client_stat_rev(c()), r.rev);
    expect_same_text(kvdbx_client_stat_content_hash(c()), r.content_hash);
    expect_same_text(kvdbx_client_stat_client_modified(c()), r.client_modified);
    expect_same_text(kvdbx_client_stat_server_modified(c()), r.server_modified);
    expect_same_text(kvdbx_client_stat_path_display(c()), r.path_display);
    expect_same_text(kvdbx_client_stat_id(c()), r.id);
    EXPECT_EQ(kvdbx_client_stat_is_downloadable(c()), r.is_downloadable);
    EXPECT_EQ(kvdbx_client_stat_is_folder(c()), r.is_folder);
    EXPECT_EQ(size, r.size);
    // The record started as 0x5a bytes, so this 0 and the empty preview_url below were written by
    // the call; fields that a stat doesn't supply are set too.
    EXPECT_EQ(0, r.is_deleted);
    EXPECT_STREQ("", r.preview_url);
  }
  // A failed stat keeps no item.
  rec_.push(http(409, R"({"error_summary":"path/not_found/..","error":{".tag":"path"}})"));
  // The third case has left an item in the client, so the refusal below shows that the failed stat
  // dropped it, not that there never was one.
  EXPECT_NE(0, kvdbx_client_stat(c(), "/D/none", nullptr, nullptr, nullptr, 0, nullptr, 0));
  kvdbx_entry_record r = full_record();
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_stat_record(c(), &r));
}

// ---- The last failure ----------------------------------------------------------------------------

TEST_F(Records, FailureRecordHoldsWhatTheAccessorsGive) {
  // The record can be read after a success as well, and then has KVDBX_OK. A 503 reply and a
  // broken connection share the code KVDBX_TRANSPORT.
  struct Case {
    const char *what;
    kvdbx_test::Reply reply;
    int code;
  };
  kvdbx_test::Reply limited =
      http(429, R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":)"
                R"("too_many_requests"},"retry_after":17}})");
  const Case cases[] = {
      {"success", http(200, kvdbx_test::kServiceFileMetadata), KVDBX_OK},
      {"not found", http(409, R"({"error_summary":"path/not_found/.","error":{".tag":"path"}})"),
       KVDBX_NOT_FOUND},
      {"rate limited", limited, KVDBX_RATE_LIMITED},
      {"service failing", http(503, "busy"), KVDBX_TRANSPORT},
      {"transport", broken("down"), KVDBX_TRANSPORT},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    rec_.push(k.reply);
    // The result is ignored because most of the cases are meant to fail; what the call left in the
    // client is checked through the record.
    kvdbx_client_stat(c(), "/D/a.txt", nullptr, nullptr, nullptr, 0, nullptr, 0);
    kvdbx_failure_record f;
    std::memset(&f, 0x5a, sizeof f);
    f.struct_size = sizeof f;
    ASSERT_EQ(0, kvdbx_client_failure_record(c(), &f));
    EXPECT_EQ(KVDBX_FAILURE_RECORD_SIZE, f.struct_size);
    EXPECT_EQ(k.code, f.code);
    EXPECT_EQ(kvdbx_client_last_code(c()), f.code);
    EXPECT_EQ(kvdbx_client_failure_class(c()), f.failure_class);
    // The message and summary are compared by address, even when empty: the record must point to
    // the very text the accessor returns.
    EXPECT_EQ(kvdbx_client_last_error(c()), f.message);
    EXPECT_EQ(kvdbx_client_last_error_summary(c()), f.summary);
    EXPECT_EQ(kvdbx_client_last_http_code(c()), f.http_status);
    EXPECT_EQ(kvdbx_client_retry_after_s(c()), f.retry_after_s);
    EXPECT_EQ(kvdbx_client_retry_after_given(c()), f.retry_after_given);
    EXPECT_EQ(kvdbx_client_write_failure(c()), f.write_failure);
    EXPECT_EQ(0, f.reserved);
  }
  // The rate limit's own figures.
  rec_.push(limited);
  // Repeated because the loop ended with the transport failure, whose figures would otherwise be
  // the last ones.
  kvdbx_client_stat(c(), "/D/a.txt", nullptr, nullptr, nullptr, 0, nullptr, 0);
  kvdbx_failure_record f{};
  f.struct_size = sizeof f;
  ASSERT_EQ(0, kvdbx_client_failure_record(c(), &f));
  EXPECT_EQ(429, f.http_status);
  EXPECT_EQ(17, f.retry_after_s);
  EXPECT_EQ(1, f.retry_after_given);
  EXPECT_STREQ("too_many_requests/..", f.summary);
  // A record that ends inside retry_after_s gets the three fields before it.
  kvdbx_failure_record shorter{};
  // retry_after_s takes bytes 16 to 19 and so needs a size of 20. With 19 it is left out whole,
  // and 16 is told: struct_size and three four-byte fields.
  shorter.struct_size = 19;
  // Neither the 17 the client holds nor the 0 of an emptied field, so a write to this field in
  // either form would be noticed.
  shorter.retry_after_s = -5;
  ASSERT_EQ(0, kvdbx_client_failure_record(c(), &shorter));
  EXPECT_EQ(16u, shorter.struct_size);
  EXPECT_EQ(KVDBX_RATE_LIMITED, shorter.code);
  EXPECT_EQ(429, shorter.http_status);
  EXPECT_EQ(-5, shorter.retry_after_s);
  EXPECT_EQ(nullptr, shorter.message);
}

// A refused write's kind is in the record.
TEST_F(Records, FailureRecordCarriesTheKindOfARefusedWrite) {
  rec_.push(http(409, R"({"error_summary":"path/conflict/folder/.","error":{".tag":"path",)"
                      R"("path":{".tag":"conflict","conflict":{".tag":"folder"}}}})"));
  // The call returns the code negated, while the record below holds it as a positive value.
  ASSERT_EQ(-KVDBX_CONFLICT, kvdbx_client_create_folder(c(), "/A", 0));
  kvdbx_failure_record f{};
  f.struct_size = sizeof f;
  ASSERT_EQ(0, kvdbx_client_failure_record(c(), &f));
  EXPECT_EQ(KVDBX_CONFLICT, f.code);
  // The code says only that there was a conflict; this field says what was in the way, which the
  // reply gives in its innermost tag, "folder".
  EXPECT_EQ(KVDBX_WRITE_CONFLICT_FOLDER, f.write_failure);
  EXPECT_STREQ("conflict: a folder is in the way", f.message);
}

}  // namespace
