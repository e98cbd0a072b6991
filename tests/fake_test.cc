// The fixture transport: how documents are loaded, which fixture answers a request, and what
// the callbacks hand out. The callbacks are reached through the record that kvdbx_io_fake fills.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "library_test.h"

namespace {

// Compared with the texts the fake returns. Two tests below spell the same text out as a literal,
// so changing this constant alone does not follow a change of the message.
constexpr char kNoMatch[] = "fake: no fixture matched";

// Marks an out-variable that the callback did not write.
char g_unwritten_mark;
// The address of a static object, which no allocation can share, so "not written" stays distinct
// from both NULL and a returned text. NULL itself could not serve as the mark because a miss is
// expected to set the reply to NULL. The pointer is only compared, never freed.
char *const kUnwritten = &g_unwritten_mark;
// A fixture used with ask must not carry this status (23130), or a correct answer would be
// reported as "not written".
constexpr int64_t kUnwrittenStatus = 0x5A5A;

enum class Method { kGet, kPost };

// What one call of a callback gave.
struct Answer {
  // 0 when a fixture answered, -1 when none did.
  int rc = 0;
  int64_t status = 0;
  std::optional<std::string> reply;  // nullopt: the reply out-variable was left NULL
  std::optional<std::string> error;  // nullopt: no error text
};

// Expected answer of a request: a fixture's status and body, or no fixture at all.
struct Expected {
  // When false, expect_answer ignores the two members below and checks for the fixed shape of a
  // miss instead.
  bool answered;
  int64_t status;
  // Borrowed, so the text must outlive the check. It must not be null when answered is true, since
  // it is compared with a std::string.
  const char *body;
};
constexpr Expected kNone{false, 0, nullptr};

// Returning the record by value works because kvdbx_io_fake hands back the pointer it was given
// and sets ctx to NULL, so the copy does not refer to the local that goes away here.
kelvaron_io fake_io() {
  kelvaron_io io;
  return *kvdbx_io_fake(&io);
}

// Calls the fake's get or post with out-variables preset to marks, checks that the reply and
// status were written, and releases every text handed out through the record's free callback.
Answer ask(Method method, const char *url, const char *body = "", bool want_error = true,
           const char *content_type = "application/json") {
  kelvaron_io io = fake_io();
  char *reply = kUnwritten;
  int64_t status = kUnwrittenStatus;
  char *error = kUnwritten;
  Answer a;
  // A GET has no body or content type to pass, so those two arguments of ask have no effect on it.
  // Tests that loop over both methods can therefore give the same body to each.
  a.rc = method == Method::kGet
             ? io.get(io.ctx, url, &reply, &status, want_error ? &error : nullptr)
             : io.post(io.ctx, url, body, content_type, &reply, &status,
                       want_error ? &error : nullptr);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value, and because the texts below still have to be released after a failure.
  EXPECT_NE(kUnwritten, reply) << "reply out-variable not written";
  EXPECT_NE(kUnwrittenStatus, status) << "status out-variable not written";
  if (want_error) {
    EXPECT_NE(kUnwritten, error) << "error out-variable not written";
  }
  a.status = status;
  // The mark is excluded here because it is not heap memory: copying it would pass for an empty
  // reply, and releasing it would be invalid. The text is copied into the Answer before the
  // callback frees it.
  if (reply && reply != kUnwritten) {
    a.reply = reply;
    io.free(io.ctx, reply);
  }
  // With want_error false, error stays empty even on a miss, so such an answer does not fit
  // expect_answer, which insists on the text.
  if (want_error && error && error != kUnwritten) {
    a.error = error;
    io.free(io.ctx, error);
  }
  return a;
}

// The ASSERT lines leave only this helper, not the calling test, so loops over cases carry on
// after a failure. Callers set SCOPED_TRACE to tell which case a failure belongs to.
void expect_answer(const Answer &a, const Expected &e) {
  if (e.answered) {
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ(e.status, a.status);
    ASSERT_TRUE(a.reply.has_value());
    EXPECT_EQ(e.body, *a.reply);
    EXPECT_FALSE(a.error.has_value());
  } else {
    EXPECT_EQ(-1, a.rc);
    // A miss has to write zero to the status. Leaving it alone would show up as the mark.
    EXPECT_EQ(0, a.status);
    EXPECT_FALSE(a.reply.has_value());
    ASSERT_TRUE(a.error.has_value());
    EXPECT_EQ(kNoMatch, *a.error);
  }
}

// True when no fixture answers anything: an empty match would answer every URL.
void expect_empty_table() {
  // Callers load kCatchAll beforehand, so a table that was not cleared answers at least one of
  // these probes. They cover a GET, a POST with a body, and a POST in which both URL and body are
  // empty.
  expect_answer(ask(Method::kGet, "https://h.test/a/b?q=1"), kNone);
  expect_answer(ask(Method::kPost, "https://h.test/a/b?q=1", "body"), kNone);
  expect_answer(ask(Method::kPost, "", ""), kNone);
}

// An empty match is contained in every URL, and without a "body_match" the fixture serves GET and
// POST alike.
constexpr char kCatchAll[] = R"([{"match":"","status":200,"body":"catch-all"}])";

using FakeTest = kvdbx_test::LibraryTest;

using FakeLoad = FakeTest;
using FakeAnswer = FakeTest;
using FakeRecord = FakeTest;
using FakeThroughLibrary = FakeTest;

// ---- Loading ---------------------------------------------------------------------------------

TEST_F(FakeLoad, RefusedTextsGiveMinusOneAndLeaveNoFixtures) {
  // The texts up to the one that is not UTF-8 fail as strict JSON: unfinished or trailing input,
  // comments, a trailing comma, single quotes, a leading zero and so on. Those from "{}" onward
  // are well-formed, but their top level is not an array.
  const char *const texts[] = {
      nullptr,
      "",
      " \n\t",
      "[",
      "]",
      "[1,]",
      "[1] x",
      "[] []",
      "/* c */ []",
      "[] // c",
      "[NaN]",
      "[Infinity]",
      "['a']",
      "[01]",
      "\xEF\xBB\xBF[]",  // byte order mark
      "[\"\xFF\"]",      // not UTF-8
      "{}",
      R"({"match":"","status":200,"body":"b"})",
      "1",
      "\"[]\"",
      "null",
      "true",
  };
  // The catch-all is loaded and seen to answer before each refused text. Without that step, an
  // empty table afterwards would not show that the failed load itself dropped the earlier
  // fixtures.
  for (const char *text : texts) {
    SCOPED_TRACE(text ? text : "<null>");
    ASSERT_EQ(0, kvdbx_fake_load(kCatchAll));
    expect_answer(ask(Method::kGet, "https://h.test/"), {true, 200, "catch-all"});
    EXPECT_EQ(-1, kvdbx_fake_load(text));
    expect_empty_table();
  }
}

// Being an array is enough for a load to succeed. Elements that cannot become fixtures are skipped
// without an error, unlike the refused texts above, and the previous table is still replaced.
TEST_F(FakeLoad, DocumentsWithoutFixturesLoadEmpty) {
  const char *const texts[] = {
      "[]",
      " [ ] \n",
      R"([1, -1, 2.5, "s", null, true, false, [], {}, [{}]])",
      R"([{}, {"match":"x"}, {"match":"x","status":1}, {"status":1,"body":"b"}])",
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    ASSERT_EQ(0, kvdbx_fake_load(kCatchAll));
    EXPECT_EQ(0, kvdbx_fake_load(text));
    expect_empty_table();
  }
}

// Each element is loaded before a catch-all fixture; the answer to a POST of "payload" to
// https://h.test/a/b?q=1 shows whether it became a fixture, and with what status and body.
TEST_F(FakeLoad, ElementsBecomeFixturesOnlyWithTheRequiredMembers) {
  struct Case {
    const char *element;
    Expected expected;
  };
  // The answer of the catch-all that follows the element. It means the element did not answer,
  // either because it was skipped or because it became a fixture whose match is not in the URL.
  constexpr Expected kPassedOver{true, 999, "catch-all"};
  // Some worked values: 9223372036854775808 is 2^63 and reads as INT64_MIN, 18446744073709551615
  // is 2^64 - 1 and reads as -1, and one more no longer fits. 4294967496 is 2^32 + 200, which
  // would come back as 200 if the status were cut to 32 bits. With "match" given as "/zz" and then
  // "/a/b", the element is a valid fixture for "/zz" and simply does not fit. A match beginning
  // with an escaped NUL becomes the empty text and so fits every URL.
  const Case cases[] = {
      // The plain shape, and the same in another member order with other members ignored.
      {R"({"match":"/a/b","status":201,"body":"b"})", {true, 201, "b"}},
      {R"({"body":"b","extra":[1,{"match":"zz"}],"status":201,"Match":"zz","match":"/a/b"})",
       {true, 201, "b"}},
      // Elements that are not objects, and the empty object.
      {"1", kPassedOver},
      {"-1", kPassedOver},
      {R"("/a/b")", kPassedOver},
      {"null", kPassedOver},
      {"true", kPassedOver},
      {"[]", kPassedOver},
      {R"([{"match":"/a/b","status":201,"body":"b"}])", kPassedOver},
      {"{}", kPassedOver},
      // A required member missing.
      {R"({"status":201,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":201})", kPassedOver},
      // Names compare case-sensitively.
      {R"({"Match":"/a/b","status":201,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","Status":201,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":201,"BODY":"b"})", kPassedOver},
      // A required member of another type.
      {R"({"match":1,"status":201,"body":"b"})", kPassedOver},
      {R"({"match":null,"status":201,"body":"b"})", kPassedOver},
      {R"({"match":["/a/b"],"status":201,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":201,"body":1})", kPassedOver},
      {R"({"match":"/a/b","status":201,"body":null})", kPassedOver},
      {R"({"match":"/a/b","status":201,"body":{"a":1}})", kPassedOver},
      // A status that is not an integer written without fraction or exponent.
      {R"({"match":"/a/b","status":200.0,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":2e2,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":2E2,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":200e0,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":-1.0,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":1.5,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":"200","body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":true,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":null,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":[200],"body":"b"})", kPassedOver},
      // Integers too large for 64 bits, signed or unsigned.
      {R"({"match":"/a/b","status":18446744073709551616,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":-9223372036854775809,"body":"b"})", kPassedOver},
      // Integers that fit: signed, and unsigned taken over as the same 64 bits.
      {R"({"match":"/a/b","status":-1,"body":"b"})", {true, -1, "b"}},
      {R"({"match":"/a/b","status":0,"body":"b"})", {true, 0, "b"}},
      {R"({"match":"/a/b","status":-0,"body":"b"})", {true, 0, "b"}},
      {R"({"match":"/a/b","status":9223372036854775807,"body":"b"})",
       {true, INT64_MAX, "b"}},
      {R"({"match":"/a/b","status":-9223372036854775808,"body":"b"})",
       {true, INT64_MIN, "b"}},
      {R"({"match":"/a/b","status":9223372036854775808,"body":"b"})",
       {true, INT64_MIN, "b"}},
      {R"({"match":"/a/b","status":18446744073709551615,"body":"b"})", {true, -1, "b"}},
      {R"({"match":"/a/b","status":4294967496,"body":"b"})", {true, 4294967496, "b"}},
      // The first occurrence of a member counts, also when it has the wrong type.
      {R"({"match":"/a/b","match":"/zz","status":201,"body":"b"})", {true, 201, "b"}},
      {R"({"match":"/zz","match":"/a/b","status":201,"body":"b"})", kPassedOver},
      {R"({"match":1,"match":"/a/b","status":201,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":201,"status":202,"body":"b"})", {true, 201, "b"}},
      {R"({"match":"/a/b","status":"201","status":201,"body":"b"})", kPassedOver},
      {R"({"match":"/a/b","status":201,"body":"first","body":"second"})",
       {true, 201, "first"}},
      {R"({"match":"/a/b","status":201,"body":null,"body":"b"})", kPassedOver},
      // Escapes are decoded; an escaped NUL cuts the text.
      {R"({"match":"/a/b","status":201,"body":"\"q\"\n\u00e9\/"})",
       {true, 201, "\"q\"\n\xC3\xA9/"}},
      {R"({"match":"/a/b","status":201,"body":"ab\u0000cd"})", {true, 201, "ab"}},
      {R"({"match":"/a/b","status":201,"body":"\u0000cd"})", {true, 201, ""}},
      {R"({"match":"/a/b\u0000/zz","status":201,"body":"b"})", {true, 201, "b"}},
      {R"({"match":"\u0000/zz","status":201,"body":"b"})", {true, 201, "b"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.element);
    // The element must come before the catch-all: the first fixture that fits wins, so in the
    // other order the element would never be reached.
    std::string doc = std::string("[") + c.element +
                      R"(,{"match":"","status":999,"body":"catch-all"}])";
    ASSERT_EQ(0, kvdbx_fake_load(doc.c_str()));
    expect_answer(ask(Method::kPost, "https://h.test/a/b?q=1", "payload"), c.expected);
  }
}

// A "body_match" that is not a string counts as absent: the fixture then answers GETs too.
TEST_F(FakeLoad, BodyMatchOfAnotherTypeCountsAsAbsent) {
  struct Case {
    const char *members;
    // Selects the expected answer for three of the four requests below. The POST that holds "key"
    // gets the fixture either way.
    bool body_condition;  // true: the fixture answers only POSTs whose body holds "key"
  };
  const Case cases[] = {
      {R"("body_match":1)", false},
      {R"("body_match":1.5)", false},
      {R"("body_match":null)", false},
      {R"("body_match":false)", false},
      {R"("body_match":{})", false},
      {R"("body_match":["key"])", false},
      {R"("Body_match":"key")", false},
      {R"("body_match":1,"body_match":"key")", false},
      {R"("body_match":"key")", true},
      {R"("body_match":"key","body_match":2)", true},
      {R"("body_match":"key\u0000zz")", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.members);
    std::string doc = std::string(R"([{"match":"/a","status":201,"body":"fx",)") + c.members +
                      R"(},{"match":"","status":999,"body":"catch-all"}])";
    ASSERT_EQ(0, kvdbx_fake_load(doc.c_str()));
    const Expected fx{true, 201, "fx"};
    const Expected other{true, 999, "catch-all"};
    // The GET and the null body also tell an absent condition from an empty one, since an empty
    // "body_match" would turn both away.
    expect_answer(ask(Method::kGet, "https://h.test/a"), c.body_condition ? other : fx);
    expect_answer(ask(Method::kPost, "https://h.test/a", "xx key xx"), fx);
    // "xx ke y" has the letters of "key" but not in one piece, so it fails a condition on "key".
    expect_answer(ask(Method::kPost, "https://h.test/a", "xx ke y"), c.body_condition ? other : fx);
    expect_answer(ask(Method::kPost, "https://h.test/a", nullptr), c.body_condition ? other : fx);
  }
}

// The second document shares no match with the first, so any old fixture kept by the load would
// still answer its own URL here.
TEST_F(FakeLoad, SecondLoadReplacesTheFirstCompletely) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"/a","status":1,"body":"a"},
                                   {"match":"/b","status":2,"body":"b"}])"));
  expect_answer(ask(Method::kGet, "https://h.test/a"), {true, 1, "a"});
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"/c","status":3,"body":"c"}])"));
  expect_answer(ask(Method::kGet, "https://h.test/a"), kNone);
  expect_answer(ask(Method::kGet, "https://h.test/b"), kNone);
  expect_answer(ask(Method::kGet, "https://h.test/c"), {true, 3, "c"});
}

TEST_F(FakeLoad, ManyFixturesAreKeptInLoadOrder) {
  constexpr int kCount = 100;  // past several growths of the table
  std::string doc = "[";
  for (int i = 0; i < kCount; i++) {
    if (i) doc += ',';
    // For i = 7 this appends {"match":"/k7/","status":7,"body":"b7"}. The closing slash matters
    // because matching is by substring: "/k1" would also fit "/k10/" and, being loaded earlier,
    // would take its requests.
    doc += R"({"match":"/k)" + std::to_string(i) + R"(/","status":)" + std::to_string(i) +
           R"(,"body":"b)" + std::to_string(i) + R"("})";
  }
  // The same matches again with other statuses: never reached, since the first ones come first.
  doc += R"(,{"match":"/k0/","status":-5,"body":"late"}])";
  ASSERT_EQ(0, kvdbx_fake_load(doc.c_str()));
  for (int i = 0; i < kCount; i++) {
    SCOPED_TRACE(i);
    std::string url = "https://h.test/k" + std::to_string(i) + "/";
    // Named so that the pointer placed in Expected stays valid through the check.
    std::string body = "b" + std::to_string(i);
    expect_answer(ask(Method::kPost, url.c_str(), "{}"), {true, i, body.c_str()});
  }
  // One past the last index. "/k100/" contains neither "/k10/" nor "/k1/", so nothing answers it.
  expect_answer(ask(Method::kGet, "https://h.test/k100/"), kNone);
}

// The second reset runs on a table that is already empty, and the load after it shows that the
// table can be used again.
TEST_F(FakeLoad, ResetLeavesNoFixturesAndCanRepeat) {
  ASSERT_EQ(0, kvdbx_fake_load(kCatchAll));
  kvdbx_fake_reset();
  expect_empty_table();
  kvdbx_fake_reset();
  expect_empty_table();
  ASSERT_EQ(0, kvdbx_fake_load(kCatchAll));
  // The URL is compared as plain text, so it need not be well formed.
  expect_answer(ask(Method::kGet, "u"), {true, 200, "catch-all"});
}

// ---- Answering -------------------------------------------------------------------------------

TEST_F(FakeAnswer, BodyMatchSelectsPostsAndNeverAnswersGets) {
  // The doubled escapes are JSON: the condition decodes to "k":1 with its quotes. It is searched
  // for as text and not as a parsed member, so a body such as {"k":10} would meet it as well.
  ASSERT_EQ(0, kvdbx_fake_load(R"([
    {"match":"/a","body_match":"\"k\":1","status":201,"body":"first"},
    {"match":"/a","status":202,"body":"second"}])"));
  struct Case {
    Method method;
    const char *url;
    const char *body;
    Expected expected;
  };
  // The order of the fixtures makes the second one the fallback: it answers whenever the condition
  // fails but the URL fits. One GET carries the condition's text in its URL and still gets the
  // second fixture, which shows that the URL is not searched for it.
  const Case cases[] = {
      {Method::kPost, "https://h.test/a", R"({"k":1})", {true, 201, "first"}},
      {Method::kPost, "https://h.test/a?x", R"({"j":0,"k":1,"l":2})", {true, 201, "first"}},
      {Method::kPost, "https://h.test/a", R"({"k":2})", {true, 202, "second"}},
      {Method::kPost, "https://h.test/a", "", {true, 202, "second"}},
      {Method::kPost, "https://h.test/a", nullptr, {true, 202, "second"}},
      {Method::kGet, "https://h.test/a", nullptr, {true, 202, "second"}},
      {Method::kGet, "https://h.test/a?\"k\":1", nullptr, {true, 202, "second"}},
      {Method::kPost, "https://h.test/b", R"({"k":1})", kNone},
      {Method::kGet, "https://h.test/b", nullptr, kNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.method == Method::kGet ? "GET " : "POST ") + c.url + " " +
                 (c.body ? c.body : "<null>"));
    expect_answer(ask(c.method, c.url, c.body), c.expected);
  }
}

TEST_F(FakeAnswer, FirstLoadedFixtureThatFitsAnswers) {
  // The general fixture first: it also answers the continuation, whose URL contains its match.
  ASSERT_EQ(0, kvdbx_fake_load(R"([
    {"match":"/2/files/list_folder","status":200,"body":"page"},
    {"match":"/2/files/list_folder/continue","status":200,"body":"next"}])"));
  expect_answer(ask(Method::kPost, "https://h.test/2/files/list_folder/continue?t", "{}"),
                {true, 200, "page"});
  expect_answer(ask(Method::kPost, "https://h.test/2/files/list_folder?t", "{}"),
                {true, 200, "page"});
  // The narrower fixture first.
  ASSERT_EQ(0, kvdbx_fake_load(R"([
    {"match":"/2/files/list_folder/continue","status":200,"body":"next"},
    {"match":"/2/files/list_folder","status":200,"body":"page"}])"));
  expect_answer(ask(Method::kPost, "https://h.test/2/files/list_folder/continue?t", "{}"),
                {true, 200, "next"});
  expect_answer(ask(Method::kPost, "https://h.test/2/files/list_folder?t", "{}"),
                {true, 200, "page"});
}

TEST_F(FakeAnswer, MatchIsASubstringOfTheWholeUrl) {
  // The first match ends in "t", so "Bearer%20tok" contains it while a URL ending in "Bearer%20"
  // does not and falls to the prefix fixture. The third match appears only in the POST body sent
  // below, so it must not answer.
  ASSERT_EQ(0, kvdbx_fake_load(R"([
    {"match":"authorization=Bearer%20t","status":1,"body":"query"},
    {"match":"https://h.test/p","status":2,"body":"prefix"},
    {"match":"only-in-body","status":3,"body":"body"}])"));
  struct Case {
    const char *url;
    Expected expected;
  };
  // The upper-case URL shows that the comparison is case-sensitive, even for the scheme and host.
  const Case cases[] = {
      {"https://h.test/x?authorization=Bearer%20tok", {true, 1, "query"}},
      {"https://h.test/path?authorization=Bearer%20", {true, 2, "prefix"}},
      {"https://h.test/p", {true, 2, "prefix"}},
      {"https://h.test/", kNone},
      {"HTTPS://H.TEST/P", kNone},
      {"", kNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    expect_answer(ask(Method::kPost, c.url, "only-in-body"), c.expected);
    expect_answer(ask(Method::kGet, c.url), c.expected);
  }
}

TEST_F(FakeAnswer, EmptyMatchAnswersEveryUrl) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"","status":204,"body":"any"}])"));
  // Must outlive the loop below, which holds only a pointer into it.
  const std::string long_url = "https://h.test/" + std::string(10000, 'z');
  for (const char *url : {"", "x", "https://api.dropboxapi.com/2/files/get_metadata?a=b",
                          long_url.c_str()}) {
    // Shortened so that a failure does not print all of the long URL.
    SCOPED_TRACE(std::string(url).substr(0, 60));
    expect_answer(ask(Method::kGet, url), {true, 204, "any"});
    expect_answer(ask(Method::kPost, url, "b"), {true, 204, "any"});
    expect_answer(ask(Method::kPost, url, nullptr), {true, 204, "any"});
  }
}

// An empty "body_match" is not the same as none. It is contained in any body, even "", but a null
// body and a GET offer nothing to search, so both are turned away.
TEST_F(FakeAnswer, EmptyBodyMatchNeedsABodyEvenAnEmptyOne) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"","body_match":"","status":200,"body":"bm"}])"));
  expect_answer(ask(Method::kPost, "https://h.test/", ""), {true, 200, "bm"});
  expect_answer(ask(Method::kPost, "https://h.test/", "anything"), {true, 200, "bm"});
  expect_answer(ask(Method::kPost, "https://h.test/", nullptr), kNone);
  expect_answer(ask(Method::kGet, "https://h.test/"), kNone);
}

// An empty reply is still an allocated text. A caller can therefore tell it from a miss, where the
// reply is NULL.
TEST_F(FakeAnswer, EmptyBodyGivesAnEmptyTextNotNull) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"/e","status":200,"body":""}])"));
  for (Method m : {Method::kGet, Method::kPost}) {
    Answer a = ask(m, "https://h.test/e", "{}");
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ(200, a.status);
    ASSERT_TRUE(a.reply.has_value());
    EXPECT_EQ("", *a.reply);
    EXPECT_FALSE(a.error.has_value());
  }
}

TEST_F(FakeAnswer, NoMatchGivesTheErrorTextAndStatusZero) {
  // Two ways to miss at once: the first fixture fails on the URL, and the second fits any URL but
  // asks for "zz", which neither the GET nor the body "{}" offers.
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"/a","status":200,"body":"a"},
                                   {"match":"","body_match":"zz","status":201,"body":"z"}])"));
  for (Method m : {Method::kGet, Method::kPost}) {
    Answer a = ask(m, "https://h.test/b", "{}");
    EXPECT_EQ(-1, a.rc);
    EXPECT_EQ(0, a.status);
    EXPECT_FALSE(a.reply.has_value());
    ASSERT_TRUE(a.error.has_value());
    EXPECT_EQ("fake: no fixture matched", *a.error);
  }
}

// Checked field by field because expect_answer requires an error text on a miss, and here there is
// nowhere to put one.
TEST_F(FakeAnswer, ErrorOutVariableMayBeNull) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"/a","status":200,"body":"a"}])"));
  for (Method m : {Method::kGet, Method::kPost}) {
    Answer miss = ask(m, "https://h.test/b", "{}", /*want_error=*/false);
    EXPECT_EQ(-1, miss.rc);
    EXPECT_EQ(0, miss.status);
    EXPECT_FALSE(miss.reply.has_value());
    Answer hit = ask(m, "https://h.test/a", "{}", /*want_error=*/false);
    EXPECT_EQ(0, hit.rc);
    EXPECT_EQ(200, hit.status);
    EXPECT_EQ(std::optional<std::string>("a"), hit.reply);
  }
}

TEST_F(FakeAnswer, ContentTypeIsIgnored) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"/a","body_match":"k","status":200,"body":"a"}])"));
  // The last type equals the "body_match" text. Together with the body "j" it must still miss, so
  // the type is not searched in place of the body.
  for (const char *type : {"application/json", "application/x-www-form-urlencoded", "", "k"}) {
    SCOPED_TRACE(type);
    expect_answer(ask(Method::kPost, "https://h.test/a", "k", true, type), {true, 200, "a"});
    expect_answer(ask(Method::kPost, "https://h.test/a", "j", true, type), kNone);
  }
}

TEST_F(FakeAnswer, EachAnswerIsAFreshCopy) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"/a","status":200,"body":"original"}])"));
  kelvaron_io io = fake_io();
  // All three replies stay allocated together. If each were freed before the next request, the
  // allocator could hand out the same address again and the comparison of pointers would prove
  // nothing.
  std::vector<char *> replies;
  for (int i = 0; i < 3; i++) {
    char *reply = nullptr;
    int64_t status = 0;
    ASSERT_EQ(0, io.post(io.ctx, "https://h.test/a", "{}", "application/json", &reply, &status,
                         nullptr));
    ASSERT_NE(nullptr, reply);
    EXPECT_STREQ("original", reply);
    for (char *earlier : replies) EXPECT_NE(earlier, reply);
    replies.push_back(reply);
  }
  // Scribbling over a reply and releasing it, through the callback or with the standard free,
  // leaves the fixture as it was.
  std::memset(replies[0], 'X', std::strlen(replies[0]));
  io.free(io.ctx, replies[0]);
  std::memset(replies[1], 'Y', std::strlen(replies[1]));
  // The library's own callers release replies with the standard free, as the tests further down
  // do, so the texts must come from the matching allocator.
  std::free(replies[1]);
  io.free(io.ctx, replies[2]);
  // Asked again only after the overwriting and freeing, so a reply that shared memory with the
  // fixture would show here.
  expect_answer(ask(Method::kGet, "https://h.test/a"), {true, 200, "original"});
  expect_answer(ask(Method::kPost, "https://h.test/a", "{}"), {true, 200, "original"});

  // The error text is a fresh copy each time as well.
  char *e1 = nullptr;
  char *e2 = nullptr;
  char *reply = nullptr;
  int64_t status = 0;
  EXPECT_EQ(-1, io.get(io.ctx, "https://h.test/b", &reply, &status, &e1));
  // The first error text is still held, so the second must have its own address. The last check
  // asks once more after e1 was altered, to show that the source of the message did not change.
  EXPECT_EQ(-1, io.get(io.ctx, "https://h.test/b", &reply, &status, &e2));
  ASSERT_NE(nullptr, e1);
  ASSERT_NE(nullptr, e2);
  EXPECT_NE(e1, e2);
  EXPECT_STREQ(kNoMatch, e2);
  e1[0] = 'X';
  std::free(e1);
  io.free(io.ctx, e2);
  expect_answer(ask(Method::kGet, "https://h.test/b"), kNone);
}

TEST_F(FakeAnswer, PostLeavesTheBodyUnchanged) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"","body_match":"mid","status":200,"body":"a"}])"));
  // A writable array rather than a literal, so that a change made by the search would be seen
  // instead of crashing.
  char body[] = "before mid after";
  expect_answer(ask(Method::kPost, "https://h.test/", body), {true, 200, "a"});
  EXPECT_STREQ("before mid after", body);
}

// ---- The record ------------------------------------------------------------------------------

TEST_F(FakeRecord, FillsAllFourFieldsAndReturnsTheRecord) {
  kelvaron_io io;
  // Filled with a nonzero pattern so that a ctx left unset is not NULL by chance.
  std::memset(&io, 0xA5, sizeof io);
  EXPECT_EQ(&io, kvdbx_io_fake(&io));
  EXPECT_EQ(nullptr, io.ctx);
  EXPECT_NE(nullptr, io.get);
  EXPECT_NE(nullptr, io.post);
  EXPECT_NE(nullptr, io.free);

  // A function pointer left unset would pass the non-null checks above, as its bytes are 0xA5.
  // Starting this record from zero makes such a field differ between the two.
  kelvaron_io other{};
  kvdbx_io_fake(&other);
  EXPECT_EQ(0, std::memcmp(&io, &other, sizeof io));
}

// The record is installed once and only the table changes afterwards, so each step shows that
// requests look at the current fixtures and not at those present when the record was installed.
TEST_F(FakeRecord, InstalledRecordFollowsTheTableAtEachRequest) {
  {
    kelvaron_io io;  // gone after this block; kvdbx_set_io keeps its own copy
    ASSERT_EQ(1, kvdbx_set_io(kvdbx_io_fake(&io)));
  }
  kvdbx_set_token("tok");
  struct Step {
    const char *load;  // nullptr: reset the table instead
    int rc;
    const char *reply;
  };
  // The last step loads a refused document. It must miss, because a failed load also removes the
  // "three" fixture.
  const Step steps[] = {
      {R"([{"match":"/2/x","status":200,"body":"one"}])", 0, "one"},
      {R"([{"match":"/2/x","status":200,"body":"two"}])", 0, "two"},
      {nullptr, -1, nullptr},
      {R"([{"match":"/2/x","status":200,"body":"three"}])", 0, "three"},
      {"{}", -1, nullptr},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.load ? s.load : "<reset>");
    if (s.load) {
      // The result is not checked here since the last document is meant to fail. The request below
      // shows the effect.
      kvdbx_fake_load(s.load);
    } else {
      kvdbx_fake_reset();
    }
    char *reply = nullptr;
    // Neither 0 nor 200, so both outcomes show that the status was written.
    int64_t status = -7;
    EXPECT_EQ(s.rc, kvdbx_http_post_json(&g_state, "/2/x", "{}", &reply, &status));
    if (s.reply) {
      EXPECT_STREQ(s.reply, reply);
      EXPECT_EQ(200, status);
    } else {
      EXPECT_EQ(nullptr, reply);
      EXPECT_EQ(0, status);
      EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
      EXPECT_STREQ(kNoMatch, kvdbx_last_error());
    }
    // On a miss the reply is NULL, which free accepts.
    std::free(reply);
  }
}

// ---- Through the library ---------------------------------------------------------------------

TEST_F(FakeThroughLibrary, UnansweredRequestIsATransportFailure) {
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io));
  kvdbx_set_token("tok");
  // The cast gives the list one element type, as a bare nullptr beside string literals would not
  // compile. The first pass loads nothing and so relies on the table being empty when the test
  // starts; the last one has a fixture, but for another path.
  for (const char *doc : {static_cast<const char *>(nullptr), "[]",
                          R"([{"match":"/2/files/get_metadata","status":200,"body":"{}"}])"}) {
    SCOPED_TRACE(doc ? doc : "<no load>");
    if (doc) {
      ASSERT_EQ(0, kvdbx_fake_load(doc));
    }
    // Preset to the mark so that the NULL expected below must have been written by the failing
    // call.
    char *reply = kUnwritten;
    int64_t status = -7;
    EXPECT_EQ(-1, kvdbx_http_post_json(&g_state, "/2/users/get_current_account", nullptr, &reply,
                                       &status));
    EXPECT_EQ(nullptr, reply);
    EXPECT_EQ(0, status);
    EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
    EXPECT_STREQ("fake: no fixture matched", kvdbx_last_error());
    // With no answer there is no HTTP status to report, so the recorded code is 0.
    EXPECT_EQ(0, kvdbx_last_http_code());
  }
}

TEST_F(FakeThroughLibrary, AnsweredRequestsGiveTheFixtureReplyAndStatus) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([
    {"match":"https://api.dropboxapi.com/2/files/get_metadata?authorization=Bearer%20tok",
     "body_match":"{\"path\":\"/p\"}","status":409,"body":"meta"},
    {"match":"/2/users/get_current_account","body_match":"null","status":200,"body":""},
    {"match":"https://h.test/token","body_match":"","status":4294967496,"body":"form"},
    {"match":"/2/files/list_folder","status":-1,"body":"neg"}])"));
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io));
  kvdbx_set_token("tok");
  kvdbx_test::record_marker(kvdbx_default_client());
  struct Case {
    bool form;
    const char *target;
    const char *body;
    int64_t status;
    int last_http;
    const char *reply;
  };
  const Case cases[] = {
      {false, "/2/files/get_metadata", R"({"path":"/p"})", 409, 409, "meta"},
      {false, "/2/users/get_current_account", nullptr, 200, 200, ""},
      {true, "https://h.test/token", nullptr, 4294967496, 200, "form"},
      {false, "/2/files/list_folder", "{}", -1, -1, "neg"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    char *reply = nullptr;
    int64_t status = 0;
    int rc = c.form ? kvdbx_http_post_form(&g_state, c.target, c.body, &reply, &status)
                    : kvdbx_http_post_json(&g_state, c.target, c.body, &reply, &status);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.last_http, kvdbx_last_http_code());
    ASSERT_NE(nullptr, reply);
    EXPECT_STREQ(c.reply, reply);
    std::free(reply);
  }
  // Success records nothing.
  kvdbx_test::expect_marker(kvdbx_default_client());
}

}  // namespace
