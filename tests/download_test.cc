// Downloads through the transport with headers and bytes: the bytes reach the writer exactly,
// the file is named in an ASCII header, a range is answered with 206, the result header becomes
// the stat result, and every way a download fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using kvdbx_test::http;
using kvdbx_test::RecordingTransport;
using kvdbx_test::Reply;

// Must equal the content_hash member inside kResult below; the stat checks compare against it
// after a download.
constexpr char kHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Metadata that file_reply sends as the result header. Its size stays 11 while tests stream
// anything from no bytes to several MiB and still expect success, so these tests also rely on the
// size not being compared with the bytes received.
constexpr char kResult[] =
    R"({".tag":"file","name":"a.bin","id":"id:abc","path_display":"/Dir/a.bin",)"
    R"("rev":"015f0000000000000001","size":11,"content_hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
    R"("client_modified":"2024-01-02T03:04:05Z","server_modified":"2024-01-02T03:04:06Z"})";

// The writer's side of a download: write is the callback and a Sink is its context. Bytes
// accumulate over calls and over downloads, so a test that downloads twice needs a new Sink or
// must reset this one.
struct Sink {
  std::string bytes;
  int calls = 0;
  // The index counts from 0, so the default of -1 matches no call and everything is accepted.
  int refuse_at = -1;  // the call that returns non-zero
  static int write(void *ctx, const void *data, size_t size) {
    auto *s = static_cast<Sink *>(ctx);
    // The post-increment counts the refused call too, but its bytes are not kept. With refuse_at =
    // 1 the first piece is appended, the second is refused, and calls ends at 2.
    if (s->calls++ == s->refuse_at) return 1;
    s->bytes.append(static_cast<const char *>(data), size);
    return 0;
  }
};

// A reply with valid metadata whose content comes only from the pieces, one writer call each; http
// gets no body text. The result header is spelled in lower case here and in mixed case elsewhere,
// so its lookup has to ignore case.
Reply file_reply(int64_t status, std::vector<std::string> pieces) {
  Reply r = http(status, std::nullopt);
  r.headers = {{"dropbox-api-result", kResult}, {"Content-Type", "application/octet-stream"}};
  r.pieces = std::move(pieces);
  return r;
}

// A client of the test's own; each test installs the transport it needs on it.
class Download : public kvdbx_test::OwnClientTest {
 protected:
  // Returns 0 or a negated KVDBX_ code, which is why the checks below compare with -KVDBX_...
  int download(const char *path, int64_t offset = 0) {
    return kvdbx_client_download(client_, path, offset, Sink::write, &sink);
  }
  RecordingTransport rec;
  Sink sink;
};

TEST_F(Download, BytesWithNulsAndOfSeveralMiBReachTheWriterExactly) {
  // Three bytes over 5 MiB, so that the last piece is a short one: 80 pieces of 65536 bytes and
  // one of 3, 81 writer calls in all.
  std::string big(5 * 1024 * 1024 + 3, '\0');
  // Gives a NUL at every 251st byte. As 251 does not divide 65536, neighbouring pieces start at
  // different points of the pattern (0, then 175), so swapped or repeated pieces would show up in
  // the comparison.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 % 251);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < big.size(); at += 65536) pieces.push_back(big.substr(at, 65536));
  rec.push(file_reply(200, pieces));
  rec.install_transport(client_);
  ASSERT_EQ(0, download("/Dir/a.bin")) << kvdbx_client_last_error(client_);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 5 MiB.
  EXPECT_TRUE(sink.bytes == big);
  EXPECT_EQ(static_cast<int>(pieces.size()), sink.calls);
  EXPECT_STREQ("ok", kvdbx_client_last_error(client_));
  EXPECT_EQ(1, rec.releases());
  const kvdbx_client *c = client_;
  EXPECT_STREQ("015f0000000000000001", kvdbx_client_stat_rev(c));
  EXPECT_STREQ(kHash, kvdbx_client_stat_content_hash(c));
  EXPECT_STREQ("2024-01-02T03:04:05Z", kvdbx_client_stat_client_modified(c));
  EXPECT_STREQ("2024-01-02T03:04:06Z", kvdbx_client_stat_server_modified(c));
  EXPECT_EQ(1, kvdbx_client_stat_is_downloadable(c));
}

TEST_F(Download, ABodyInTheResponseInsteadOfPiecesIsWrittenToo) {
  Reply r = file_reply(200, {});
  // The explicit length keeps the NUL and the byte after it; built from the literal alone, the
  // string would end at "a".
  r.body = std::string("a\0b", 3);
  r.body_in_response = true;
  rec.push(r);
  rec.install_transport(client_);
  ASSERT_EQ(0, download("/Dir/a.bin"));
  EXPECT_EQ(std::string("a\0b", 3), sink.bytes);
}

// With no bytes there is no writer call at which the metadata could be picked up, yet the stat
// result must still be filled in.
TEST_F(Download, AnEmptyFileWritesNothingAndSucceeds) {
  rec.push(file_reply(200, {}));
  rec.install_transport(client_);
  ASSERT_EQ(0, download("/Dir/a.bin"));
  EXPECT_EQ(0, sink.calls);
  EXPECT_STREQ(kHash, kvdbx_client_stat_content_hash(client_));
}

struct ArgCase {
  const char *path;
  const char *arg;
};

TEST_F(Download, TheArgumentHeaderIsAsciiWithEscapes) {
  const ArgCase cases[] = {
      {"/a.txt", R"({"path":"/a.txt"})"},
      {"b", R"({"path":"/b"})"},
      {"id:xyz", R"({"path":"id:xyz"})"},
      {"/caf\xc3\xa9 \"q\"\\", R"({"path":"/caf\u00e9 \"q\"\\"})"},
      {"/\xe2\x82\xac", R"({"path":"/\u20ac"})"},
      {"/\xf0\x9f\x98\x80", R"({"path":"/\ud83d\ude00"})"},
      {"/tab\there\x7f", R"({"path":"/tab\u0009here\u007f"})"},
  };
  for (const ArgCase &ac : cases) {
    SCOPED_TRACE(ac.path);
    // A new transport for each case, so that count() is 1 and last() is this case's request.
    RecordingTransport t;
    t.push(file_reply(200, {"x"}));
    t.install_transport(client_);
    Sink s;
    EXPECT_EQ(0, kvdbx_client_download(client_, ac.path, 0, Sink::write, &s));
    ASSERT_EQ(1u, t.count());
    EXPECT_EQ(ac.arg, t.last().header("Dropbox-API-Arg"));
  }
}

// The range is open-ended, and the writer gets only what the reply carries: nothing is put in
// front for the 7 bytes skipped.
TEST_F(Download, AnOffsetSendsARangeAnsweredWith206) {
  rec.push(file_reply(206, {"rest"}));
  rec.install_transport(client_);
  ASSERT_EQ(0, download("/Dir/a.bin", 7));
  EXPECT_EQ("bytes=7-", rec.last().header("Range"));
  EXPECT_EQ("rest", sink.bytes);
}

struct RefusedReply {
  const char *name;
  Reply reply;
  int64_t offset;
  // The positive code; the test negates it before comparing.
  int want;
  // Null where only the code is checked and the wording is left open.
  const char *message;
  int reason = KVDBX_REASON_NONE;  // the failure record's
};

// The status and the result header have to be judged before the first byte is passed on, since
// several of these replies do carry pieces. Each case also expects one exchange, so neither the
// 429 nor the transient failure is retried inside the call.
TEST_F(Download, RepliesThatAreNotTheFilesBytesWriteNothing) {
  Reply no_result = http(200, std::nullopt);
  no_result.pieces = {"bytes"};
  Reply bad_result = file_reply(200, {"bytes"});
  bad_result.headers = {{"Dropbox-API-Result", "not json"}};
  Reply not_found = http(409, R"({"error_summary":"path/not_found/.."})");
  // The same error by the other route: not_found is streamed like file content, this copy arrives
  // in the response itself.
  Reply not_found_in_body = not_found;
  not_found_in_body.body_in_response = true;
  Reply rate = http(429, "too_many_requests");
  rate.headers = {{"Retry-After", "9"}};
  // Seven bytes counting the NUL; without the length the string would stop after the colon.
  Reply nul_error = http(409, std::string("{\"x\":\0}", 7));
  // Here the reason sits in the nested tag under "path", while no_content below has it in the
  // outer tag. Both end as KVDBX_BAD_REQUEST with the message "conflict", so only the failure
  // record tells them apart.
  Reply folder = http(409, R"({"error_summary":"path/not_file/..","error":{".tag":"path",)"
                           R"("path":{".tag":"not_file"}}})");
  Reply no_content =
      http(409, R"({"error_summary":"unsupported_file/..","error":{".tag":"unsupported_file"}})");
  const RefusedReply cases[] = {
      {"200 to a range", file_reply(200, {"whole file"}), 3, KVDBX_PROTOCOL,
       "download from byte 3 answered with HTTP 200, not 206"},
      {"206 to no range", file_reply(206, {"part"}), 0, KVDBX_PROTOCOL,
       "download answered with HTTP 206, not 200"},
      {"200 to a range, no bytes", file_reply(200, {}), 3, KVDBX_PROTOCOL,
       "download from byte 3 answered with HTTP 200, not 206"},
      {"no result header", no_result, 0, KVDBX_PROTOCOL, "download without Dropbox-API-Result"},
      {"result not metadata", bad_result, 0, KVDBX_PROTOCOL, nullptr},
      {"409 streamed", not_found, 0, KVDBX_NOT_FOUND, "path not found"},
      {"409 in the body", not_found_in_body, 0, KVDBX_NOT_FOUND, "path not found"},
      {"a folder", folder, 0, KVDBX_BAD_REQUEST, "conflict", KVDBX_REASON_NOT_FILE},
      {"a file without content", no_content, 0, KVDBX_BAD_REQUEST, "conflict",
       KVDBX_REASON_UNSUPPORTED_FILE},
      {"429 plain text", rate, 0, KVDBX_RATE_LIMITED, "rate limited; retry after 9s"},
      {"error reply holding a NUL", nul_error, 0, KVDBX_PROTOCOL, "reply holds a NUL byte"},
      {"failed exchange", kvdbx_test::broken("[transient] reset"), 0, KVDBX_TRANSPORT, "reset"},
  };
  for (const RefusedReply &rc : cases) {
    SCOPED_TRACE(rc.name);
    RecordingTransport t;
    t.push(rc.reply);
    t.install_transport(client_);
    Sink s;
    EXPECT_EQ(-rc.want,
              kvdbx_client_download(client_, "/a", rc.offset, Sink::write, &s));
    if (rc.message) {
      EXPECT_STREQ(rc.message, kvdbx_client_last_error(client_));
    }
    // Zeroed, with struct_size set before the call. The record is read in every case, so those
    // that name no reason check that it is KVDBX_REASON_NONE.
    kvdbx_failure_record f{};
    f.struct_size = sizeof f;
    ASSERT_EQ(0, kvdbx_client_failure_record(client_, &f));
    EXPECT_EQ(rc.reason, f.reason);
    EXPECT_EQ(0, s.calls);
    EXPECT_EQ(1, t.exchanges());
    EXPECT_EQ(1, t.releases());
    // Empty even where the refused reply carried valid metadata, as with the 206 to no range.
    EXPECT_STREQ("", kvdbx_client_stat_rev(client_));
  }
}

TEST_F(Download, AWriterThatRefusesCancelsAndIsCalledNoMore) {
  // A transport that stops at the refusal, and one that hands over the rest regardless: the
  // writer hears nothing after it refused either way.
  for (const bool goes_on : {false, true}) {
    SCOPED_TRACE(goes_on ? "the transport goes on" : "the transport stops");
    RecordingTransport t;
    Reply r = file_reply(200, {"one", "two", "three", "four"});
    r.writes_after_refusal = goes_on;
    t.push(r);
    t.install_transport(client_);
    Sink s;
    s.refuse_at = 1;
    EXPECT_EQ(-KVDBX_CANCELLED,
              kvdbx_client_download(client_, "/a", 0, Sink::write, &s));
    EXPECT_EQ("one", s.bytes);
    // "one" is taken and "two" refused. When the transport goes on to offer "three" and "four" the
    // count must stay at 2, so the library itself has to remember the refusal.
    EXPECT_EQ(2, s.calls);
    EXPECT_EQ(1, t.releases());
  }
}

// The replies are used in the order pushed: the 401, the new token, then the file. The 401's error
// text must not reach the writer, and each of the three replies is released.
TEST_F(Download, ARejectedTokenIsRenewedAndTheRequestSentOnce) {
  kvdbx_client_set_refresh(client_, "ref", "key");
  rec.push(http(401, R"({"error_summary":"expired_access_token/"})"));
  rec.push(http(200, R"({"access_token":"new"})"));
  rec.push(file_reply(200, {"bytes"}));
  rec.install_transport(client_);
  ASSERT_EQ(0, download("/a"));
  EXPECT_EQ("bytes", sink.bytes);
  ASSERT_EQ(3u, rec.count());
  EXPECT_EQ("Bearer tok", rec.requests()[0].header("Authorization"));
  EXPECT_EQ("https://api.dropboxapi.com/oauth2/token", rec.requests()[1].url);
  EXPECT_EQ("Bearer new", rec.requests()[2].header("Authorization"));
  EXPECT_EQ(3, rec.releases());
}

TEST_F(Download, NeedsTheTransportWithHeaders) {
  // Installs the text-only record, which is not enough for a download: the call is refused before
  // anything is sent. With no record at all, below, the code is a different one.
  rec.install(client_);
  EXPECT_EQ(-KVDBX_UNSUPPORTED, download("/a"));
  EXPECT_EQ(0u, rec.count());
  kvdbx_client_set_io(client_, nullptr);
  EXPECT_EQ(-KVDBX_BAD_CONFIG, download("/a"));
  EXPECT_STREQ("no kelvaron_io installed", kvdbx_client_last_error(client_));
}

TEST_F(Download, RefusedArgumentsSendNothing) {
  rec.install_transport(client_);
  // The cast gives the list a single element type; a bare nullptr next to string literals would
  // not deduce.
  for (const char *path : {static_cast<const char *>(nullptr), "", "/"}) {
    EXPECT_EQ(-KVDBX_INVALID_ARG, download(path));
  }
  EXPECT_EQ(-KVDBX_INVALID_ARG, download("/a", -1));
  EXPECT_EQ(-KVDBX_INVALID_ARG,
            kvdbx_client_download(client_, "/a", 0, nullptr, nullptr));
  // The byte 0xff occurs nowhere in valid UTF-8.
  EXPECT_EQ(-KVDBX_INVALID_ARG, download("/bad\xff"));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_download(nullptr, "/a", 0, Sink::write, &sink));
  EXPECT_EQ(0u, rec.count());
}

}  // namespace

// ---- Through the fixture transport -------------------------------------------------------------

namespace {

// Standard base64 with padding, for the body_base64 member of fixtures. For example "a", NUL, "b"
// is 0x610062, which splits into 24, 16, 1, 34 and gives "YQBi".
std::string base64(const std::string &bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for an empty string. The loop
  // leaves i at the first byte not yet encoded, with 0, 1 or 2 remaining.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over the other
    // bytes of the group.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kDigits[v >> s & 63];
  }
  // One byte left fills two digits, so "a" becomes "YQ=="; two bytes left fill three digits and
  // take a single "=".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8;
    for (int s = 18; s >= 6; s -= 6) out += kDigits[v >> s & 63];
    out += "=";
  }
  return out;
}

// Escapes quotes and backslashes only, so the text must hold no control characters; kResult has
// none.
std::string json_quoted(const std::string &text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// The same downloads on the default client, answered by fixtures loaded from JSON instead of
// queued replies.
class FixtureDownload : public kvdbx_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    kvdbx_set_token("tok");
    kvdbx_transport t;
    kvdbx_set_transport(kvdbx_fake_http_transport(nullptr, &t));
  }
  int download(const char *path, int64_t offset = 0) {
    return kvdbx_client_download(kvdbx_default_client(), path, offset, Sink::write, &sink);
  }
  Sink sink;
};

TEST_F(FixtureDownload, BinaryBytesOfSeveralMiBReachTheWriterExactly) {
  // The sizes cover each base64 ending: nothing, "==", "=", and full groups followed by "==", as 3
  // MiB is divisible by 3.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3 * 1024 * 1024 + 1}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>(i % 3 ? i * 13 : 0);
    // The argument header is JSON inside a JSON string, hence the backslashes. The fixture answers
    // only if the library sends exactly that header.
    const std::string doc =
        R"([{"match":"/2/files/download","status":200,)"
        R"("match_headers":{"dropbox-api-arg":"{\"path\":\"/Dir/a.bin\"}"},)"
        R"("headers":{"Dropbox-API-Result":)" + json_quoted(kResult) + R"(},)"
        R"("body_base64":")" + base64(bytes) + R"("}])";
    ASSERT_EQ(0, kvdbx_fake_load(doc.c_str()));
    sink = Sink{};
    ASSERT_EQ(0, download("/Dir/a.bin")) << kvdbx_last_error();
    EXPECT_TRUE(sink.bytes == bytes);
    // Rounded up to chunks of 65536 bytes: 0 calls for the empty file, 1 for one or two bytes, 49
    // for 3 MiB and one byte.
    EXPECT_EQ(static_cast<int>((size + 65535) / 65536), sink.calls);
    EXPECT_STREQ(kHash, kvdbx_client_stat_content_hash(kvdbx_default_client()));
  }
}

TEST_F(FixtureDownload, RequiredHeadersChooseTheFixture) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([
      {"match":"/2/files/download","status":206,"match_headers":{"Range":"bytes=4-"},
       "headers":{"Dropbox-API-Result":"{\".tag\":\"file\",\"name\":\"a\",\"size\":6}"},
       "body":"ef"},
      {"match":"/2/files/download","status":409,
       "body":"{\"error_summary\":\"path/not_found/\"}"}])"));
  // Offset 4 sends the Range that the first fixture requires. Offset 2 sends "bytes=2-", which it
  // does not accept, so the 409 answers.
  EXPECT_EQ(0, download("/a", 4));
  EXPECT_EQ("ef", sink.bytes);
  EXPECT_EQ(-KVDBX_NOT_FOUND, download("/a", 2));
  // Through the text record a fixture with required headers never answers.
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io));
  char *resp = nullptr;
  char *err = nullptr;
  int64_t status = 0;
  // Returns 0 although the status is 409: the exchange itself worked, and the HTTP error is
  // reported through status alone.
  EXPECT_EQ(0, io.post(nullptr, "https://c/2/files/download", "", "", &resp, &status, &err));
  EXPECT_EQ(409, status);
  io.free(nullptr, resp);
}

TEST_F(FixtureDownload, DocumentsWithoutTheNewMembersKeepTheirMeaning) {
  // Loading must succeed even though the first body_base64 is not valid base64; no request here
  // asks for that URL.
  ASSERT_EQ(0, kvdbx_fake_load(R"([
      {"match":"/x","status":200,"body_base64":"not base64!"},
      {"match":"/2/files/get_temporary_link","status":200,"body_match":"/a",
       "body":"{\"link\":\"https://l\"}"}])"));
  char buf[64];
  EXPECT_EQ(0, kvdbx_locator("/a", buf, sizeof buf)) << kvdbx_last_error();
  EXPECT_STREQ("https://l", buf);
  // body_match wants "/a", so this request finds no fixture, which counts as a failed exchange and
  // not as an HTTP error.
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_locator("/b", buf, sizeof buf));
  EXPECT_STREQ("fake: no fixture matched", kvdbx_last_error());
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_client_check(kvdbx_default_client()));
}

TEST_F(FixtureDownload, ABinaryBodyIsCutAtItsNulForTheTextRecord) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"/t","status":200,"body_base64":"YQBi"}])"));
  kelvaron_io io;
  kvdbx_io_fake(&io);
  char *resp = nullptr;
  int64_t status = 0;
  EXPECT_EQ(0, io.post(nullptr, "https://h/t", "", "", &resp, &status, nullptr));
  // The body decodes to "a", NUL, "b", but post hands back a char pointer with no length, so a
  // reader stops after the "a".
  EXPECT_STREQ("a", resp);
  io.free(nullptr, resp);
}

}  // namespace
