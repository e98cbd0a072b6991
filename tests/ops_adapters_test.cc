// The operations behind the client interface's faces of long-polls, accounts, revocation,
// credentials, logins and listings with flags: each operation gives 0 or -1 with its failure
// recorded, and its face gives 0 or the negated recorded code, with the same message and the
// same requests sent. Every row runs the operation and its face on clients of their own, over
// the same scripted replies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_internal.h"
#include "kvdbx_ops_account.h"
#include "kvdbx_ops_changes.h"
#include "kvdbx_ops_login.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using kvdbx_test::LibraryTest;
using kvdbx_test::RecordingTransport;
using kvdbx_test::Reply;
using kvdbx_test::http;

// Lets unique_ptr release a client through the library's own function, on whichever path a test
// ends.
struct ClientFree {
  void operator()(kvdbx_client *c) const { kvdbx_client_free(c); }
};
using Client = std::unique_ptr<kvdbx_client, ClientFree>;

// A verifier of 43 characters, the shortest that PKCE (RFC 7636) allows.
constexpr char kVerifier[] = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr char kGranted[] = R"({"access_token":"new","refresh_token":"r2","expires_in":3600})";
constexpr char kAccount[] = R"({"name":{"display_name":"Ann Lee"},"email":"ann@example.com"})";
constexpr char kReset[] =
    R"({"error_summary":"reset/..","error":{".tag":"reset"}})";

// One call made both ways: `op` on the operation, `face` on the client interface, each with the
// caller's buffers that the row also checks.
struct Row {
  const char *what;
  // Handed to the transport in this order. The list is empty where the call must finish without
  // sending anything.
  std::vector<Reply> replies;
  std::function<int(kvdbx_client *, char *, uint64_t)> op;
  std::function<int(kvdbx_client *, char *, uint64_t)> face;
  // Zero or a negated error code. The operation's expected result follows from it: 0 for 0,
  // otherwise -1.
  int want;  // the face's result
  // Required of each failing row. On a successful row an empty text means that the message is not
  // compared with a fixed one, only between operation and face.
  const char *message;
  size_t requests;
  // Null skips the check, while "" demands that the call emptied the buffer.
  const char *buffer = nullptr;  // what the caller's buffer holds after, when checked
  // False leaves the client without an access token, for the row that must fail for want of one.
  bool with_token = true;
};

// What a call left behind on its client.
struct Outcome {
  int rc;
  int code;
  std::string message;
  std::string summary;
  std::string buffer;
  std::vector<std::string> urls;
};

// Makes one of the row's two calls on a fresh transport and a fresh client, so that nothing
// recorded by the operation can reach the face's outcome.
Outcome run(const Row &row, bool face) {
  // Declared before the client and so destroyed after it, because the client's io comes from this
  // transport.
  RecordingTransport rec;
  for (const Reply &r : row.replies) rec.push(r);
  Client c(kvdbx_client_new());
  const kelvaron_io io = rec.io();
  kvdbx_client_set_io(c.get(), &io);
  if (row.with_token) kvdbx_client_set_token(c.get(), "tok");
  char buf[64];
  // The buffer starts as 63 X characters and a NUL. It is a valid string even if the call never
  // writes to it, and an untouched buffer cannot pass for an emptied one.
  std::memset(buf, 'X', sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  Outcome o;
  o.rc = face ? row.face(c.get(), buf, sizeof buf) : row.op(c.get(), buf, sizeof buf);
  o.code = kvdbx_client_last_code(c.get());
  // The texts are copied into the outcome, since the client is freed when this function returns.
  o.message = kvdbx_client_last_error(c.get());
  o.summary = kvdbx_client_last_error_summary(c.get());
  o.buffer = buf;
  for (const kvdbx_test::Request &r : rec.requests()) o.urls.push_back(r.url);
  return o;
}

class OpsAdapters : public LibraryTest {};

TEST_F(OpsAdapters, EachFaceGivesItsOperationsOutcome) {
  // The long-poll by the operation or its face; the buffer shows the outputs.
  auto longpoll_by = [](bool face, int timeout, const char *cursor) {
    // Captures by value, because the returned function is stored in a row and runs after
    // longpoll_by has returned. The cursor is copied as a pointer, so it has to be a string
    // literal or live as long.
    return [=](kvdbx_client *c, char *buf, uint64_t) {
      // Starting from 7 makes an output that was not written visible. The failing rows expect "0
      // 0", so both outputs must be zeroed even when the arguments are refused before a request.
      int changes = 7, backoff = 7;
      int rc = face ? kvdbx_client_longpoll(c, cursor, timeout, &changes, &backoff)
                    : kvdbx_op_longpoll(c, cursor, timeout, &changes, &backoff);
      // The 64 is the size of the buffer in run().
      std::snprintf(buf, 64, "%d %d", changes, backoff);
      return rc;
    };
  };
  auto longpoll = [&](int timeout, const char *cursor) {
    return longpoll_by(false, timeout, cursor);
  };
  auto longpoll_face = [&](int timeout, const char *cursor) {
    return longpoll_by(true, timeout, cursor);
  };
  auto account = [](kvdbx_client *c, char *buf, uint64_t size) {
    return kvdbx_op_account(c, buf, size, nullptr, 0);
  };
  auto account_face = [](kvdbx_client *c, char *buf, uint64_t size) {
    return kvdbx_client_account(c, buf, size, nullptr, 0);
  };
  auto small_account = [](kvdbx_client *c, char *buf, uint64_t) {
    // Four bytes have room for three characters and the NUL, while "Ann Lee" needs eight. The row
    // expects an empty buffer, not the cut name "Ann".
    return kvdbx_op_account(c, buf, 4, nullptr, 0);
  };
  auto small_account_face = [](kvdbx_client *c, char *buf, uint64_t) {
    return kvdbx_client_account(c, buf, 4, nullptr, 0);
  };
  auto exchange = [](const char *code) {
    // The code is captured as a pointer, which holds because the rows pass string literals.
    return [=](kvdbx_client *c, char *, uint64_t) {
      return kvdbx_op_login_exchange(c, "key", code, kVerifier, nullptr);
    };
  };
  auto exchange_face = [](const char *code) {
    return [=](kvdbx_client *c, char *, uint64_t) {
      return kvdbx_client_auth_exchange(c, "key", code, kVerifier, nullptr);
    };
  };
  // Each row lists the operation before its face; swapping them would make the -1 and the negated
  // code fail their checks. Rows with 0 requests show that the call was refused, or answered, from
  // what the client already has.
  const Row rows[] = {
      {"long-poll: changes", {http(200, R"({"changes":true,"backoff":9})")}, longpoll(30, "c"),
       longpoll_face(30, "c"), 0, "ok", 1, "1 9"},
      {"long-poll: no cursor", {}, longpoll(30, ""), longpoll_face(30, ""), -KVDBX_INVALID_ARG,
       "no cursor", 0, "0 0"},
      {"long-poll: time-out too long", {}, longpoll(481, "c"), longpoll_face(481, "c"),
       -KVDBX_INVALID_ARG, "longpoll timeout must be 30 to 480 seconds", 0, "0 0"},
      {"long-poll: reset cursor", {http(409, kReset)}, longpoll(30, "c"), longpoll_face(30, "c"),
       -KVDBX_BAD_REQUEST, "cursor reset: list the folder afresh", 1, "0 0"},
      {"long-poll: reply without changes", {http(200, "{}")}, longpoll(30, "c"),
       longpoll_face(30, "c"), -KVDBX_PROTOCOL, "longpoll result missing changes", 1, "0 0"},
      {"changes: reset cursor", {http(409, kReset)},
       [](kvdbx_client *c, char *, uint64_t) { return kvdbx_op_list_changes(c, "c"); },
       [](kvdbx_client *c, char *, uint64_t) { return kvdbx_client_list_changes(c, "c"); },
       -KVDBX_BAD_REQUEST, "cursor reset: list the folder afresh", 1},
      {"listing: unknown flag", {},
       [](kvdbx_client *c, char *, uint64_t) { return kvdbx_op_list_with(c, "/d", 0x100); },
       [](kvdbx_client *c, char *, uint64_t) { return kvdbx_client_list_with(c, "/d", 0x100); },
       -KVDBX_INVALID_ARG, "unknown listing flags", 0},
      {"latest cursor: a listing's flag clears the buffer", {},
       [](kvdbx_client *c, char *buf, uint64_t size) {
         // A flag that is known to listings but not accepted here, so the call fails before
         // sending and must still clear the buffer.
         return kvdbx_op_latest_cursor_with(c, "/d", KVDBX_LIST_PAGES, buf, size);
       },
       [](kvdbx_client *c, char *buf, uint64_t size) {
         return kvdbx_client_latest_cursor(c, "/d", KVDBX_LIST_PAGES, buf, size);
       },
       -KVDBX_INVALID_ARG, "unknown listing flags", 0, ""},
      {"account", {http(200, kAccount)}, account, account_face, 0, "", 1, "Ann Lee"},
      {"account: name too long for the buffer", {http(200, kAccount)}, small_account,
       small_account_face, -KVDBX_INVALID_ARG,
       "buffer too small for the account's name or e-mail", 1, ""},
      {"account: not an object", {http(200, "[]")}, account, account_face, -KVDBX_PROTOCOL,
       "account reply not an object", 1, ""},
      {"revoke", {http(200, "null")},
       [](kvdbx_client *c, char *, uint64_t) { return kvdbx_op_revoke(c); },
       [](kvdbx_client *c, char *, uint64_t) { return kvdbx_client_revoke(c); }, 0, "", 1},
      {"revoke: no token", {},
       [](kvdbx_client *c, char *, uint64_t) { return kvdbx_op_revoke(c); },
       [](kvdbx_client *c, char *, uint64_t) { return kvdbx_client_revoke(c); }, -KVDBX_AUTH,
       "no access_token", 0, nullptr, false},
      {"credentials", {},
       [](kvdbx_client *c, char *buf, uint64_t size) { return kvdbx_op_credentials(c, buf, size); },
       [](kvdbx_client *c, char *buf, uint64_t size) {
         // With the token "tok" the document has 22 characters, 23 bytes with its NUL. That is the
         // need which the next row's message names when the buffer has only 8.
         return kvdbx_client_credentials(c, buf, size);
       },
       0, "", 0, R"({"access_token":"tok"})"},
      {"credentials: buffer too small", {},
       [](kvdbx_client *c, char *buf, uint64_t) { return kvdbx_op_credentials(c, buf, 8); },
       [](kvdbx_client *c, char *buf, uint64_t) { return kvdbx_client_credentials(c, buf, 8); },
       -KVDBX_INVALID_ARG, "buffer too small: the credentials need 23 bytes", 0, ""},
      {"login exchange", {http(200, kGranted)}, exchange("the-code"), exchange_face("the-code"),
       0, "", 1},
      {"login exchange: no code", {}, exchange(""), exchange_face(""), -KVDBX_INVALID_ARG,
       "no code", 0},
      {"login exchange: refused", {http(400, R"({"error":"invalid_grant"})")},
       exchange("the-code"), exchange_face("the-code"), -KVDBX_AUTH_EXPIRED,
       "login invalid_grant: the code was refused, log in again", 1},
      {"authorize URL: empty redirect URI", {},
       [](kvdbx_client *c, char *buf, uint64_t size) {
         return kvdbx_op_auth_url(c, "key", kVerifier, "", buf, size);
       },
       [](kvdbx_client *c, char *buf, uint64_t size) {
         return kvdbx_client_auth_url(c, "key", kVerifier, "", buf, size);
       },
       -KVDBX_INVALID_ARG, "empty redirect_uri", 0, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome op = run(row, false);
    const Outcome face = run(row, true);
    // The operation reports a failure only as -1; which failure it was stands in the client's last
    // code, checked below. For a row wanting -KVDBX_INVALID_ARG the operation gives -1 and records
    // KVDBX_INVALID_ARG, and the face returns the negated code directly.
    EXPECT_EQ(row.want == 0 ? 0 : -1, op.rc);
    EXPECT_EQ(row.want, face.rc);
    if (row.want != 0) {
      EXPECT_EQ(-row.want, op.code);
      EXPECT_EQ(row.message, op.message);
    } else if (*row.message) {
      EXPECT_EQ(row.message, op.message);
    }
    // From here the face is held against the operation, not against the row, so the code and the
    // summary must agree even where the row states no value for them.
    EXPECT_EQ(op.code, face.code);
    EXPECT_EQ(op.message, face.message);
    EXPECT_EQ(op.summary, face.summary);
    // Counting the operation's requests is enough, as the next check requires the face to have
    // sent to the same URLs in the same order.
    EXPECT_EQ(row.requests, op.urls.size());
    EXPECT_EQ(op.urls, face.urls);
    // Both buffers are checked against the row, since the face must pass the outputs through, and
    // clear them, just as the operation does.
    if (row.buffer) {
      EXPECT_EQ(row.buffer, op.buffer);
      EXPECT_EQ(row.buffer, face.buffer);
    }
  }
}

// The setters' rule: a client left with neither token forgets the credentials it remembers, so
// that no message is kept from naming them any more, and they are released.
TEST_F(OpsAdapters, ClearingBothTokensForgetsTheFormerOnes) {
  Client c(kvdbx_client_new());
  kvdbx_op_set_token(c.get(), "first-access-token-0123456789");
  kvdbx_op_set_refresh(c.get(), "first-refresh-token-0123456789", "key");
  // Replacing an access token moves the old one to the remembered credentials, which makes one.
  kvdbx_op_set_token(c.get(), "second-access-token-0123456789");
  EXPECT_EQ(1, c->former_count);
  // Clearing the access token remembers the second one as well, giving two. The refresh token is
  // still set, so nothing is forgotten yet.
  kvdbx_op_set_token(c.get(), nullptr);
  EXPECT_EQ(2, c->former_count);
  // Now neither token is left, and the count falls to 0 instead of rising by the refresh token
  // just cleared.
  kvdbx_op_set_refresh(c.get(), nullptr, nullptr);
  EXPECT_EQ(0, c->former_count);
  EXPECT_EQ(nullptr, c->access_token);
  EXPECT_EQ(nullptr, c->refresh_token);
  // The app key was set together with the refresh token and goes with it.
  EXPECT_EQ(nullptr, c->app_key);
}

}  // namespace
