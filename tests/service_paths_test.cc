// Paths that hosts and services really take, driven through each face as its host would: a
// service that stops advancing or pages without a cursor, texts holding a NUL, a transport
// replaced during its own exchange, and a listing cancelled from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_internal.h"
#include "kvrch.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;

constexpr char kSettings[] = R"({"access_token":"tok"})";
// Enough pages for any face to give up on a service that never ends.
constexpr int kMaxPages = 8;

// The outcome of listing one folder to its end through a face, as its host sees it.
struct Outcome {
  bool failed;          // the face reported a failure
  int code;             // kvdbx_last_code() afterwards
  size_t pages;         // requests sent
  std::string message;  // kvdbx_last_error() afterwards
};

using ListFace = Outcome (*)(RecordingTransport &rt);

Outcome flat_face(RecordingTransport &rt) {
  kvdbx_set_token("tok");
  int rc = kvdbx_list("/f");
  for (int i = 0; rc == 0 && i < kMaxPages; i++) {
    int next = kvdbx_list_next();
    if (next <= 0) rc = next < 0 ? next : 1;
  }
  return {rc < 0, kvdbx_last_code(), rt.count(), kvdbx_last_error()};
}

// A client of its own, listing every page at once.
Outcome client_face(RecordingTransport &rt) {
  kvdbx_client *c = kvdbx_client_new();
  kelvaron_io io = rt.io();
  kvdbx_client_set_io(c, &io);
  kvdbx_client_set_token(c, "tok");
  int rc = kvdbx_client_list_all(c, "/f");
  Outcome got{rc != 0, kvdbx_client_last_code(c), rt.count(), kvdbx_client_last_error(c)};
  kvdbx_client_free(c);
  return got;
}

Outcome handler_face(RecordingTransport &rt) {
  kelvaron_io io = rt.io();
  std::string out(1 << 16, '#');
  int32_t rc = kvrch_get()->list(&io, kSettings, "/f", out.data(),
                                 static_cast<int32_t>(out.size()));
  return {rc != KVRCH_OK, kvdbx_last_code(), rt.count(), kvdbx_last_error()};
}

Outcome backend_face(RecordingTransport &rt) {
  kvdbx_set_token("tok");
  std::vector<kvdbx_backend_entry> records(16);
  kvdbx_backend_list_req req{};
  req.entry_array = records.data();
  req.capacity = records.size();
  for (int i = 0; i < kMaxPages; i++) {
    int32_t st = kvdbx_backend()->list(nullptr, "/f", &req);
    if (st != KVDBX_BE_OK) return {true, kvdbx_last_code(), rt.count(), kvdbx_last_error()};
    // A host that pages on whatever cursor it is given: "has more" with no cursor would make
    // it start over.
    if (!req.has_more_out) break;
    req.cursor_in = req.next_cursor_out;
  }
  return {false, kvdbx_last_code(), rt.count(), kvdbx_last_error()};
}

// The backend with records for two entries at a time: the rest of each page comes first.
Outcome small_backend_face(RecordingTransport &rt) {
  kvdbx_set_token("tok");
  std::vector<kvdbx_backend_entry> records(2);
  kvdbx_backend_list_req req{};
  req.entry_array = records.data();
  req.capacity = records.size();
  for (int i = 0; i < 4 * kMaxPages; i++) {
    int32_t st = kvdbx_backend()->list(nullptr, "/f", &req);
    if (st != KVDBX_BE_OK) return {true, kvdbx_last_code(), rt.count(), kvdbx_last_error()};
    if (!req.has_more_out) break;
    req.cursor_in = req.next_cursor_out;
  }
  return {false, kvdbx_last_code(), rt.count(), kvdbx_last_error()};
}

struct Face {
  const char *name;
  ListFace list;
};

constexpr Face kFaces[] = {{"flat", flat_face},
                           {"client", client_face},
                           {"handler", handler_face},
                           {"backend", backend_face},
                           {"backend, two records", small_backend_face}};

using ServicePaths = LibraryTest;

// A page that says more follow must name a cursor that moves on to a page this listing has not
// been given. A service that answers with the cursor it was sent, with one of an earlier page
// (cursors that go round), with none, or with a "has_more" that is not a boolean, is a protocol
// error on every face, with no request past the page where it went wrong.
TEST_F(ServicePaths, ServiceThatStopsAdvancingIsAProtocolError) {
  const std::string entry = file_meta("a", 1);
  struct Case {
    const char *what;
    std::vector<std::string> pages;
    const char *message;
  };
  const std::string three = file_meta("a", 1) + "," + file_meta("b", 2) + "," + file_meta("c", 3);
  const char *kNoCursor = "list result has_more without a cursor";
  const char *kRepeats = "list cursor repeats an earlier page's";
  const char *kNotBoolean = "list result has_more not a boolean";
  const Case cases[] = {
      {"same cursor again",
       {page(entry, "c1", true), page(file_meta("b", 2), "c1", true)},
       "list cursor did not advance"},
      {"first page, no cursor", {page(entry, nullptr, true)}, kNoCursor},
      {"first page, empty cursor", {page(entry, "", true)}, kNoCursor},
      {"first page, null cursor", {R"({"entries":[],"cursor":null,"has_more":true})"}, kNoCursor},
      {"first page, numeric cursor", {R"({"entries":[],"cursor":5,"has_more":true})"}, kNoCursor},
      {"continuation, no cursor", {page(entry, "c1", true), page(entry, nullptr, true)},
       kNoCursor},
      {"continuation, empty cursor", {page(entry, "c1", true), page(entry, "", true)}, kNoCursor},
      // Cursors that go round: c1, c2, c1 and c1, c2, c3, c1; pages of three entries, so that
      // the backend with two records hands out the rest of each page in between.
      {"cycle of two",
       {page(three, "c1", true), page(three, "c2", true), page(three, "c1", true)},
       kRepeats},
      {"cycle of three",
       {page(three, "c1", true), page(three, "c2", true), page(three, "c3", true),
        page(three, "c1", true)},
       kRepeats},
      // A "has_more" that is not a boolean, on the first page or a later one.
      {"has_more a string", {R"({"entries":[],"cursor":"c1","has_more":"true"})"}, kNotBoolean},
      {"has_more a number",
       {page(entry, "c1", true), R"({"entries":[],"cursor":"c2","has_more":1})"}, kNotBoolean},
      {"has_more null", {R"({"entries":[],"cursor":"c1","has_more":null})"}, kNotBoolean},
      // A name that is not valid text fails its page, and says so.
      {"lone surrogate",
       {page(entry, "c1", true), R"({"entries":[{"name":"\ud800"}],"has_more":false})"},
       "list result holds invalid text"},
  };
  for (const Face &face : kFaces) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(face.name) + ": " + c.what);
      reset_library_state();
      RecordingTransport rt;
      rt.install();
      for (const std::string &p : c.pages) rt.push(ok(p));
      // Whatever the face asks next gets the last page again: a service that loops.
      rt.set_fallback(ok(c.pages.back()));
      Outcome got = face.list(rt);
      EXPECT_TRUE(got.failed);
      EXPECT_EQ(KVDBX_PROTOCOL, got.code);
      EXPECT_EQ(c.message, got.message);
      EXPECT_EQ(c.pages.size(), got.pages);
      EXPECT_EQ(0, rt.outstanding());
    }
  }
}

TEST_F(ServicePaths, LastPageMayRepeatItsCursor) {
  for (const Face &face : kFaces) {
    SCOPED_TRACE(face.name);
    reset_library_state();
    RecordingTransport rt;
    rt.install();
    rt.push(ok(page(file_meta("a", 1), "c1", true)));
    rt.push(ok(page(file_meta("b", 2), "c1", false)));
    Outcome got = face.list(rt);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(2u, got.pages);
  }
}

// A text member that holds a NUL would be taken cut short: another token, another item.
TEST_F(ServicePaths, TextsHoldingANulAreRefused) {
  RecordingTransport rt;
  rt.install();
  kelvaron_io io = rt.io();
  kvdbx_set_token("kept");
  for (const char *settings : {R"({"access_token":"a\u0000b"})",
                               R"({"access_token":"t","refresh_token":"r\u0000"})",
                               R"({"access_token":"t","Path":"/a\u0000/b"})"}) {
    SCOPED_TRACE(settings);
    EXPECT_EQ(-KVDBX_BAD_CONFIG, kvdbx_client_load_settings(kvdbx_default_client(), settings));
    EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
    EXPECT_STREQ("settings text holds a NUL", kvdbx_last_error());
    EXPECT_EQ("kept", credential_of(kvdbx_default_client(), "access_token"));
    EXPECT_EQ(KVDBX_BE_BAD_SETTINGS, kvdbx_backend()->open(nullptr, settings));
  }
  // A later member of the same name does not count, NUL or not.
  EXPECT_EQ(0, kvdbx_client_load_settings(kvdbx_default_client(),
                                          R"({"access_token":"t","access_token":"x\u0000"})"));
  EXPECT_EQ("t", credential_of(kvdbx_default_client(), "access_token"));

  char out[256];
  for (const char *request : {R"({"path":"a\u0000b"})", R"({"id":"id:x\u0000y"})",
                              R"({"path":5,"Path":"/a\u0000"})"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(KVRCH_E_BAD_INPUT, kvrch_get()->stream_url(&io, kSettings, request, out, 256));
    EXPECT_STREQ(R"({"error":"entry path holds a NUL"})", out);
    EXPECT_EQ(KVDBX_INVALID_ARG, kvdbx_last_code());
  }
  EXPECT_EQ(0u, rt.count());
}

TEST_F(ServicePaths, AccessTokenTooLongForTheRequestIsRefused) {
  const std::string fits(kMaxTokenLength, 't');
  kvdbx_client *d = kvdbx_default_client();
  EXPECT_EQ(0, kvdbx_client_load_settings(d, ("{\"access_token\":\"" + fits + "\"}").c_str()));
  EXPECT_EQ(-KVDBX_BAD_CONFIG,
            kvdbx_client_load_settings(d, ("{\"access_token\":\"" + fits + "t\"}").c_str()));
  EXPECT_STREQ("access_token too long", kvdbx_last_error());
  EXPECT_EQ(fits, credential_of(kvdbx_default_client(), "access_token"));
}

// The texts of an exchange go back to the transport that produced them, even when the host
// installs another one from inside the callback.
TEST_F(ServicePaths, TransportReplacedDuringItsExchangeGetsItsTextsBack) {
  static RecordingTransport first;
  static RecordingTransport second;
  first = RecordingTransport();
  second = RecordingTransport();
  first.install();
  first.on_post = [](RecordingTransport *) { second.install(); };
  first.push(ok(page(file_meta("a", 1), "c1", true)));
  second.push(ok(page(file_meta("b", 2), nullptr, false)));
  kvdbx_set_token("tok");
  ASSERT_EQ(0, kvdbx_list("/f"));
  EXPECT_EQ(0, kvdbx_list_next());
  EXPECT_EQ(1, first.handed_out());
  EXPECT_EQ(1, first.freed());
  EXPECT_EQ(1, second.handed_out());
  EXPECT_EQ(1, second.freed());
  EXPECT_EQ(2, kvdbx_count());
}

// kvdbx_cancel from another thread while a listing runs (a UI thread's "back"): the listing
// stops with "cancelled" before its next continuation.
TEST_F(ServicePaths, CancelFromAnotherThreadStopsBeforeTheNextPage) {
  static std::atomic<int> in_exchange;
  static std::atomic<int> cancelled;
  in_exchange = 0;
  cancelled = 0;
  RecordingTransport rt;
  rt.install();
  rt.on_post = [](RecordingTransport *) {
    in_exchange.store(1);
    while (!cancelled.load()) std::this_thread::yield();
  };
  rt.push(ok(page(file_meta("a", 1), "c1", true)));
  rt.set_fallback(ok(page(file_meta("b", 2), "c2", true)));
  std::thread ui([] {
    while (!in_exchange.load()) std::this_thread::yield();
    kvdbx_cancel();
    cancelled.store(1);
  });
  kelvaron_io io = rt.io();
  char out[256];
  int32_t rc = kvrch_get()->list(&io, kSettings, "/f", out, sizeof out);
  ui.join();
  EXPECT_EQ(KVRCH_E_FAILED, rc);
  EXPECT_STREQ(R"({"error":"cancelled"})", out);
  EXPECT_EQ(KVDBX_CANCELLED, kvdbx_last_code());
  EXPECT_EQ(1u, rt.count());
  EXPECT_EQ(1, kvdbx_count());
}

}  // namespace
