// Writes: folders made, items deleted, moved and copied. Each route's request, its result through
// the stat accessors, and the service's refusals told apart by the chain of their tags.
#include <gtest/gtest.h>

#include <string>

#include "kvdbx.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using kvdbx_test::http;
using kvdbx_test::RecordingTransport;
using kvdbx_test::Reply;

// Checks the write calls of the C API against canned replies, with no network in between. Each
// test queues replies in rec, makes a call on client_, then looks at both sides: the request that
// the transport recorded, and the error, stat and write-failure state that the client keeps from
// its last call. Replies are used up in the order pushed, so they must be queued before the call
// that needs them. One client serves a whole test, so state from an earlier call is still there
// when the next one starts.
constexpr char kFolderResult[] =
    R"({"metadata":{"name":"New","id":"id:f1","path_lower":"/a/new","path_display":"/A/New"}})";
// Unlike the folder result above, this metadata carries a ".tag". A created folder must therefore
// be known as a folder without one.
constexpr char kFileResult[] =
    R"({"metadata":{".tag":"file","name":"b.txt","id":"id:b2","path_display":"/B/b.txt",)"
    R"("rev":"015f0000000000000002","size":12,)"
    R"("content_hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
    R"("client_modified":"2024-01-02T03:04:05Z","server_modified":"2024-01-02T03:04:06Z"}})";

// A client of the test's own, over the recording transport.
class Write : public kvdbx_test::OwnClientTest {
 protected:
  // The base makes the client first. If that fails fatally, the macro returns from here, so the
  // transport is not installed on a client that was never set up.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OwnClientTest::SetUp());
    rec.install_transport(client_);
  }
  kvdbx_client *c() { return client_; }
  RecordingTransport rec;
};

TEST_F(Write, EachRouteSendsItsArgumentsAndItsResultIsTheStatResult) {
  struct Case {
    const char *name;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the client
    // as its argument.
    int (*call)(kvdbx_client *);
    const char *endpoint;
    const char *body;
    const char *result;
    const char *path_display;
    int is_folder;
    // A folder has no size and reads as -1, which keeps it apart from an empty file's 0.
    int64_t size;
  };
  // The arguments differ from the bodies on purpose. "A/New" and "B/b.txt" gain a leading slash on
  // the way out, while "id:x" goes out unchanged. Flags of 0 still send "autorename":false, but a
  // null revision leaves "parent_rev" out of the body altogether.
  const Case cases[] = {
      {"mkdir", [](kvdbx_client *k) { return kvdbx_client_create_folder(k, "A/New", 0); },
       "/2/files/create_folder_v2", R"({"path":"/A/New","autorename":false})", kFolderResult,
       "/A/New", 1, -1},
      {"mkdir autorename",
       [](kvdbx_client *k) { return kvdbx_client_create_folder(k, "/A/New", KVDBX_WRITE_AUTORENAME); },
       "/2/files/create_folder_v2", R"({"path":"/A/New","autorename":true})", kFolderResult,
       "/A/New", 1, -1},
      {"delete", [](kvdbx_client *k) { return kvdbx_client_delete(k, "/B/b.txt", nullptr); },
       "/2/files/delete_v2", R"({"path":"/B/b.txt"})", kFileResult, "/B/b.txt", 0, 12},
      {"delete at rev",
       [](kvdbx_client *k) { return kvdbx_client_delete(k, "/B/b.txt", "015f0000000000000002"); },
       "/2/files/delete_v2", R"({"path":"/B/b.txt","parent_rev":"015f0000000000000002"})",
       kFileResult, "/B/b.txt", 0, 12},
      {"move", [](kvdbx_client *k) { return kvdbx_client_move(k, "/a.txt", "B/b.txt", 0); },
       "/2/files/move_v2", R"({"from_path":"/a.txt","to_path":"/B/b.txt","autorename":false})",
       kFileResult, "/B/b.txt", 0, 12},
      {"copy",
       [](kvdbx_client *k) { return kvdbx_client_copy(k, "id:x", "/B/b.txt", KVDBX_WRITE_AUTORENAME); },
       "/2/files/copy_v2", R"({"from_path":"id:x","to_path":"/B/b.txt","autorename":true})",
       kFileResult, "/B/b.txt", 0, 12},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    rec.push(kvdbx_test::ok(k.result));
    // A failed call ends the test here, since the checks below would otherwise describe the wrong
    // outcome.
    ASSERT_EQ(0, k.call(c())) << kvdbx_client_last_error(c());
    EXPECT_EQ("https://api.dropboxapi.com" + std::string(k.endpoint), rec.last().url);
    // The body is compared as text, so the order of its keys and the absence of spaces matter too.
    EXPECT_EQ(k.body, rec.last().body);
    EXPECT_EQ("Bearer tok", rec.last().header("Authorization"));
    EXPECT_STREQ("ok", kvdbx_client_last_error(c()));
    EXPECT_STREQ(k.path_display, kvdbx_client_stat_path_display(c()));
    EXPECT_EQ(k.is_folder, kvdbx_client_stat_is_folder(c()));
    EXPECT_EQ(k.size, kvdbx_client_stat_size(c()));
    EXPECT_EQ(KVDBX_WRITE_NONE, kvdbx_client_write_failure(c()));
  }
  // The client still holds the result of the last row, the copy, so these values come from
  // kFileResult. A new last row with another result would change them.
  EXPECT_STREQ("015f0000000000000002", kvdbx_client_stat_rev(c()));
  EXPECT_STREQ("id:b2", kvdbx_client_stat_id(c()));
}

// Every reply answers the same move, even those shaped like another route's error, so the outcome
// depends on the reply and not on the route called.
TEST_F(Write, RefusalsAreToldApart) {
  struct Case {
    const char *name;
    int64_t status;
    const char *reply;
    // Kept positive, as kvdbx_client_last_code gives it; the call itself returns it negated.
    int code;
    int kind;
    const char *message;
  };
  // The innermost known tag decides: "to", "conflict", "file" gives KVDBX_WRITE_CONFLICT_FILE,
  // while "path_write", "conflict" with nothing further gives the plain KVDBX_WRITE_CONFLICT. The
  // message alone is not enough to tell rows apart: "conflict" also goes with KVDBX_BAD_REQUEST
  // when the tag is unknown or the body is not JSON. Without a stated wait the 409 reports 1s; the
  // 429 takes 3s from its "retry_after".
  const Case cases[] = {
      {"folder in the way", 409,
       R"({"error_summary":"path/conflict/folder/.","error":{".tag":"path","path":{".tag":"conflict","conflict":{".tag":"folder"}}}})",
       KVDBX_CONFLICT, KVDBX_WRITE_CONFLICT_FOLDER, "conflict: a folder is in the way"},
      {"file in the way at the target", 409,
       R"({"error_summary":"to/conflict/file/","error":{".tag":"to","to":{".tag":"conflict","conflict":{".tag":"file"}}}})",
       KVDBX_CONFLICT, KVDBX_WRITE_CONFLICT_FILE, "conflict: a file is in the way"},
      {"file ancestor", 409,
       R"({"error":{".tag":"path","path":{".tag":"conflict","conflict":{".tag":"file_ancestor"}}}})",
       KVDBX_CONFLICT, KVDBX_WRITE_CONFLICT_FILE_ANCESTOR,
       "conflict: a file is where a parent folder would be"},
      {"conflict of no named kind", 409,
       R"({"error":{".tag":"path_write","path_write":{".tag":"conflict"}}})", KVDBX_CONFLICT,
       KVDBX_WRITE_CONFLICT, "conflict"},
      {"upload's reason", 409,
       R"({"error":{".tag":"path","reason":{".tag":"conflict","conflict":{".tag":"file"}},"upload_session_id":"s"}})",
       KVDBX_CONFLICT, KVDBX_WRITE_CONFLICT_FILE, "conflict: a file is in the way"},
      {"no write permission", 409,
       R"({"error":{".tag":"path","path":{".tag":"no_write_permission"}}})", KVDBX_BAD_REQUEST,
       KVDBX_WRITE_NO_PERMISSION, "no write permission"},
      {"insufficient space", 409,
       R"({"error":{".tag":"path","path":{".tag":"insufficient_space"}}})", KVDBX_BAD_REQUEST,
       KVDBX_WRITE_INSUFFICIENT_SPACE, "insufficient space"},
      {"insufficient quota of a copy", 409, R"({"error":{".tag":"insufficient_quota"}})",
       KVDBX_BAD_REQUEST, KVDBX_WRITE_INSUFFICIENT_SPACE, "insufficient space"},
      {"disallowed name", 409, R"({"error":{".tag":"path","path":{".tag":"disallowed_name"}}})",
       KVDBX_BAD_REQUEST, KVDBX_WRITE_DISALLOWED_NAME, "disallowed name"},
      {"too many write operations", 409, R"({"error":{".tag":"too_many_write_operations"}})",
       KVDBX_RATE_LIMITED, KVDBX_WRITE_TOO_MANY_OPERATIONS,
       "too many write operations; retry after 1s"},
      {"too many write operations as a 429", 429,
       R"({"error":{"reason":{".tag":"too_many_write_operations"},"retry_after":3}})",
       KVDBX_RATE_LIMITED, KVDBX_WRITE_TOO_MANY_OPERATIONS, "rate limited; retry after 3s"},
      {"folder into itself", 409, R"({"error":{".tag":"cant_move_folder_into_itself"}})",
       KVDBX_BAD_REQUEST, KVDBX_WRITE_INTO_ITSELF, "folder moved into itself"},
      {"missing source", 409,
       R"({"error_summary":"from_lookup/not_found/","error":{".tag":"from_lookup","from_lookup":{".tag":"not_found"}}})",
       KVDBX_NOT_FOUND, KVDBX_WRITE_NONE, "path not found"},
      {"another refusal", 409, R"({"error":{".tag":"too_many_files"}})", KVDBX_BAD_REQUEST,
       KVDBX_WRITE_NONE, "conflict"},
      {"not JSON", 409, "conflict", KVDBX_BAD_REQUEST, KVDBX_WRITE_NONE, "conflict"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    rec.push(http(k.status, k.reply));
    EXPECT_EQ(-k.code, kvdbx_client_move(c(), "/a", "/b", 0));
    EXPECT_EQ(k.code, kvdbx_client_last_code(c()));
    EXPECT_STREQ(k.message, kvdbx_client_last_error(c()));
    EXPECT_EQ(k.kind, kvdbx_client_write_failure(c()));
    // A refused write leaves no path to read, and the accessor gives an empty string rather than
    // null.
    EXPECT_STREQ("", kvdbx_client_stat_path_display(c()));
  }
}

TEST_F(Write, ConflictKeepsTheSummaryAndTooManyWritesTakesTheHeadersWait) {
  rec.push(http(409, R"({"error_summary":"path/conflict/folder/..","error":{".tag":"path","path":{".tag":"conflict","conflict":{".tag":"folder"}}}})"));
  EXPECT_EQ(-KVDBX_CONFLICT, kvdbx_client_create_folder(c(), "/A", 0));
  EXPECT_STREQ("path/conflict/folder/..", kvdbx_client_last_error_summary(c()));
  EXPECT_EQ(KVDBX_FAILURE_PERMANENT, kvdbx_client_failure_class(c()));

  // Here the tag sits below "path", not at the top as in the table, and the wait comes from a
  // header: 7 seconds in place of the 1 reported when none is given.
  Reply busy = http(409, R"({"error":{".tag":"path","path":{".tag":"too_many_write_operations"}}})");
  busy.headers = {{"Retry-After", "7"}};
  rec.push(busy);
  EXPECT_EQ(-KVDBX_RATE_LIMITED, kvdbx_client_create_folder(c(), "/A", 0));
  EXPECT_EQ(7, kvdbx_client_retry_after_s(c()));
  // Tells a wait that the service stated from one the client assumed.
  EXPECT_EQ(1, kvdbx_client_retry_after_given(c()));
  EXPECT_EQ(KVDBX_FAILURE_TRANSIENT, kvdbx_client_failure_class(c()));
  // The next recorded error of another cause is no write refusal.
  rec.push(http(500, "{}"));
  // The call before this one was refused for too many writes, so a kind left over from it would
  // show in the next check.
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_client_create_folder(c(), "/A", 0));
  EXPECT_EQ(KVDBX_WRITE_NONE, kvdbx_client_write_failure(c()));
}

TEST_F(Write, RefusedArgumentsSendNothing) {
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_create_folder(nullptr, "/a", 0));
  // The root cannot be created, nor be the target of the move below.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_create_folder(c(), "/", 0));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_create_folder(c(), nullptr, 0));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_delete(c(), "", nullptr));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_move(c(), "/a", "/", 0));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_copy(c(), nullptr, "/b", 0));
  // The byte 0xff never occurs in valid UTF-8, so this path could not be sent as JSON text.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_copy(c(), "/a\xff", "/b", 0));
  // No reply was queued either: each refusal above comes before the transport is reached.
  EXPECT_EQ(0u, rec.count());
  // The accessors take a null client too and answer with their "nothing" values: no failure, an
  // empty string, -1.
  EXPECT_EQ(KVDBX_WRITE_NONE, kvdbx_client_write_failure(nullptr));
  EXPECT_STREQ("", kvdbx_client_stat_path_display(nullptr));
  EXPECT_EQ(-1, kvdbx_client_stat_size(nullptr));
}

// A successful status with well-formed JSON is not enough: without "metadata" the call fails,
// although the service may have done the delete.
TEST_F(Write, AResultWithoutMetadataIsAProtocolError) {
  rec.push(kvdbx_test::ok(R"({"other":1})"));
  EXPECT_EQ(-KVDBX_PROTOCOL, kvdbx_client_delete(c(), "/a", nullptr));
  EXPECT_EQ(0, kvdbx_client_stat_is_folder(c()));
}

TEST_F(Write, ARejectedTokenIsRenewedAndTheWriteSentOnce) {
  kvdbx_client_set_refresh(c(), "refresh", "key");
  // The three replies answer, in order, the write sent with the old token, the renewal, and the
  // write sent again.
  rec.push(http(401, R"({"error":{".tag":"expired_access_token"}})"));
  rec.push(kvdbx_test::ok(R"({"access_token":"tok2","expires_in":14400})"));
  rec.push(kvdbx_test::ok(kFolderResult));
  ASSERT_EQ(0, kvdbx_client_create_folder(c(), "/A/New", 0)) << kvdbx_client_last_error(c());
  // Fatal on a mismatch, because the lines below index the recorded requests.
  ASSERT_EQ(3u, rec.count());
  EXPECT_EQ("Bearer tok2", rec.last().header("Authorization"));
  // The repeated write must carry the same body as the rejected one; only its token changes, from
  // "tok" to "tok2".
  EXPECT_EQ(rec.requests()[0].body, rec.last().body);
}

}  // namespace
