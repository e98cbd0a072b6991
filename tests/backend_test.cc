// The storage-backend table: fixed values, open, list with the host's capacity, cursor and
// cancel flag, stat with its static buffers, locator, close, and the backend status numbers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "marked.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;

// Put into host_header before each list call and compared afterwards in some tests, which shows
// that list leaves this field as the host set it.
constexpr uint64_t kHostHeader = 0x1122334455667788ull;
// Neither zero nor a plausible field value, so both a zeroed record and a filled one can be told
// from a record that was left alone.
constexpr unsigned char kFill = 0xAB;

const kvdbx_backend_table *B() { return kvdbx_backend(); }

// Joins n entries with commas and adds no brackets, ready to go inside a page's entries. The
// running number is both the name's suffix and the second argument of file_meta: files(5, 3) gives
// e5, e6 and e7, and files(first, 0) gives an empty string.
std::string files(int first, int n) {
  std::string out;
  for (int i = 0; i < n; i++) {
    if (i) out += ",";
    out += file_meta("e" + std::to_string(first + i), first + i);
  }
  return out;
}

// The host's side of a list call: an array of records filled with a marker byte, and a request
// whose outputs hold recognisable stale values.
struct HostList {
  // The array length n and the capacity told to the library are separate. With n above the
  // capacity, a write past the capacity lands in a record the test can inspect. A capacity above n
  // is only usable when the reply holds no entries, because the library believes the capacity.
  explicit HostList(size_t n = 8, uint64_t capacity = 8) : records(n) {
    std::memset(static_cast<void *>(records.data()), kFill,
                records.size() * sizeof(kvdbx_backend_entry));
    req.host_header = kHostHeader;
    // The request keeps a raw pointer into the vector, so records must not grow after this, and a
    // copied HostList would still point at the first one's records.
    req.entry_array = records.data();
    req.capacity = capacity;
    // 99, 7 and kStale are values that no reply in these tests leads to. An output still holding
    // them was not written, which differs from one set to 0, 1 or null.
    req.count_out = 99;
    req.has_more_out = 7;
    req.next_cursor_out = kStale;
  }
  // Compares the raw bytes of the whole record, padding included. The index must be below n, not
  // below the capacity.
  bool record_untouched(size_t j) const {
    return filled_with(&records[j], sizeof(kvdbx_backend_entry), kFill);
  }
  // The outputs stay in req between calls, so a second call starts with what the first one left
  // there. Tests that reuse a host rely on this to see which outputs a failing call leaves
  // standing.
  int32_t list(const char *path) { return B()->list(nullptr, path, &req); }

  // Tests compare this by address with EXPECT_EQ, so they check that the pointer itself was not
  // replaced, not just that the text is equal.
  static constexpr const char *kStale = "stale-cursor";
  std::vector<kvdbx_backend_entry> records;
  // Zero-initialised, so cursor_in and cancel_flag are null unless a test sets them: by default a
  // list call asks for the first page and cannot be cancelled.
  kvdbx_backend_list_req req{};
};

// A record as the host should find it after a list or a stat.
struct WantRecord {
  // The expectations in this file use 0x31 for a record with an id and 0x21 for one without, so
  // bit 0x10 follows the presence of the id.
  uint32_t flags;
  std::string name;
  std::string locator;
  int32_t is_folder;
  // -1 stands for no usable size: a folder, a missing size, or one that is not a whole number such
  // as 1.5. Zero is a real size.
  int64_t size;
  const char *id;  // null: the record has no id
};

// Checks every field of a filled record, the fixed ones too: its size, the locator's copy, the
// reserved words, and the padding after is_folder.
void expect_record(const kvdbx_backend_entry &r, const WantRecord &want) {
  EXPECT_EQ(72u, r.struct_size);
  EXPECT_EQ(want.flags, r.flags);
  EXPECT_STREQ(want.name.c_str(), r.name);
  EXPECT_STREQ(want.locator.c_str(), r.locator);
  // Both are char pointers, so this compares addresses: locator_copy must be the same pointer as
  // locator, not a second buffer with equal text.
  EXPECT_EQ(r.locator, r.locator_copy);
  EXPECT_EQ(want.is_folder, r.is_folder);
  EXPECT_EQ(want.size, r.size);
  EXPECT_EQ(-1, r.reserved_a);
  EXPECT_EQ(0u, r.reserved_b);
  // The record was zeroed in full: the padding after is_folder holds no marker bytes.
  const auto *bytes = reinterpret_cast<const unsigned char *>(&r);
  // Walks from the first byte after the 4-byte is_folder up to the start of size. A library that
  // set the fields one by one without clearing the record first would leave 0xAB here.
  for (size_t i = offsetof(kvdbx_backend_entry, is_folder) + sizeof(int32_t);
       i < offsetof(kvdbx_backend_entry, size); i++)
    EXPECT_EQ(0, bytes[i]) << "byte " << i;
  if (want.id) {
    // An ASSERT in a helper returns from the helper alone. It guards the string comparison below,
    // and the calling test goes on.
    ASSERT_NE(nullptr, r.id);
    EXPECT_STREQ(want.id, r.id);
  } else {
    EXPECT_EQ(nullptr, r.id);
  }
}

// The backend table runs on the default client.
using BackendTest = RecordedRequestsTest;

// ---- The table ------------------------------------------------------------------------------

TEST_F(BackendTest, TableHoldsItsFixedValuesAtOneAddress) {
  const kvdbx_backend_table *t = kvdbx_backend();
  ASSERT_NE(nullptr, t);
  // The same address on a second call: the table is one fixed object, not one built for each
  // caller.
  EXPECT_EQ(t, kvdbx_backend());
  EXPECT_EQ(72u, t->struct_size);
  // Checked against both the literal and sizeof. Adding a field changes sizeof and fails here,
  // even if struct_size is updated along with it, because the literal 72 is the layout the host
  // was built for.
  EXPECT_EQ(sizeof(kvdbx_backend_table), t->struct_size);
  EXPECT_STREQ("dropbox", t->name);
  EXPECT_EQ(11u, t->word_a);
  EXPECT_EQ(0u, t->word_b);
  EXPECT_NE(nullptr, t->open);
  EXPECT_NE(nullptr, t->list);
  EXPECT_NE(nullptr, t->stat);
  EXPECT_NE(nullptr, t->locator);
  EXPECT_NE(nullptr, t->close);
  // The host allocates these two structures and the library reads and writes them as raw memory,
  // so their sizes are part of the contract just like the table's.
  EXPECT_EQ(72u, sizeof(kvdbx_backend_entry));
  EXPECT_EQ(64u, sizeof(kvdbx_backend_list_req));
  EXPECT_EQ(0u, rt.count());
}

// ---- Open -----------------------------------------------------------------------------------

TEST_F(BackendTest, OpenLoadsTheSettingsOrRejectsThem) {
  struct Case {
    const char *settings;
    int32_t status;
    const char *token_after;  // null: no token stored
    const char *recorded;     // message recorded by a rejection
  };
  const Case cases[] = {
      {nullptr, 8, nullptr, "access_token required"},
      {"{}", 8, nullptr, "access_token required"},
      {R"({"access_token":""})", 8, nullptr, "access_token required"},
      {R"({"refresh_token":"r","app_key":"k"})", 8, nullptr, "access_token required"},
      {"", 8, "before", "empty settings"},
      {"[1]", 8, "before", "settings not a JSON object"},
      {R"({"access_token":"a",})", 8, "before", "settings not a JSON object"},
      {R"({"access_token":"from-open"})", 0, "from-open", nullptr},
      {R"({"access_token":"a","refresh_token":"r","app_key":"k","Path":"/P","ID":"i"})", 0, "a",
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "<null>");
    kvdbx_set_token("before");
    kvdbx_set_refresh("old-r", "old-k");
    record_marker(kvdbx_default_client());
    EXPECT_EQ(c.status, B()->open(nullptr, c.settings));
    EXPECT_EQ(c.token_after ? c.token_after : "<none>",
              credential_of(kvdbx_default_client(), "access_token"));
    if (c.recorded) {
      EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
      EXPECT_STREQ(c.recorded, kvdbx_last_error());
    } else {
      // Success records nothing.
      expect_marker(kvdbx_default_client());
    }
  }
  EXPECT_EQ(0u, rt.count());
}

TEST_F(BackendTest, OpenWithNullSettingsLeavesNoCredentials) {
  kvdbx_set_refresh("r", "k");
  EXPECT_EQ(KVDBX_BE_BAD_SETTINGS, B()->open(nullptr, nullptr));
  EXPECT_EQ("{}", credentials_of(kvdbx_default_client()));
  // The start path and the account's id have no accessor.
  EXPECT_EQ(nullptr, g_state.start_path);
  EXPECT_EQ(nullptr, g_state.account_id);
}

TEST_F(BackendTest, OpenReplacesCredentialsSetBefore) {
  kvdbx_set_refresh("old-r", "old-k");
  ASSERT_EQ(KVDBX_BE_OK, B()->open(nullptr, R"({"access_token":"opened"})"));
  EXPECT_EQ(R"({"access_token":"opened"})", credentials_of(kvdbx_default_client()));
  rt.push(ok(page("", nullptr, false)));
  HostList host;
  EXPECT_EQ(KVDBX_BE_OK, host.list("/f"));
  EXPECT_EQ(api_url("/2/files/list_folder", "opened"), rt.last().url);
}

// ---- List -----------------------------------------------------------------------------------

TEST_F(BackendTest, ListRefusesAnUnusableRequestWithoutSending) {
  record_marker(kvdbx_default_client());
  EXPECT_EQ(KVDBX_BE_BAD_ARG, B()->list(nullptr, "/f", nullptr));
  {
    HostList host(4, 0);
    EXPECT_EQ(KVDBX_BE_BAD_ARG, host.list("/f"));
    EXPECT_EQ(99u, host.req.count_out);
    EXPECT_EQ(7, host.req.has_more_out);
    EXPECT_EQ(HostList::kStale, host.req.next_cursor_out);
    EXPECT_TRUE(host.record_untouched(0));
  }
  {
    HostList host(4, 4);
    host.req.entry_array = nullptr;
    EXPECT_EQ(KVDBX_BE_BAD_ARG, host.list("/f"));
    EXPECT_EQ(99u, host.req.count_out);
    EXPECT_EQ(HostList::kStale, host.req.next_cursor_out);
    EXPECT_TRUE(host.record_untouched(0));
  }
  EXPECT_EQ(0u, rt.count());
  expect_marker(kvdbx_default_client());
}

// The service's limit is approximate: a page may hold more entries than the host's records.
// The rest of the page is handed out on the next calls, with cursors of the backend's own that
// send nothing, before the service's cursor goes to the service: every entry reaches the host
// exactly once.
TEST_F(BackendTest, ListHandsOutTheRestOfAPageBeforeAskingForTheNext) {
  // Five entries answer a limit of 2, then three more follow. With a capacity of 2 the calls must
  // return e0 e1, e2 e3, e4, e5 e6 and e7.
  rt.push(ok(page(files(0, 5), "c-next", true)));
  rt.push(ok(page(files(5, 3), nullptr, false)));
  // Five records but a capacity of 2, so records[2] catches a write past what the host offered.
  HostList host(5, 2);
  EXPECT_EQ(KVDBX_BE_OK, host.list("/f"));
  EXPECT_EQ(R"({"path":"/f","limit":2})", rt.last().body);
  std::vector<std::string> got;
  std::vector<std::string> cursors;
  std::vector<size_t> requests;
  // A correct run leaves the loop on its fifth pass. The bound of 8 only stops the test from
  // running on if has_more_out never drops.
  for (int call = 0; call < 8; call++) {
    // Fatal on purpose: a count above the capacity could index past the vector in the loop below.
    ASSERT_LE(host.req.count_out, 2u);
    for (size_t j = 0; j < host.req.count_out; j++) {
      got.push_back(host.records[j].name);
      // The records point into the table, which holds the page as it came.
      EXPECT_EQ(host.records[j].locator, host.records[j].locator_copy);
    }
    EXPECT_TRUE(host.record_untouched(2));
    EXPECT_EQ(kHostHeader, host.req.host_header);
    // Noted after each page and before the next call, so element i is the number of requests sent
    // by the time page i was delivered.
    requests.push_back(rt.count());
    if (!host.req.has_more_out) break;
    ASSERT_NE(nullptr, host.req.next_cursor_out);
    // Equal addresses: the cursor handed out is the library's own buffer. The next list call may
    // replace it, which is why the line below keeps a copy of the text.
    EXPECT_EQ(g_state.backend->cursor, host.req.next_cursor_out);
    cursors.push_back(host.req.next_cursor_out);
    // The raw pointer goes back in, as a host would do it, so list has to read its input from
    // memory that it is about to replace.
    host.req.cursor_in = host.req.next_cursor_out;
    ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  }
  EXPECT_EQ((std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"}), got);
  // Two calls for the rest of the first page send nothing; the third sends the service's cursor.
  EXPECT_EQ((std::vector<size_t>{1, 1, 1, 2, 2}), requests);
  // Five pages give four cursors: one after e1 and one after e3 for the rest of the first page,
  // the service's c-next after e4, and one after e6. The last exists although the service had no
  // more to give, because e7 was still waiting.
  ASSERT_EQ(4u, cursors.size());
  EXPECT_EQ("c-next", cursors[2]);
  EXPECT_EQ(R"({"cursor":"c-next"})", rt.requests()[1].body);
  // No two cursors handed out are the same text.
  for (size_t i = 0; i < cursors.size(); i++)
    for (size_t j = i + 1; j < cursors.size(); j++) EXPECT_NE(cursors[i], cursors[j]);
  EXPECT_EQ(0, host.req.has_more_out);
  EXPECT_EQ(nullptr, host.req.next_cursor_out);
  EXPECT_EQ(0, rt.outstanding());
}

// A cursor for the rest of a page is good only while the table holds that page: once another
// listing replaced it, the text goes to the service, which refuses it, and nothing is dropped
// in silence. The rest survives a failed or cancelled call, as any handed-out cursor does.
TEST_F(BackendTest, RestOfAPageSurvivesAFailedCallAndNotAnotherListing) {
  // One page of three, marked as the last, for a host that takes one at a time. All that remains
  // after the first call is held in the table.
  rt.push(ok(page(files(0, 3), nullptr, false)));
  HostList host(3, 1);
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  // Set although the service reported nothing more: to the host, more means entries it has not yet
  // received, wherever they are.
  ASSERT_EQ(1, host.req.has_more_out);
  host.req.cursor_in = host.req.next_cursor_out;
  // With the flag raised, the call for the second entry is cancelled. It must not move the
  // position on, or e1 would be lost when the host asks again.
  int32_t cancel = 1;
  host.req.cancel_flag = &cancel;
  EXPECT_EQ(KVDBX_BE_CANCELLED, host.list("/f"));
  EXPECT_EQ(0u, host.req.count_out);
  cancel = 0;
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  ASSERT_EQ(1u, host.req.count_out);
  EXPECT_STREQ("e1", host.records[0].name);
  // Still the single request from the first call: neither the cancelled call nor its repeat went
  // to the service.
  EXPECT_EQ(1u, rt.count());
  // Copied into a string because the listing below replaces the table, and the library's own
  // buffer cannot be relied on after that.
  const std::string rest = host.req.next_cursor_out;

  // The flat listing replaces the table; the rest cursor is then the service's to refuse.
  rt.push(ok(page(files(7, 1), nullptr, false)));
  kvdbx_set_token("tok");
  ASSERT_EQ(0, kvdbx_list("/g"));
  host.req.cursor_in = rest.c_str();
  rt.push(http(409, R"({"error_summary":"reset/..","error":{".tag":"reset"}})"));
  EXPECT_EQ(KVDBX_BE_FAILED, host.list("/f"));
  // The backend no longer recognises the text as its own and sends it unchanged as a service
  // cursor. The refusal then reaches the host as KVDBX_BE_FAILED, instead of entries of /g passing
  // for the rest of /f.
  EXPECT_EQ("{\"cursor\":\"" + rest + "\"}", rt.last().body);
  EXPECT_EQ(0, rt.outstanding());
}

// The page limit asks for as many entries as the records hold, within the 1 to 2000 that the
// service accepts.
TEST_F(BackendTest, ListPageLimitIsTheCapacityUpTo2000) {
  struct Case {
    uint64_t capacity;
    const char *body;
  };
  // The large values show that the clamp works on the full 64 bits. Cut to 32 bits first,
  // 0x100000005 would become a limit of 5 and 0x100000000 a limit of 0, while 0x80000000 and
  // UINT64_MAX would turn negative as signed numbers. Each must come out as 2000.
  const Case cases[] = {
      {1, R"({"path":"/f","limit":1})"},
      {3, R"({"path":"/f","limit":3})"},
      {1999, R"({"path":"/f","limit":1999})"},
      {2000, R"({"path":"/f","limit":2000})"},
      {2001, R"({"path":"/f","limit":2000})"},
      {0x7fffffffull, R"({"path":"/f","limit":2000})"},
      {0x100000005ull, R"({"path":"/f","limit":2000})"},
      {0x100000000ull, R"({"path":"/f","limit":2000})"},
      {0x80000000ull, R"({"path":"/f","limit":2000})"},
      {0xffffffffull, R"({"path":"/f","limit":2000})"},
      {UINT64_MAX, R"({"path":"/f","limit":2000})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    rt.push(ok(page("", nullptr, false)));
    // The array has a single record whatever the capacity says. That works only because the reply
    // just queued is an empty page, so no record is written.
    HostList host(1, c.capacity);
    EXPECT_EQ(KVDBX_BE_OK, host.list("f"));
    EXPECT_EQ(0u, host.req.count_out);
    EXPECT_EQ(api_url("/2/files/list_folder"), rt.last().url);
    EXPECT_EQ(c.body, rt.last().body);
  }
}

// Null, "" and "/" all name the root, which is sent as an empty string. Other paths get a leading
// slash if they lack one, except an id: reference, which is sent as it stands.
TEST_F(BackendTest, ListNormalizesThePath) {
  struct Case {
    const char *path;
    const char *body;
  };
  const Case cases[] = {
      {nullptr, R"({"path":"","limit":4})"}, {"", R"({"path":"","limit":4})"},
      {"/", R"({"path":"","limit":4})"},     {"a/b", R"({"path":"/a/b","limit":4})"},
      {"id:x", R"({"path":"id:x","limit":4})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path ? c.path : "<null>");
    rt.push(ok(page("", nullptr, false)));
    HostList host(4, 4);
    EXPECT_EQ(KVDBX_BE_OK, host.list(c.path));
    EXPECT_EQ(c.body, rt.last().body);
  }
}

// With a cursor, neither the path nor the capacity reaches the service: the body holds the cursor
// and nothing else. The text "cur-a" was not handed out by this backend, so it goes to the service
// as it is.
TEST_F(BackendTest, ListWithCursorSendsTheContinuationAlone) {
  rt.push(ok(page(files(0, 1), nullptr, false)));
  HostList host(4, 4);
  host.req.cursor_in = "cur-a";
  EXPECT_EQ(KVDBX_BE_OK, host.list("/ignored"));
  EXPECT_EQ(api_url("/2/files/list_folder/continue"), rt.last().url);
  EXPECT_EQ(R"({"cursor":"cur-a"})", rt.last().body);
  EXPECT_EQ(1u, host.req.count_out);
  EXPECT_EQ(0, host.req.has_more_out);
  EXPECT_EQ(nullptr, host.req.next_cursor_out);

  // An empty cursor asks for the first page.
  rt.push(ok(page("", nullptr, false)));
  host.req.cursor_in = "";
  EXPECT_EQ(KVDBX_BE_OK, host.list("/f"));
  EXPECT_EQ(api_url("/2/files/list_folder"), rt.last().url);
  EXPECT_EQ(R"({"path":"/f","limit":4})", rt.last().body);
}

// Follows three pages by passing next_cursor_out straight back as cursor_in. The request body must
// be written while that text is still alive, since taking in the new page replaces it. The
// recorded bodies show that each cursor arrived whole.
TEST_F(BackendTest, ListTakesBackTheCursorItHandedOut) {
  rt.push(ok(page(files(0, 2), "cursor-one", true)));
  rt.push(ok(page(files(2, 2), "cursor-two", true)));
  rt.push(ok(page(files(4, 1), nullptr, false)));
  HostList host(4, 4);
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  ASSERT_EQ(1, host.req.has_more_out);
  // The host passes the library's own text back; the decode of the next page releases it.
  host.req.cursor_in = host.req.next_cursor_out;
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  EXPECT_EQ(R"({"cursor":"cursor-one"})", rt.requests()[1].body);
  EXPECT_EQ(2u, host.req.count_out);
  EXPECT_STREQ("e2", host.records[0].name);
  ASSERT_EQ(1, host.req.has_more_out);
  EXPECT_STREQ("cursor-two", host.req.next_cursor_out);
  host.req.cursor_in = host.req.next_cursor_out;
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  EXPECT_EQ(R"({"cursor":"cursor-two"})", rt.requests()[2].body);
  EXPECT_EQ(1u, host.req.count_out);
  EXPECT_STREQ("e4", host.records[0].name);
  EXPECT_EQ(0, host.req.has_more_out);
  EXPECT_EQ(nullptr, host.req.next_cursor_out);
  // The last page leaves no cursor behind in the library either, so nothing old could be continued
  // by a later call.
  EXPECT_EQ(nullptr, g_state.backend->cursor);
  EXPECT_EQ(3u, rt.count());
  EXPECT_EQ(0, rt.outstanding());
}

// A host retries a page that failed with the same request record: its cursor_in is the text the
// library handed out, which a failed call keeps valid, whatever the failure.
TEST_F(BackendTest, ListRetriedWithTheCursorItWasGivenAfterAFailedPage) {
  const Reply failures[] = {
      ok(R"({"entries":[{"name":"cut)"),  // cut short
      ok("not json"),
      http(500, ""),
      broken("reset"),
      ok(page(files(9, 1), "cursor-one", true)),  // the same cursor again
      ok(page(files(9, 1), nullptr, true)),       // more, without a cursor
  };
  for (const Reply &failure : failures) {
    SCOPED_TRACE(failure.body.value_or("(no body)"));
    B()->close(nullptr);  // no listing left from the case before
    rt.push(ok(page(files(0, 1), "cursor-one", true)));
    HostList host(4, 4);
    ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
    host.req.cursor_in = host.req.next_cursor_out;
    rt.push(failure);
    EXPECT_EQ(KVDBX_BE_FAILED, host.list("/f"));
    EXPECT_EQ(R"({"cursor":"cursor-one"})", rt.last().body);
    EXPECT_STREQ("cursor-one", host.req.cursor_in);
    rt.push(ok(page(files(1, 2), nullptr, false)));
    ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
    EXPECT_EQ(R"({"cursor":"cursor-one"})", rt.last().body);
    EXPECT_EQ(2u, host.req.count_out);
    EXPECT_STREQ("e1", host.records[0].name);
    EXPECT_EQ(0, host.req.has_more_out);
    EXPECT_EQ(nullptr, host.req.next_cursor_out);
  }
  EXPECT_EQ(0, rt.outstanding());
}

// The first page puts three entries in the table and the second leaves two, not five: a backend
// list holds one page at a time. The flat accessors and the JSON result read that same table and
// follow along.
TEST_F(BackendTest, ListReplacesTheTableInsteadOfAppending) {
  rt.push(ok(page(files(0, 3), "c1", true)));
  rt.push(ok(page(files(3, 2), nullptr, false)));
  HostList host(4, 4);
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  EXPECT_EQ(3, kvdbx_count());
  host.req.cursor_in = host.req.next_cursor_out;
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  ASSERT_EQ(2, kvdbx_count());
  EXPECT_STREQ("e3", kvdbx_name(0));
  EXPECT_STREQ("e4", kvdbx_name(1));
  EXPECT_STREQ(R"({"items":[{"name":"e3","path":"/f/e3","folder":false,"size":3},)"
               R"({"name":"e4","path":"/f/e4","folder":false,"size":4}]})",
               kvdbx_result_json());
  // The records point into the table.
  EXPECT_EQ(g_state.entries[0].name, host.records[0].name);
  // Addresses, not texts: the records borrow from the entry table, so a later listing that
  // replaces the table ends the life of the texts in earlier records.
  EXPECT_EQ(g_state.entries[1].locator, host.records[1].locator);
}

// Five service entries yield four records. The deleted one is skipped in the table as well as in
// the records, and those after it move up, so "plain" is at index 3 in both.
TEST_F(BackendTest, ListFillsEveryFieldOfTheRecords) {
  rt.push(ok(page(R"({".tag":"file","name":"A.txt","id":"id:abc","path_lower":"/f/a.txt",)"
                  R"("path_display":"/F/A.txt","size":12},)"
                  R"({".tag":"folder","name":"Sub","path_lower":"/f/sub","size":5},)"
                  R"({".tag":"file","name":"n","path_display":"/F/N","size":1.5},)"
                  R"({".tag":"deleted","name":"gone","path_lower":"/f/gone"},)"
                  R"({"name":"plain","id":"raw","size":0})",
                  nullptr, false)));
  HostList host(6, 6);
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  ASSERT_EQ(4u, host.req.count_out);
  EXPECT_EQ(0, host.req.has_more_out);
  EXPECT_EQ(nullptr, host.req.next_cursor_out);

  // An id is the preferred locator, with "id:" put in front when it lacks it: "raw" becomes
  // "id:raw", while the id field keeps "raw". Without an id, path_lower is used, then
  // path_display. The folder's size of 5 is ignored, and 1.5 is not a whole number, so both give
  // -1. An entry without a tag counts as a file.
  const WantRecord want[] = {
      {0x31, "A.txt", "id:abc", 0, 12, "id:abc"},
      {0x21, "Sub", "/f/sub", 1, -1, nullptr},
      {0x21, "n", "/F/N", 0, -1, nullptr},
      {0x31, "plain", "id:raw", 0, 0, "raw"},
  };
  for (size_t j = 0; j < std::size(want); j++) {
    SCOPED_TRACE(j);
    const kvdbx_backend_entry &r = host.records[j];
    const kvdbx_entry &e = g_state.entries[j];
    expect_record(r, want[j]);
    // The texts are the table's own.
    EXPECT_EQ(e.name, r.name);
    EXPECT_EQ(e.locator, r.locator);
    if (want[j].id) {
      EXPECT_EQ(e.id, r.id);
    }
  }
  EXPECT_TRUE(host.record_untouched(4));
  EXPECT_TRUE(host.record_untouched(5));
}

// The transport hook is given only the transport, so the flag it raises has to be a global. A test
// using it lowers it before and after.
int32_t g_host_flag = 0;
void raise_host_flag(RecordingTransport *) { g_host_flag = 1; }

// The flag is up from the start, yet the request is sent and its reply decoded: the flag is read
// when records are about to be written. The host gets a count of 0 and must go by the status,
// since has_more_out and next_cursor_out keep their old values.
TEST_F(BackendTest, ListCancelledBeforeTheRecordsAreWritten) {
  int32_t flag = 1;
  rt.push(ok(page(files(0, 2), "c-next", true)));
  HostList host(4, 4);
  host.req.cancel_flag = &flag;
  EXPECT_EQ(KVDBX_BE_CANCELLED, host.list("/f"));
  EXPECT_EQ(1u, rt.count());
  EXPECT_EQ(0u, host.req.count_out);
  EXPECT_EQ(7, host.req.has_more_out);
  EXPECT_EQ(HostList::kStale, host.req.next_cursor_out);
  EXPECT_TRUE(host.record_untouched(0));
  EXPECT_EQ(KVDBX_CANCELLED, kvdbx_last_code());
  EXPECT_STREQ("cancelled", kvdbx_last_error());
  // The page was decoded: the flat accessors see it.
  EXPECT_EQ(2, kvdbx_count());
  EXPECT_STREQ("e1", kvdbx_name(1));
  EXPECT_EQ(kHostHeader, host.req.host_header);
}

// The same request record serves both calls, so has_more_out and next_cursor_out here are the
// first call's results. The cancelled page brought "cursor-two", but it must not take the place of
// "cursor-one", or the host would skip e2 and e3.
TEST_F(BackendTest, ListCancelledAfterAHandedOutCursorKeepsIt) {
  rt.push(ok(page(files(0, 2), "cursor-one", true)));
  rt.push(ok(page(files(2, 2), "cursor-two", true)));
  HostList host(4, 4);
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  ASSERT_STREQ("cursor-one", host.req.next_cursor_out);
  int32_t flag = 1;
  host.req.cancel_flag = &flag;
  host.req.cursor_in = host.req.next_cursor_out;
  EXPECT_EQ(KVDBX_BE_CANCELLED, host.list("/f"));
  EXPECT_EQ(R"({"cursor":"cursor-one"})", rt.last().body);
  EXPECT_EQ(0u, host.req.count_out);
  EXPECT_EQ(1, host.req.has_more_out);
  EXPECT_STREQ("cursor-one", host.req.next_cursor_out);
  // The host can ask for the same page again: the cursor is still the library's.
  EXPECT_EQ(g_state.backend->cursor, host.req.next_cursor_out);
}

TEST_F(BackendTest, ListCancelFlagRaisedDuringTheRequestIsSeen) {
  g_host_flag = 0;
  // The flag is 0 when list is entered and goes up while the request is under way. Reading it once
  // at the start of the call would miss this.
  rt.on_post = raise_host_flag;
  rt.push(ok(page(files(0, 3), "c-next", true)));
  HostList host(4, 4);
  host.req.cancel_flag = &g_host_flag;
  EXPECT_EQ(KVDBX_BE_CANCELLED, host.list("/f"));
  EXPECT_EQ(0u, host.req.count_out);
  EXPECT_EQ(7, host.req.has_more_out);
  EXPECT_EQ(HostList::kStale, host.req.next_cursor_out);
  EXPECT_TRUE(host.record_untouched(0));
  g_host_flag = 0;
}

// Uses a flag that changes as a side effect of writing a record, which makes the moment of each
// read visible. It reads 0 before the first record, which is then written, and 72 before the
// second, which stops the loop there.
TEST_F(BackendTest, ListReadsTheFlagBeforeEachRecord) {
  // The flag is the first record's struct_size: 0 until that record is written, 72 after.
  rt.push(ok(page(files(0, 3), "c-next", true)));
  HostList host(4, 4);
  // The usual filler has to go from this record: its bytes would read as a nonzero flag and cancel
  // the call before the first write.
  std::memset(static_cast<void *>(&host.records[0]), 0, sizeof(kvdbx_backend_entry));
  host.req.cancel_flag = reinterpret_cast<const int32_t *>(&host.records[0].struct_size);
  EXPECT_EQ(KVDBX_BE_CANCELLED, host.list("/f"));
  // The record written before the flag was seen stays; count_out does not report it.
  EXPECT_EQ(72u, host.records[0].struct_size);
  EXPECT_STREQ("e0", host.records[0].name);
  EXPECT_TRUE(host.record_untouched(1));
  EXPECT_EQ(0u, host.req.count_out);
  EXPECT_EQ(7, host.req.has_more_out);
  EXPECT_EQ(HostList::kStale, host.req.next_cursor_out);
}

// The flag is read once for each record to be written, so a page without records does not read it
// at all. The call succeeds despite the raised flag, and the host can stop on its own or go on
// with the cursor.
TEST_F(BackendTest, ListOfAnEmptyPageNeverLooksAtTheFlag) {
  int32_t flag = 1;
  rt.push(ok(page("", "c-next", true)));
  HostList host(4, 4);
  host.req.cancel_flag = &flag;
  EXPECT_EQ(KVDBX_BE_OK, host.list("/f"));
  EXPECT_EQ(0u, host.req.count_out);
  // An empty page is not the end of a listing: the count is 0 while more is still to come, so a
  // host must go by has_more_out.
  EXPECT_EQ(1, host.req.has_more_out);
  EXPECT_STREQ("c-next", host.req.next_cursor_out);
  EXPECT_NE(KVDBX_CANCELLED, kvdbx_last_code());
}

// A flag that is present but holds 0 does not cancel; it is the value that counts, not whether a
// pointer was given.
TEST_F(BackendTest, ListWithLoweredFlagWritesEveryRecord) {
  int32_t flag = 0;
  rt.push(ok(page(files(0, 3), nullptr, false)));
  HostList host(4, 4);
  host.req.cancel_flag = &flag;
  EXPECT_EQ(KVDBX_BE_OK, host.list("/f"));
  EXPECT_EQ(3u, host.req.count_out);
}

TEST_F(BackendTest, ListFailureStatuses) {
  // status is what the backend returns to the host, and code is what kvdbx_last_code() gives.
  // Several codes share one status: credential problems give 4, a missing path 3, and the other
  // failures here 5.
  struct Case {
    const char *what;
    Reply reply;
    int32_t status;
    int code;
    const char *message;
    bool decoded;  // the page reached the decoder
  };
  // For some HTTP statuses the body decides. A 409 is a missing path only if it says so, and
  // otherwise a conflict. A 400 that speaks of authorization counts as a credential failure, and a
  // 401 naming expired_access_token gets code 2 instead of 1.
  const Case cases[] = {
      {"409 not found", http(409, "path/not_found/"), 3, 3, "path not found", false},
      {"401", http(401, "{}"), 4, 1, "invalid_access_token / unauthorized", false},
      {"401 expired", http(401, "expired_access_token"), 4, 2, "expired_access_token", false},
      {"400 authorization", http(400, "Invalid authorization value"), 4, 1,
       "invalid authorization (400 text/plain)", false},
      {"429", http(429, ""), 5, 4, "rate limited; retry after 60s", false},
      {"500", http(500, ""), 5, 5, "HTTP 500", false},
      {"400", http(400, ""), 5, 6, "bad request", false},
      {"409 conflict", http(409, "other"), 5, 6, "conflict", false},
      {"no exchange", broken("reset"), 5, 5, "reset", false},
      {"not json", ok("<html>"), 5, 9, "list result not an object", true},
      {"no entries", ok(R"({"has_more":true,"cursor":"c"})"), 5, 9,
       "list result missing entries[]", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A first page hands out a cursor that the failing call may have to take back.
    rt.push(ok(page(files(0, 1), "cursor-one", true)));
    HostList host(4, 4);
    ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
    // Kept as a pointer so the check further down can tell the same buffer from a new one with
    // equal text.
    const char *handed_out = host.req.next_cursor_out;
    ASSERT_NE(nullptr, handed_out);
    // The first page set the count to 1, so it is made stale again. A failed call leaves it at 99,
    // whereas a cancelled one sets it to 0.
    host.req.count_out = 99;
    rt.push(c.reply);
    EXPECT_EQ(c.status, host.list("/f"));
    EXPECT_EQ(c.code, kvdbx_last_code());
    EXPECT_STREQ(c.message, kvdbx_last_error());
    EXPECT_EQ(99u, host.req.count_out);
    // The outputs stand, and the cursor handed out before is still the library's and valid.
    EXPECT_EQ(1, host.req.has_more_out);
    EXPECT_EQ(handed_out, host.req.next_cursor_out);
    EXPECT_EQ(g_state.backend->cursor, host.req.next_cursor_out);
    EXPECT_STREQ("cursor-one", host.req.next_cursor_out);
    // A page that reached the decoder emptied the table; one that did not left it.
    EXPECT_EQ(c.decoded ? 0 : 1, kvdbx_count());
    // Record 0 holds the entry from the first page, so the next one is the first that can show a
    // stray write.
    EXPECT_TRUE(host.record_untouched(1));
  }
  EXPECT_EQ(0, rt.outstanding());
}

// Backend and flat calls share one table and one position. The flat call continues with the cursor
// the backend list received, but it appends, so the two entries become three.
TEST_F(BackendTest, FlatListNextContinuesABackendListing) {
  rt.push(ok(page(files(0, 2), "cursor-one", true)));
  rt.push(ok(page(files(2, 1), nullptr, false)));
  HostList host(4, 4);
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  EXPECT_EQ(0, kvdbx_list_next());
  EXPECT_EQ(R"({"cursor":"cursor-one"})", rt.last().body);
  ASSERT_EQ(3, kvdbx_count());
  EXPECT_STREQ("e2", kvdbx_name(2));
}

// ---- Stat -----------------------------------------------------------------------------------

struct HostEntry {
  // Plays the part of HostList for stat, which fills a single record supplied by the host.
  HostEntry() { std::memset(static_cast<void *>(&rec), kFill, sizeof rec); }
  bool untouched() const { return filled_with(&rec, sizeof rec, kFill); }
  kvdbx_backend_entry rec;
};

TEST_F(BackendTest, StatOfTheRootIsUnsupported) {
  // The cast gives all three elements the type const char *; a bare nullptr has its own type and
  // the list could not be deduced.
  for (const char *path : {static_cast<const char *>(nullptr), "", "/"}) {
    SCOPED_TRACE(path ? path : "<null>");
    HostEntry out;
    EXPECT_EQ(KVDBX_BE_UNSUPPORTED, B()->stat(nullptr, path, &out.rec));
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(KVDBX_UNSUPPORTED, kvdbx_last_code());
  }
  EXPECT_EQ(0u, rt.count());
}

// A missing output record is refused before the request, as there would be nowhere to put the
// answer.
TEST_F(BackendTest, StatWithoutARecordSendsNothing) {
  EXPECT_EQ(KVDBX_BE_BAD_ARG, B()->stat(nullptr, "/a", nullptr));
  EXPECT_EQ(0u, rt.count());
}

// Stat reports less than list does: a missing path still has its own status, but a refused or
// expired token gives 5 here, where list gives 4. Only kvdbx_last_code() tells these failures
// apart.
TEST_F(BackendTest, StatFailureStatuses) {
  struct Case {
    const char *what;
    std::vector<Reply> replies;
    // With a refresh pair stored, an expired token leads to a second request that tries to renew
    // it. If that is refused, the code stays 2 for the expired token.
    bool refresh;
    int32_t status;
    int code;
  };
  const std::vector<Case> cases = {
      {"missing path", {http(409, R"({"error_summary":"path/not_found/.."})")}, false, 3, 3},
      {"expired, no refresh", {http(401, "expired_access_token")}, false, 5, 2},
      {"expired, refresh refused",
       {http(401, "expired_access_token"), http(400, R"({"error":"invalid_grant"})")}, true, 5,
       2},
      {"401", {http(401, "")}, false, 5, 1},
      {"429", {http(429, "")}, false, 5, 4},
      {"500", {http(500, "")}, false, 5, 5},
      {"409 conflict", {http(409, "{}")}, false, 5, 6},
      {"no exchange", {broken("down")}, false, 5, 5},
      {"not an object", {ok("[]")}, false, 5, 9},
      {"deleted", {ok(R"({".tag":"deleted","name":"x"})")}, false, 5, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Nulls remove the pair again, so the row with a refresh does not affect those after it.
    kvdbx_set_refresh(c.refresh ? "r" : nullptr, c.refresh ? "k" : nullptr);
    size_t before = rt.count();
    for (const Reply &r : c.replies) rt.push(r);
    HostEntry out;
    EXPECT_EQ(c.status, B()->stat(nullptr, "/a", &out.rec));
    EXPECT_EQ(c.code, kvdbx_last_code());
    EXPECT_TRUE(out.untouched());
    // One request for each queued reply: two in the row whose refresh is refused, one in the
    // others. An unexpected retry would show up here.
    EXPECT_EQ(before + c.replies.size(), rt.count());
  }
  EXPECT_EQ(0, rt.outstanding());
}

TEST_F(BackendTest, StatNameAndLocatorRules) {
  struct Case {
    std::string path;
    std::string reply;
    // Kept apart from the locator because only the sent path is normalised: "docs/a.txt" goes out
    // as "/docs/a.txt", while the record's locator stays "docs/a.txt".
    std::string sent_path;
    std::string name;
    std::string locator;
    const char *id;
    int32_t is_folder;
    int64_t size;
  };
  const std::string long_name(600, 'n');
  std::string long_utf8;
  // 300 characters of two bytes each make 600 bytes. A cut at 511 would split a character, so 510
  // bytes, or 255 whole characters, are kept.
  for (int i = 0; i < 300; i++) long_utf8 += "\xc3\xa9";  // é
  // The last segment begins beyond byte 1100. Copying the path into a short buffer before looking
  // for the last slash would lose "leaf.txt".
  const std::string long_display = "/" + std::string(1100, 'd') + "/leaf.txt";
  const std::string long_path = "/" + std::string(1100, 'p');
  // The name comes from path_display, or from the path passed in when that is absent: "/y/z.bin"
  // gives "z.bin" although the reply's name is "q". A display path of slashes alone gives
  // "Dropbox". An empty id counts as none. The last row passes 1023 bytes, the longest path that
  // still fits as a locator.
  const std::vector<Case> cases = {
      // No id: the locator is the path exactly as passed; the name comes from path_display.
      {"docs/a.txt",
       R"({".tag":"file","name":"other","path_lower":"/docs/a.txt","path_display":"/Docs/A.txt","size":7})",
       "/docs/a.txt", "A.txt", "docs/a.txt", nullptr, 0, 7},
      // An id that already is a reference is the locator as it stands.
      {"/Docs/A.txt",
       R"({".tag":"file","name":"A.txt","id":"id:abc","path_display":"/Docs/A.txt","size":7})",
       "/Docs/A.txt", "A.txt", "id:abc", "id:abc", 0, 7},
      {"/x", R"({"name":"x","id":"abc","path_display":"/X"})", "/x", "X", "id:abc", "abc", 0, -1},
      {"/Music", R"({".tag":"folder","name":"Music","path_display":"/Music","size":9})",
       "/Music", "Music", "/Music", nullptr, 1, -1},
      {"/y/z.bin", R"({".tag":"file","name":"q","size":3})", "/y/z.bin", "z.bin", "/y/z.bin",
       nullptr, 0, 3},
      {"id:zzz", R"({"name":"n","id":"id:zzz","size":1})", "id:zzz", "id:zzz", "id:zzz",
       "id:zzz", 0, 1},
      {"/a/", R"({"path_display":"/A/"})", "/a/", "", "/a/", nullptr, 0, -1},
      {"//", R"({"path_display":"///"})", "//", "Dropbox", "//", nullptr, 0, -1},
      {"/e", R"({"id":"","path_display":"/E","size":2})", "/e", "E", "/e", nullptr, 0, 2},
      {"/r", R"({"name":"r","path_display":"/R","size":1.5})", "/r", "R", "/r", nullptr, 0, -1},
      {"/r", R"({"name":"r","path_display":"/R","size":-4})", "/r", "R", "/r", nullptr, 0, -4},
      // The name is the last segment of the whole display path, cut to 511 bytes at a
      // character boundary.
      {"/n", R"({"path_display":"/)" + long_name + R"("})", "/n", long_name.substr(0, 511), "/n",
       nullptr, 0, -1},
      {"/u", R"({"path_display":"/)" + long_utf8 + R"("})", "/u", long_utf8.substr(0, 510), "/u",
       nullptr, 0, -1},
      {"/d", R"({"path_display":")" + long_display + R"("})", "/d", "leaf.txt", "/d", nullptr,
       0, -1},
      {long_path.substr(0, 1023), R"({"name":"p"})", long_path.substr(0, 1023),
       std::string(511, 'p'), long_path.substr(0, 1023), nullptr, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40) + " " + c.reply.substr(0, 60));
    rt.push(ok(c.reply));
    HostEntry out;
    ASSERT_EQ(KVDBX_BE_OK, B()->stat(nullptr, c.path.c_str(), &out.rec));
    EXPECT_EQ(api_url("/2/files/get_metadata"), rt.last().url);
    EXPECT_EQ("{\"path\":\"" + c.sent_path + "\"}", rt.last().body);
    expect_record(out.rec, {c.id ? 0x31u : 0x21u, c.name, c.locator, c.is_folder, c.size, c.id});
    EXPECT_EQ(KVDBX_OK, kvdbx_last_code());
  }
}

// A locator or id that does not fit the record's buffers is not cut into one that would name
// another item: the stat fails and the records of earlier stats stay as they were.
TEST_F(BackendTest, StatFailsRatherThanCutALocator) {
  // Fills the shared buffers with known texts first, so that a failing stat which wrote to them
  // would show through this record.
  rt.push(ok(R"({"name":"first","id":"id:1","path_display":"/first"})"));
  HostEntry first;
  ASSERT_EQ(KVDBX_BE_OK, B()->stat(nullptr, "/first", &first.rec));
  struct Case {
    std::string path;
    std::string reply;
    int code;
    const char *message;
  };
  // An id may have at most 255 bytes and a path used as locator at most 1023, so 256 and 1 + 1023
  // = 1024 are each one too many. An overlong id is the service's doing and is recorded as
  // KVDBX_PROTOCOL; an overlong path came from the caller and is KVDBX_INVALID_ARG.
  const Case cases[] = {
      {"/l", R"({"id":")" + std::string(256, 'x') + R"(","path_display":"/L"})", KVDBX_PROTOCOL,
       "id too long for the stat record"},
      {"/l", R"({"id":"abc)" + std::string(1100, 'x') + R"("})", KVDBX_PROTOCOL,
       "id too long for the stat record"},
      {"/" + std::string(1023, 'p'), R"({"name":"p"})", KVDBX_INVALID_ARG,
       "path too long for the stat record"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    rt.push(ok(c.reply));
    HostEntry out;
    EXPECT_EQ(KVDBX_BE_FAILED, B()->stat(nullptr, c.path.c_str(), &out.rec));
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(c.code, kvdbx_last_code());
    EXPECT_STREQ(c.message, kvdbx_last_error());
    EXPECT_STREQ("first", first.rec.name);
    EXPECT_STREQ("id:1", first.rec.locator);
  }
  // The longest id that fits: 255 bytes.
  const std::string id(255, 'x');
  rt.push(ok(R"({"id":")" + id + R"(","path_display":"/L"})"));
  HostEntry out;
  ASSERT_EQ(KVDBX_BE_OK, B()->stat(nullptr, "/l", &out.rec));
  // The prefix makes this locator 258 bytes long. The limit of 255 applies to the id, and the
  // locator's buffer has room for more.
  EXPECT_STREQ(("id:" + id).c_str(), out.rec.locator);
  EXPECT_STREQ(id.c_str(), out.rec.id);
}

// A host that refreshes an entry passes the record's own locator, id or name back to stat.
TEST_F(BackendTest, StatOfItsOwnRecordsTexts) {
  rt.push(ok(R"({"name":"a.txt","path_display":"/Docs/a.txt","size":3})"));
  HostEntry out;
  ASSERT_EQ(KVDBX_BE_OK, B()->stat(nullptr, "/docs/a.txt", &out.rec));
  ASSERT_STREQ("/docs/a.txt", out.rec.locator);
  // The path passed in lies in the very buffer that stat writes the locator to, so it must survive
  // being both source and target. The second round passes on what the first one wrote and would
  // reveal any damage.
  for (int round = 0; round < 2; round++) {
    rt.push(ok(R"({"name":"a.txt","size":4})"));
    ASSERT_EQ(KVDBX_BE_OK, B()->stat(nullptr, out.rec.locator, &out.rec));
    EXPECT_EQ(R"({"path":"/docs/a.txt"})", rt.last().body);
    EXPECT_STREQ("/docs/a.txt", out.rec.locator);
    // This reply has no path_display, so the name is taken from the path argument, the same memory
    // that is being rewritten.
    EXPECT_STREQ("a.txt", out.rec.name);
    EXPECT_EQ(4, out.rec.size);
  }
  rt.push(ok(R"({"name":"b","id":"id:b1","path_display":"/B"})"));
  ASSERT_EQ(KVDBX_BE_OK, B()->stat(nullptr, "/b", &out.rec));
  rt.push(ok(R"({"name":"b","id":"id:b1"})"));
  // Now the input lies in the id buffer, while the result goes to the id and, as the locator, to
  // another buffer too.
  ASSERT_EQ(KVDBX_BE_OK, B()->stat(nullptr, out.rec.id, &out.rec));
  EXPECT_EQ(R"({"path":"id:b1"})", rt.last().body);
  EXPECT_STREQ("id:b1", out.rec.locator);
  EXPECT_STREQ("id:b1", out.rec.id);
  // A listed entry's locator lies in the entry table, which stat leaves alone.
  rt.push(ok(page(files(0, 1), nullptr, false)));
  HostList host(2, 2);
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  rt.push(ok(R"({"name":"e0","path_display":"/f/e0"})"));
  ASSERT_EQ(KVDBX_BE_OK, B()->stat(nullptr, host.records[0].locator, &out.rec));
  EXPECT_EQ(R"({"path":"/f/e0"})", rt.last().body);
  EXPECT_STREQ("/f/e0", out.rec.locator);
  // And the link of a locator that lies in the very buffer the link is written to.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s", "/f/e0");
  rt.push(ok(R"({"link":"https://dl/e0"})"));
  // The path has to be read in full before the buffer is touched. A call that began by writing an
  // empty string to the output would send an empty path.
  ASSERT_EQ(KVDBX_BE_OK, B()->locator(nullptr, buf, buf, sizeof buf));
  EXPECT_EQ(R"({"path":"/f/e0"})", rt.last().body);
  EXPECT_STREQ("https://dl/e0", buf);
}

// The texts in a stat record last only until the next successful stat, which overwrites them for
// all earlier records at once. A host that keeps a record must copy its name, locator and id
// first; the size and other numbers are stored in the record itself.
TEST_F(BackendTest, StatRecordsShareThreeStaticBuffers) {
  rt.push(ok(R"({"name":"A.txt","id":"id:first","path_display":"/A.txt","size":1})"));
  rt.push(ok(R"({"name":"B.txt","id":"id:second","path_display":"/Dir/B.txt","size":2})"));
  HostEntry first;
  HostEntry second;
  ASSERT_EQ(KVDBX_BE_OK, B()->stat(nullptr, "/A.txt", &first.rec));
  EXPECT_STREQ("A.txt", first.rec.name);
  EXPECT_STREQ("id:first", first.rec.locator);
  EXPECT_STREQ("id:first", first.rec.id);
  ASSERT_EQ(KVDBX_BE_OK, B()->stat(nullptr, "/Dir/B.txt", &second.rec));
  EXPECT_EQ(first.rec.name, second.rec.name);
  EXPECT_EQ(first.rec.locator, second.rec.locator);
  EXPECT_EQ(first.rec.id, second.rec.id);
  EXPECT_EQ(first.rec.locator_copy, second.rec.locator_copy);
  // The first record's texts now read the second's values; its numbers stay its own.
  EXPECT_STREQ("B.txt", first.rec.name);
  EXPECT_STREQ("id:second", first.rec.locator);
  EXPECT_STREQ("id:second", first.rec.id);
  EXPECT_EQ(1, first.rec.size);
  EXPECT_EQ(2, second.rec.size);
  // Three distinct buffers.
  EXPECT_NE(static_cast<const void *>(first.rec.name), static_cast<const void *>(first.rec.locator));
  EXPECT_NE(static_cast<const void *>(first.rec.name), static_cast<const void *>(first.rec.id));
  EXPECT_NE(static_cast<const void *>(first.rec.locator), static_cast<const void *>(first.rec.id));

  // A failing stat overwrites nothing.
  rt.push(http(409, "path/not_found"));
  HostEntry third;
  // Checked through the second record, whose texts lie in the same buffers: a stat that failed
  // must not have cleared or half-filled them.
  EXPECT_EQ(KVDBX_BE_NOT_FOUND, B()->stat(nullptr, "/gone", &third.rec));
  EXPECT_STREQ("B.txt", second.rec.name);
  EXPECT_STREQ("id:second", second.rec.locator);
}

// ---- Locator --------------------------------------------------------------------------------

TEST_F(BackendTest, LocatorMapsTheLinkStatus) {
  struct Case {
    const char *what;
    Reply reply;
    int32_t status;
    int code;
  };
  const Case cases[] = {
      {"ok", ok(R"({"link":"https://l/x"})"), 0, 0},
      {"409 not found", http(409, "path/not_found"), 3, 3},
      {"401", http(401, ""), 4, 1},
      {"401 expired", http(401, "expired_access_token"), 4, 2},
      {"400 authorization", http(400, "Invalid authorization"), 4, 1},
      {"429", http(429, ""), 5, 4},
      {"500", http(500, ""), 5, 5},
      {"400", http(400, ""), 5, 6},
      {"409 conflict", http(409, "{}"), 5, 6},
      {"no exchange", broken("x"), 5, 5},
      {"no link", ok("{}"), 5, 9},
      {"link not text", ok(R"({"link":1})"), 5, 9},
  };
  // Each case is a request of its own: no link is kept from one case to the next.
  kvdbx_client_keep_links(kvdbx_default_client(), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rt.push(c.reply);
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(c.status, B()->locator(nullptr, "f", buf, sizeof buf));
    EXPECT_EQ(c.code, kvdbx_last_code());
    EXPECT_EQ(api_url("/2/files/get_temporary_link"), rt.last().url);
    EXPECT_EQ(R"({"path":"/f"})", rt.last().body);
    EXPECT_STREQ(c.status == 0 ? "https://l/x" : "", buf);
  }
  EXPECT_EQ(std::size(cases), rt.count());
}

TEST_F(BackendTest, LocatorBufferSizes) {
  const std::string link = "https://l/x";  // 11 bytes
  struct Case {
    uint64_t size;
    int32_t status;
    const char *text;
  };
  const Case cases[] = {{12, 0, "https://l/x"}, {64, 0, "https://l/x"}, {11, 5, ""}, {1, 5, ""}};
  // Each case is a request of its own: no link is kept from one case to the next.
  kvdbx_client_keep_links(kvdbx_default_client(), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    rt.push(ok(link_reply(link)));
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(c.status, B()->locator(nullptr, "/f", buf, c.size));
    EXPECT_STREQ(c.text, buf);
    // Nothing is written after the terminator.
    EXPECT_EQ('#', buf[std::strlen(c.text) + 1]);
    EXPECT_EQ(c.status == 0 ? KVDBX_OK : KVDBX_INVALID_ARG, kvdbx_last_code());
  }
  EXPECT_EQ(std::size(cases), rt.count());

  // A size of 0 or no buffer: 5, nothing sent, the buffer untouched.
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(KVDBX_BE_FAILED, B()->locator(nullptr, "/f", buf, 0));
  EXPECT_EQ('#', buf[0]);
  EXPECT_EQ(KVDBX_BE_FAILED, B()->locator(nullptr, "/f", nullptr, 8));
  EXPECT_EQ(KVDBX_INVALID_ARG, kvdbx_last_code());
  EXPECT_STREQ("bad buffer", kvdbx_last_error());
  EXPECT_EQ(std::size(cases), rt.count());
}

// ---- Close ----------------------------------------------------------------------------------

TEST_F(BackendTest, CloseEmptiesTheListingAndKeepsTheRest) {
  ASSERT_EQ(KVDBX_BE_OK,
            B()->open(nullptr, R"({"access_token":"tok","refresh_token":"r","app_key":"k",)"
                               R"("Path":"/P"})"));
  rt.push(ok(page(files(0, 2), "c1", true)));
  HostList host(4, 4);
  ASSERT_EQ(KVDBX_BE_OK, host.list("/f"));
  record_marker(kvdbx_default_client());
  B()->close(nullptr);
  EXPECT_EQ(0, kvdbx_count());
  EXPECT_STREQ("", kvdbx_client_cursor(kvdbx_default_client()));
  EXPECT_EQ(0, kvdbx_has_more());
  // The table's storage and the backend's own cursor have no accessor.
  EXPECT_EQ(nullptr, g_state.entries);
  EXPECT_EQ(nullptr, g_state.backend->cursor);
  EXPECT_STREQ(R"({"items":[]})", kvdbx_result_json());
  EXPECT_STREQ("", kvdbx_name(0));
  EXPECT_EQ(R"({"access_token":"tok","refresh_token":"r","app_key":"k"})",
            credentials_of(kvdbx_default_client()));
  // Nor has the start path.
  ASSERT_NE(nullptr, g_state.start_path);
  EXPECT_STREQ("/P", g_state.start_path);
  expect_marker(kvdbx_default_client());
  // Nothing is left to continue, and the transport is still installed.
  EXPECT_EQ(0, kvdbx_list_next());
  EXPECT_EQ(1u, rt.count());
  rt.push(ok(page(files(5, 1), nullptr, false)));
  EXPECT_EQ(KVDBX_BE_OK, host.list("/f"));
  EXPECT_EQ(2u, rt.count());
  EXPECT_EQ(1, kvdbx_count());
  // Closing twice is harmless.
  B()->close(nullptr);
  B()->close(nullptr);
  EXPECT_EQ(0, kvdbx_count());
}

}  // namespace
