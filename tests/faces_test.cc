// The cases that every face shares, run over one table of (face, operation) rows: the flat API's
// list, list_next, stat and locator, the backend table's list, stat and locator, and the handler
// table's validate, list and stream_url. No transport installed; no access token; a failing page
// or request, which leaves the listing as it was.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_internal.h"
#include "kvrch.h"
#include "library_test.h"
#include "marked.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;

constexpr char kSettings[] = R"({"access_token":"tok"})";
constexpr char kLink[] = "https://dl.example.com/t/a";
constexpr char kNoTransport[] = "no kelvaron_io installed";

std::string error_reply(const std::string &message) {
  return "{\"error\":\"" + message + "\"}";
}

// The items document's member for the entry that file_meta(name, size) describes.
std::string file_item(const std::string &name, int64_t size) {
  return R"({"name":")" + name + R"(","path":"/f/)" + name + R"(","folder":false,"size":)" +
         std::to_string(size) + "}";
}

// ---- What a face writes -----------------------------------------------------------------------

// What a host sees of one call: the face's result, and its outputs as a text (the handler's
// reply, a link buffer, or whether records and outputs were written).
struct Outcome {
  int result;
  std::string out;
};

// What a row's operation gets from the case: the transport and settings for a handler operation
// (the flat and backend operations use the installed transport and the token set before).
struct Call {
  const kelvaron_io *io;
  const char *settings;
};

struct FlatStatOut {
  int64_t size;
  int is_folder;
  char id[64];
  char path_display[64];
};

constexpr const char *kStaleCursor = "stale-cursor";

Outcome backend_list(const Call &) {
  Marked<kvdbx_backend_entry[4]> records;
  kvdbx_backend_list_req req{};
  req.entry_array = records.value;
  req.capacity = 4;
  req.count_out = 99;
  req.has_more_out = 7;
  req.next_cursor_out = kStaleCursor;
  int32_t status = kvdbx_backend()->list(nullptr, "/f", &req);
  bool untouched = records.untouched() && req.count_out == 99 && req.has_more_out == 7 &&
                   req.next_cursor_out == kStaleCursor;
  return {status, untouched ? "untouched" : "count " + std::to_string(req.count_out)};
}

template <typename Link>
Outcome link_into_buffer(Link link) {
  Marked<char[64]> buf;
  int rc = link(buf.value, sizeof buf.value);
  return {rc, buf.text()};
}

template <typename Operation>
Outcome handler_reply(Operation op) {
  Marked<char[1024]> out;
  int32_t rc = op(out.value, static_cast<int32_t>(sizeof out.value));
  return {rc, out.text()};
}

// ---- The rows ---------------------------------------------------------------------------------

// A face's result for each recorded code, KVDBX_OK (0) to KVDBX_BAD_CONFIG (12): the flat API's
// negated code, the backend's status (its stat reports a failed authentication as a plain
// failure; its list and locator share one column), the handler's result.
using Results = std::array<int, KVDBX_BAD_CONFIG + 1>;
//                                 0   1   2   3   4   5   6   7   8   9   10   11   12
constexpr Results kFlat         = {0, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12};
constexpr Results kBackendLists = {0,  4,  4,  3,  5,  5,  5,  5,  5,  5,   5,   5,   5};
constexpr Results kBackendStat  = {0,  5,  5,  3,  5,  5,  5,  6,  5,  5,   5,   5,   5};
constexpr Results kHandler      = {0, -1, -1, -2, -3, -4, -5, -6, -5, -5,  -5,  -8,  -8};

// What an operation does instead of sending when there is no access token.
struct Refusal {
  int code;
  const char *message;
  const char *out;
};
constexpr Refusal kFlatListRefusal = {KVDBX_AUTH, "no access_token", ""};
// The handler's operations load their settings with the token required.
constexpr Refusal kHandlerRefusal = {KVDBX_BAD_CONFIG, "access_token required",
                                     R"({"error":"bad config"})"};

enum class Role {
  kLookup,     // stat, link, account check: never touches the listing
  kFirstPage,  // lists a folder's first page
  kNextPage,   // continues the listing in the shared state
  kAllPages,   // lists a folder's first page and every further one
};

struct Row {
  const char *name;
  Role role;
  Outcome (*run)(const Call &);
  const Results *results;
  const char *endpoint;       // where its request goes
  const char *body;           // what it sends there (on the listing of Faces::start())
  std::string reply;          // a reply with which it succeeds
  std::string done_out;       // its outputs after that success
  const char *failed_out;     // its outputs after a failure; null: the recorded message's reply
  const Refusal *no_token;    // null: it sends with an empty token
  bool lowers_cancel;         // a new listing lowers the cancel flag before its request
};

const std::string kOnePage = page(file_meta("x", 9), nullptr, false);
constexpr char kPathBody[] = R"({"path":"/f/a"})";

const std::vector<Row> kRows = {
    {"flat list", Role::kFirstPage,
     [](const Call &) { return Outcome{kvdbx_list("/f"), ""}; }, &kFlat,
     "/2/files/list_folder", R"({"path":"/f","limit":2000})", kOnePage, "", "", &kFlatListRefusal,
     true},
    {"flat list_next", Role::kNextPage,
     [](const Call &) { return Outcome{kvdbx_list_next(), ""}; }, &kFlat,
     "/2/files/list_folder/continue", R"({"cursor":"c2"})", kOnePage, "", "", nullptr, false},
    {"flat stat", Role::kLookup,
     [](const Call &) {
       Marked<FlatStatOut> o;
       FlatStatOut &v = o.value;
       int rc = kvdbx_stat("/f/a", &v.size, &v.is_folder, v.id, sizeof v.id, v.path_display,
                           sizeof v.path_display);
       return Outcome{rc, o.state()};
     },
     &kFlat, "/2/files/get_metadata", kPathBody, kServiceFileMetadata, "written",
     "untouched", nullptr, false},
    {"flat locator", Role::kLookup,
     [](const Call &) {
       return link_into_buffer(
           [](char *buf, uint64_t n) { return kvdbx_locator("/f/a", buf, n); });
     },
     &kFlat, "/2/files/get_temporary_link", kPathBody, link_reply(kLink), kLink, "",
     nullptr, false},
    {"backend list", Role::kFirstPage, backend_list, &kBackendLists,
     "/2/files/list_folder", R"({"path":"/f","limit":4})", kOnePage, "count 1", "untouched",
     nullptr, false},
    {"backend stat", Role::kLookup,
     [](const Call &) {
       Marked<kvdbx_backend_entry> rec;
       int32_t status = kvdbx_backend()->stat(nullptr, "/f/a", &rec.value);
       return Outcome{status, rec.state()};
     },
     &kBackendStat, "/2/files/get_metadata", kPathBody, kServiceFileMetadata, "written",
     "untouched", nullptr, false},
    {"backend locator", Role::kLookup,
     [](const Call &) {
       return link_into_buffer([](char *buf, uint64_t n) {
         return kvdbx_backend()->locator(nullptr, "/f/a", buf, n);
       });
     },
     &kBackendLists, "/2/files/get_temporary_link", kPathBody, link_reply(kLink),
     kLink, "", nullptr, false},
    {"handler validate", Role::kLookup,
     [](const Call &c) {
       return handler_reply([&c](char *out, int32_t n) {
         return kvrch_get()->validate(c.io, c.settings, out, n);
       });
     },
     &kHandler, "/2/users/get_current_account", "null", "{}", "{}",
     R"({"error":"auth failed"})", &kHandlerRefusal, false},
    {"handler list", Role::kAllPages,
     [](const Call &c) {
       return handler_reply([&c](char *out, int32_t n) {
         return kvrch_get()->list(c.io, c.settings, "/f", out, n);
       });
     },
     &kHandler, "/2/files/list_folder", R"({"path":"/f","limit":2000})", kOnePage,
     "{\"items\":[" + file_item("x", 9) + "]}", nullptr, &kHandlerRefusal, true},
    {"handler stream_url", Role::kLookup,
     [](const Call &c) {
       return handler_reply([&c](char *out, int32_t n) {
         return kvrch_get()->stream_url(c.io, c.settings, R"({"path":"/f/a"})", out, n);
       });
     },
     &kHandler, "/2/files/get_temporary_link", kPathBody, link_reply(kLink),
     std::string(R"({"url":")") + kLink + "\"}", nullptr, &kHandlerRefusal, false},
};

bool any_of_roles(const Row &row, std::initializer_list<Role> roles) {
  for (Role r : roles)
    if (row.role == r) return true;
  return false;
}

// ---- Failures ---------------------------------------------------------------------------------

struct Failure {
  const char *what;
  Reply reply;
  int code;
  const char *message;
};

const Failure kNotFound = {
    "409 not found",
    http(409, R"({"error_summary":"path/not_found/..","error":{".tag":"path",)"
              R"("path":{".tag":"not_found"}}})"),
    KVDBX_NOT_FOUND, "path not found"};
const Failure kServerError = {"500", http(500, "oops"), KVDBX_TRANSPORT, "HTTP 500"};
const Failure kRateLimited = {"429", http(429, ""), KVDBX_RATE_LIMITED,
                              "rate limited; retry after 60s"};
const Failure kNoExchange = {"no exchange", broken("connection reset"), KVDBX_TRANSPORT,
                             "connection reset"};

// Requests that fail before any reply reaches a decoder.
const Failure kRequestFailures[] = {kNotFound, kServerError, kRateLimited, kNoExchange};

// Pages that fail: their request, or the decoding of their reply.
const Failure kPageFailures[] = {
    kServerError,
    kNotFound,
    {"409 reset", http(409, R"({"error_summary":"reset/..","error":{".tag":"reset"}})"),
     KVDBX_BAD_REQUEST, "conflict"},
    kRateLimited,
    {"401", http(401, R"({"error_summary":"invalid_access_token/"})"), KVDBX_AUTH,
     "invalid_access_token / unauthorized"},
    kNoExchange,
    {"not json", ok("not json"), KVDBX_PROTOCOL, "list result not an object"},
    {"array", ok("[]"), KVDBX_PROTOCOL, "list result not an object"},
    {"no entries", ok("{}"), KVDBX_PROTOCOL, "list result missing entries[]"},
    {"entries not an array", ok(R"({"entries":{"name":"x"},"cursor":"bad","has_more":false})"),
     KVDBX_PROTOCOL, "list result missing entries[]"},
    {"has_more a string",
     ok("{\"entries\":[" + file_meta("z", 1) + R"(],"cursor":"c9","has_more":"true"})"),
     KVDBX_PROTOCOL, "list result has_more not a boolean"},
    {"has_more a number", ok(R"({"entries":[],"cursor":"c9","has_more":1})"), KVDBX_PROTOCOL,
     "list result has_more not a boolean"},
    {"invalid text", ok(R"({"entries":[{"name":"a\ud800"}],"has_more":false})"), KVDBX_PROTOCOL,
     "list result holds invalid text"},
};

// ---- The listing ------------------------------------------------------------------------------

const std::string kFirstPage = page(file_meta("a", 1) + "," + file_meta("b", 2), "c1", true);
const std::string kSecondPage = page(file_meta("c", 3), "c2", true);

// The listing in the shared state as the faces see it.
struct Listing {
  std::vector<std::string> entries;  // name, locator and size of each entry
  std::string items;
  std::string cursor;
  int has_more;
  std::string backend_cursor;
};

std::string text_or_null(const char *text) { return text ? text : "<null>"; }

const Listing kAfterFirstPage = {
    {"a /f/a 1", "b /f/b 2"},
    "{\"items\":[" + file_item("a", 1) + "," + file_item("b", 2) + "]}",
    "c1",
    1,
    "<null>",
};
const Listing kAfterTwoPages = {
    {"a /f/a 1", "b /f/b 2", "c /f/c 3"},
    "{\"items\":[" + file_item("a", 1) + "," + file_item("b", 2) + "," + file_item("c", 3) + "]}",
    "c2",
    1,
    "c1",
};

void expect_listing(const Listing &want) {
  std::vector<std::string> entries;
  for (int32_t i = 0; i < g_state.entry_count; i++) {
    const kvdbx_entry &e = g_state.entries[i];
    entries.push_back(text_or_null(e.name) + " " + text_or_null(e.locator) + " " +
                      std::to_string(e.size));
  }
  EXPECT_EQ(want.entries, entries);
  EXPECT_EQ(static_cast<int>(want.entries.size()), kvdbx_count());
  EXPECT_EQ(want.items, kvdbx_result_json());
  EXPECT_EQ(want.cursor, kvdbx_client_cursor(kvdbx_default_client()));
  EXPECT_EQ(want.has_more, kvdbx_has_more());
  // The entries' locators and the backend's own cursor have no accessor.
  EXPECT_EQ(want.backend_cursor, text_or_null(g_state.backend->cursor));
}

void expect_recorded(int code, const char *message) {
  EXPECT_EQ(code, kvdbx_last_code());
  EXPECT_STREQ(message, kvdbx_last_error());
}

class Faces : public LibraryTest {
 protected:
  // A fresh library with a transport and a token.
  void fresh() {
    reset_library_state();
    rt = RecordingTransport();
    rt.install();
    io = rt.io();
    kvdbx_set_token("tok");
  }

  // A fresh library with a transport, a token and a listing of two pages made through two
  // faces: the backend table lists the first page and hands out its cursor, the flat API
  // continues with the second.
  void start() {
    fresh();
    rt.push(ok(kFirstPage));
    rt.push(ok(kSecondPage));
    std::vector<kvdbx_backend_entry> records(4);
    kvdbx_backend_list_req req{};
    req.entry_array = records.data();
    req.capacity = records.size();
    ASSERT_EQ(KVDBX_BE_OK, kvdbx_backend()->list(nullptr, "/f", &req));
    ASSERT_EQ(1, kvdbx_list_next());
    expect_listing(kAfterTwoPages);
    handed_out = g_state.backend->cursor;
    ASSERT_EQ(2u, rt.count());
  }

  // The listing of start() is still there, the backend's handed-out cursor the same text.
  void expect_listing_kept() {
    expect_listing(kAfterTwoPages);
    EXPECT_EQ(handed_out, g_state.backend->cursor);
  }

  // The row's result, record and outputs for a failure with `code` and `message`.
  static void expect_failure(const Row &row, const Outcome &got, int code, const char *message) {
    EXPECT_EQ((*row.results)[code], got.result);
    expect_recorded(code, message);
    EXPECT_EQ(row.failed_out ? std::string(row.failed_out) : error_reply(message), got.out);
  }

  // The last request is the row's, sent with `token`.
  void expect_sent(const Row &row, const std::string &token) {
    EXPECT_EQ(api_url(row.endpoint, token), rt.last().url);
    EXPECT_EQ(row.body, rt.last().body);
  }

  // Runs the row once on the listing of start(), its request answered with `reply`; with
  // `cancel`, the cancel flag raised before.
  Outcome run_on_listing(const Row &row, const Reply &reply, bool cancel = false) {
    start();
    if (HasFatalFailure()) return {};
    if (cancel) kvdbx_cancel();
    rt.push(reply);
    Outcome got = row.run({&io, kSettings});
    EXPECT_EQ(3u, rt.count());
    expect_sent(row, "tok");
    return got;
  }

  RecordingTransport rt;
  kelvaron_io io{};
  const char *handed_out = nullptr;
};

// ---- No transport -----------------------------------------------------------------------------

// Nothing is sent; every face records a bad configuration and gives its own result for it (the
// handler's validate its "auth failed" reply); the listing stays as it was.
TEST_F(Faces, NoTransportIsABadConfiguration) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(0, kvdbx_set_io(nullptr));
    Outcome got = row.run({nullptr, kSettings});
    expect_failure(row, got, KVDBX_BAD_CONFIG, kNoTransport);
    EXPECT_EQ(2u, rt.count());
    expect_listing_kept();
    EXPECT_EQ(0, rt.outstanding());
  }
}

// ---- No credentials ---------------------------------------------------------------------------

// Without an access token the flat listing and every handler operation refuse, sending nothing
// and changing nothing, not even the cancel flag; the other operations send with an empty one.
TEST_F(Faces, NoAccessToken) {
  for (const Row &row : kRows) {
    for (const char *token : {static_cast<const char *>(nullptr), ""}) {
      SCOPED_TRACE(std::string(row.name) + (token ? ", empty token" : ", no token"));
      start();
      ASSERT_FALSE(HasFatalFailure());
      kvdbx_set_token(token);
      const char *settings = token ? R"({"access_token":""})" : "{}";
      if (row.no_token) {
        kvdbx_cancel();
        kvdbx_set_refresh("refresh", "key");
        Outcome got = row.run({&io, settings});
        EXPECT_EQ((*row.results)[row.no_token->code], got.result);
        expect_recorded(row.no_token->code, row.no_token->message);
        EXPECT_EQ(row.no_token->out, got.out);
        EXPECT_EQ(2u, rt.count());
        expect_listing_kept();
        // The cancel flag is still raised.
        EXPECT_EQ(-KVDBX_CANCELLED, kvdbx_list_next());
        EXPECT_EQ(2u, rt.count());
        continue;
      }
      // A rejection of the empty token is the face's authentication failure.
      rt.push(http(401, "{}"));
      Outcome got = row.run({&io, settings});
      expect_failure(row, got, KVDBX_AUTH, "invalid_access_token / unauthorized");
      ASSERT_EQ(3u, rt.count());
      expect_sent(row, "");
      rt.push(ok(row.reply));
      got = row.run({&io, settings});
      EXPECT_EQ(0, got.result);
      EXPECT_EQ(row.done_out, got.out);
      ASSERT_EQ(4u, rt.count());
      expect_sent(row, "");
      EXPECT_EQ(0, rt.outstanding());
    }
  }
}

// ---- A failing page or request leaves the listing as it was -----------------------------------

// Stat, links and the account check leave the listing alone, whether they succeed or fail.
TEST_F(Faces, LookupsLeaveTheListingAlone) {
  for (const Row &row : kRows) {
    if (row.role != Role::kLookup) continue;
    SCOPED_TRACE(row.name);
    {
      SCOPED_TRACE("success");
      Outcome got = run_on_listing(row, ok(row.reply));
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(0, got.result);
      EXPECT_EQ(row.done_out, got.out);
      expect_listing_kept();
    }
    for (const Failure &f : kRequestFailures) {
      SCOPED_TRACE(f.what);
      Outcome got = run_on_listing(row, f.reply);
      ASSERT_FALSE(HasFatalFailure());
      expect_failure(row, got, f.code, f.message);
      expect_listing_kept();
      EXPECT_EQ(0, rt.outstanding());
    }
  }
}

// A first page whose request fails leaves the previous listing; one that succeeds replaces it.
TEST_F(Faces, FailedFirstPageRequestKeepsThePreviousListing) {
  for (const Row &row : kRows) {
    if (!any_of_roles(row, {Role::kFirstPage, Role::kAllPages})) continue;
    SCOPED_TRACE(row.name);
    for (const Failure &f : kRequestFailures) {
      SCOPED_TRACE(f.what);
      Outcome got = run_on_listing(row, f.reply, true);
      ASSERT_FALSE(HasFatalFailure());
      expect_failure(row, got, f.code, f.message);
      expect_listing_kept();
      // A new listing lowers the flag before its request goes out.
      if (row.lowers_cancel) {
        EXPECT_EQ(0, g_state.cancel_requested.load());
      }
      EXPECT_EQ(0, rt.outstanding());
    }
    Outcome got = run_on_listing(row, ok(row.reply));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(0, got.result);
    EXPECT_EQ(row.done_out, got.out);
    ASSERT_EQ(1, kvdbx_count());
    EXPECT_STREQ("x", kvdbx_name(0));
    EXPECT_EQ("{\"items\":[" + file_item("x", 9) + "]}", kvdbx_result_json());
    // The last page leaves nothing to continue.
    EXPECT_EQ(0, kvdbx_has_more());
    EXPECT_EQ(0, kvdbx_list_next());
    EXPECT_EQ(3u, rt.count());
  }
}

// A continuation that fails, in its request or in its reply, keeps the earlier pages, their
// cursor and the has-more state, whether the items document was read before or not; the listing
// then goes on from the same cursor.
TEST_F(Faces, FailingContinuationKeepsTheEarlierPages) {
  for (const Row &row : kRows) {
    if (!any_of_roles(row, {Role::kNextPage, Role::kAllPages})) continue;
    for (const Failure &f : kPageFailures) {
      for (bool read_before : {false, true}) {
        // The handler's list reads nothing between its pages.
        if (read_before && row.role != Role::kNextPage) continue;
        SCOPED_TRACE(std::string(row.name) + ", " + f.what +
                     (read_before ? " (document read before)" : ""));
        fresh();
        rt.push(ok(kFirstPage));
        if (row.role == Role::kNextPage) {
          ASSERT_EQ(0, kvdbx_list("/f"));
          if (read_before) {
            ASSERT_EQ(kAfterFirstPage.items, kvdbx_result_json());
          }
        }
        rt.push(f.reply);
        Outcome got = row.run({&io, kSettings});
        expect_failure(row, got, f.code, f.message);
        ASSERT_EQ(2u, rt.count());
        EXPECT_EQ(R"({"cursor":"c1"})", rt.last().body);
        expect_listing(kAfterFirstPage);

        rt.push(ok(kSecondPage));
        EXPECT_EQ(1, kvdbx_list_next());
        ASSERT_EQ(3u, rt.count());
        EXPECT_EQ(R"({"cursor":"c1"})", rt.last().body);
        Listing two = kAfterTwoPages;
        two.backend_cursor = "<null>";
        expect_listing(two);
        EXPECT_EQ(0, rt.outstanding());
      }
    }
  }
}

}  // namespace
