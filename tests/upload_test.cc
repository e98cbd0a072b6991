// Uploads through the transport with headers and bytes, against a small service in the test that
// keeps sessions as the real one does: the bytes arrive exactly with the right hash, in one
// request or a session as the pieces say; a reply lost on the way moves the offset instead of
// failing; refusals and misuse.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <map>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "library_test.h"

namespace {

// Pieces in these tests are measured against 4 MiB: appends of 4 and 8 MiB are taken, while 4 MiB
// + 1 byte is refused.
constexpr size_t kMiB = 1024 * 1024;

// Uses the library's own hasher on both sides, so a match shows that the same bytes arrived. 65 is
// 64 hex digits and the NUL.
std::string content_hash(const std::string &bytes) {
  kvdbx_content_hasher *h = kvdbx_content_hasher_new();
  kvdbx_content_hasher_update(h, bytes.data(), bytes.size());
  char hex[65];
  kvdbx_content_hasher_final(h, hex);
  kvdbx_content_hasher_free(h);
  return hex;
}

// The i / 7 term keeps the bytes from repeating every 256, so a misplaced piece shows. The run
// repeats after 1792 bytes, which does not divide 4 MiB: byte 0 is 0, but the first byte of the
// second 4 MiB piece is 146.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + i / 7) % 256);
  return s;
}

// The service's side of the upload routes, as a kvdbx_transport.
struct Service {
  // Keeps the body's size only; the bytes themselves end up in sessions and files.
  struct Request {
    std::string route;
    std::string arg;
    size_t size;
  };
  std::vector<Request> requests;
  // Session id to the bytes held so far. The length of the value is the offset the next request
  // must name.
  std::map<std::string, std::string> sessions;
  std::map<std::string, std::string> files;
  int next_session = 0;
  int lose_reply_of = -1;      // the request (by number) whose reply is lost after it is applied
  std::string refuse_finish;  // a finish's error reply (409), when set
  // Owns the bytes that resp->body points to after exchange returns. The next answered request
  // overwrites them.
  std::string reply_text;
  std::string header_seen;    // the last request's Content-Type
  bool other_hash = false;    // results name the hash of other bytes

  // A missing value reads as "", as does one that is not a string, so callers need no null check.
  static std::string str(yyjson_val *v) { return yyjson_is_str(v) ? yyjson_get_str(v) : ""; }

  std::string file_result(const std::string &path, const std::string &bytes) {
    return R"({"name":"x","id":"id:1","path_display":")" + path +
           R"(","rev":"015f0000000000000001","size":)" + std::to_string(bytes.size()) +
           R"(,"content_hash":")" + content_hash(other_hash ? bytes + "!" : bytes) + R"("})";
  }

  // {status, body} for one request.
  std::pair<int, std::string> serve(const std::string &route, yyjson_val *arg,
                                    const std::string &body) {
    // Checked before anything is stored, so a body that does not match its hash changes nothing. A
    // request without a hash passes.
    yyjson_val *hash = yyjson_obj_get(arg, "content_hash");
    if (hash && str(hash) != content_hash(body))
      return {400, R"({"error":{".tag":"content_hash_mismatch"}})"};
    // Shared by the one-request upload and the finish of a session, so both follow the same
    // conflict rule.
    auto commit = [&](yyjson_val *c, const std::string &bytes) -> std::pair<int, std::string> {
      const std::string path = str(yyjson_obj_get(c, "path"));
      yyjson_val *mode = yyjson_obj_get(c, "mode");
      // No mode means add. Any other mode, the update object included, replaces what is at the
      // path; the rev is not compared.
      const bool add = !mode || (yyjson_is_str(mode) && str(mode) == "add");
      if (add && files.count(path))
        return {409, R"({"error_summary":"path/conflict/file/..","error":{".tag":"path","reason":{".tag":"conflict","conflict":{".tag":"file"}},"upload_session_id":"s"}})"};
      files[path] = bytes;
      return {200, file_result(path, bytes)};
    };
    // Here the whole argument is the commit; a finish carries it under "commit" instead.
    if (route == "upload") return commit(arg, body);
    if (route == "upload_session/start") {
      const std::string id = "sid" + std::to_string(next_session++);
      // The start's body is already the first piece, so the next request must name its size as the
      // offset.
      sessions[id] = body;
      return {200, R"({"session_id":")" + id + R"("})"};
    }
    yyjson_val *cursor = yyjson_obj_get(arg, "cursor");
    const std::string id = str(yyjson_obj_get(cursor, "session_id"));
    const auto offset = static_cast<size_t>(yyjson_get_uint(yyjson_obj_get(cursor, "offset")));
    // Tested before the [] below, which would create an empty session for an unknown id.
    if (!sessions.count(id)) return {409, R"({"error":{".tag":"not_found"}})"};
    std::string &held = sessions[id];
    // A request is applied only at the exact end of the held bytes. If 8 MiB are held and the
    // cursor says 4 MiB, the reply names 8388608 as correct_offset and nothing is added.
    if (offset != held.size()) {
      const std::string inner = R"({".tag":"incorrect_offset","correct_offset":)" +
                                std::to_string(held.size()) + "}";
      // The same error sits at the top level for an append but under lookup_failed for a finish,
      // and the library has to read both.
      if (route == "upload_session/append_v2") return {409, R"({"error":)" + inner + "}"};
      return {409, R"({"error":{".tag":"lookup_failed","lookup_failed":)" + inner + "}}"};
    }
    // Added before the finish is refused or committed, and the session is never erased. A repeated
    // finish therefore finds its bytes already held and must come without any.
    held += body;
    if (route == "upload_session/append_v2") return {200, "null"};
    if (!refuse_finish.empty()) return {409, refuse_finish};
    return commit(yyjson_obj_get(arg, "commit"), held);
  }

  // Returns 1 with an error text for a failed exchange and 0 with status and body for an answered
  // one. It is static, so the service comes in through ctx.
  static int exchange(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp) {
    auto *s = static_cast<Service *>(ctx);
    const std::string url = req->url;
    const std::string prefix = "https://content.dropboxapi.com/2/files/";
    std::string arg_text;
    for (size_t i = 0; i < req->header_count; i++) {
      if (std::string(req->headers[i].name) == "Dropbox-API-Arg") arg_text = req->headers[i].value;
      if (std::string(req->headers[i].name) == "Content-Type") s->header_seen = req->headers[i].value;
    }
    // A URL outside the prefix is kept whole, so it shows up in the recorded routes.
    const std::string route = url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : url;
    const std::string body(static_cast<const char *>(req->body ? req->body : ""), req->body_size);
    // Recorded before it is served, so the current request's number is size() - 1 from here on.
    s->requests.push_back({route, arg_text, body.size()});
    yyjson_doc *doc = yyjson_read(arg_text.data(), arg_text.size(), 0);
    // The values point into doc, so it is freed only after serve; text is a string of its own and
    // outlives it.
    auto [status, text] = s->serve(route, yyjson_doc_get_root(doc), body);
    yyjson_doc_free(doc);
    // Tested after serve, so the service has applied the request while the client sees a broken
    // connection. Numbers start at 0, and the default -1 matches none.
    if (static_cast<int>(s->requests.size()) - 1 == s->lose_reply_of) {
      resp->error = const_cast<char *>("[transient] connection reset");
      return 1;
    }
    s->reply_text = text;
    resp->status = status;
    resp->body = s->reply_text.data();
    resp->body_size = s->reply_text.size();
    return 0;
  }

  kvdbx_transport transport() {
    kvdbx_transport t{};
    t.struct_size = sizeof t;
    // The record points at this object, which must stay in place for as long as the client sends
    // through it.
    t.ctx = this;
    t.exchange = exchange;
    return t;
  }
};

// Gives each test a client of its own and a fresh service. The client is freed in TearDown, before
// the service member it sends to is destroyed.
class Upload : public kvdbx_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    c = kvdbx_client_new();
    kvdbx_client_set_token(c, "tok");
    const kvdbx_transport t = service.transport();
    kvdbx_client_set_transport(c, &t);
  }
  void TearDown() override {
    kvdbx_client_free(c);
    LibraryTest::TearDown();
  }
  // Sends bytes as a host does: pieces of `piece` bytes while more follow, the rest at finish.
  int put(const std::string &path, const std::string &bytes, size_t piece,
          const kvdbx_upload_options *opts = nullptr) {
    kvdbx_upload *u = kvdbx_upload_new(c, path.c_str(), opts);
    if (!u) return -kvdbx_client_last_code(c);
    size_t at = 0;
    int rc = 0;
    // Strictly more than a piece must remain, so the last bytes go to finish even when they are
    // exactly one piece: 4 MiB in 4 MiB pieces makes no append. 20 MiB in 8 MiB pieces makes two
    // and leaves 4 MiB. The subtraction cannot wrap, since at grows only while more than a piece
    // is left.
    while (rc == 0 && bytes.size() - at > piece) {
      rc = kvdbx_upload_append(u, bytes.data() + at, piece);
      at += piece;
    }
    // Skipped after any nonzero append, a positive result included.
    if (rc == 0) rc = kvdbx_upload_finish(u, bytes.data() + at, bytes.size() - at);
    kvdbx_upload_free(u);
    return rc;
  }
  Service service;
  kvdbx_client *c = nullptr;
};

TEST_F(Upload, FilesArriveByteForByteInOneRequestOrASessionAsThePiecesSay) {
  struct Case {
    const char *name;
    size_t size;
    size_t piece;
    std::vector<std::string> routes;
  };
  // The first append opens the session and later ones use append_v2; with no append at all, finish
  // sends a single upload.
  const Case cases[] = {
      {"one byte", 1, 8 * kMiB, {"upload"}},
      {"empty", 0, 8 * kMiB, {"upload"}},
      {"a whole piece", 4 * kMiB, 4 * kMiB, {"upload"}},
      {"4 MiB + 1", 4 * kMiB + 1, 4 * kMiB, {"upload_session/start", "upload_session/finish"}},
      {"20 MiB",
       20 * kMiB,
       8 * kMiB,
       {"upload_session/start", "upload_session/append_v2", "upload_session/finish"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    service.requests.clear();
    // Files stay in the service between cases, so each needs its own path: adding at a taken one
    // is a conflict.
    const std::string path = std::string("/up/") + k.name;
    const std::string bytes = pattern(k.size);
    ASSERT_EQ(0, put(path, bytes, k.piece)) << kvdbx_client_last_error(c);
    // EXPECT_TRUE on the comparison keeps megabytes of content out of a failure message.
    EXPECT_TRUE(service.files[path] == bytes);
    std::vector<std::string> routes;
    for (const auto &r : service.requests) routes.push_back(r.route);
    EXPECT_EQ(k.routes, routes);
    EXPECT_EQ("application/octet-stream", service.header_seen);
    EXPECT_STREQ(content_hash(bytes).c_str(), kvdbx_client_stat_content_hash(c));
    EXPECT_STREQ(path.c_str(), kvdbx_client_stat_path_display(c));
    EXPECT_EQ(static_cast<int64_t>(k.size), kvdbx_client_stat_size(c));
    EXPECT_STREQ("ok", kvdbx_client_last_error(c));
  }
}

TEST_F(Upload, TheArgumentIsAsciiWithTheCommitAndTheHash) {
  kvdbx_upload_options o{};
  o.struct_size = sizeof o;
  o.mode = KVDBX_UPLOAD_UPDATE;
  o.rev = "015f0000000000000001";
  o.flags = KVDBX_WRITE_AUTORENAME;
  o.client_modified = "2024-01-02T03:04:05Z";
  ASSERT_EQ(0, put("/Grüße/\xF0\x9F\x98\x80.txt", "hi", 4 * kMiB, &o)) << kvdbx_client_last_error(c);
  ASSERT_EQ(1u, service.requests.size());
  EXPECT_EQ(R"({"path":"/Gr\u00FC\u00DFe/\uD83D\uDE00.txt","mode":{".tag":"update","update":"015f0000000000000001"},)"
            R"("autorename":true,"client_modified":"2024-01-02T03:04:05Z","content_hash":")" +
                content_hash("hi") + "\"}",
            service.requests[0].arg);
  for (char ch : service.requests[0].arg) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F);
}

TEST_F(Upload, AnExistingFileIsAConflictUnlessOverwritten) {
  ASSERT_EQ(0, put("/a.txt", "one", 4 * kMiB));
  // Null options mean add, so the second put fails and leaves "one" stored.
  EXPECT_EQ(-KVDBX_CONFLICT, put("/a.txt", "two", 4 * kMiB));
  EXPECT_EQ(KVDBX_WRITE_CONFLICT_FILE, kvdbx_client_write_failure(c));
  EXPECT_STREQ("path/conflict/file/..", kvdbx_client_last_error_summary(c));
  kvdbx_upload_options o{};
  o.struct_size = sizeof o;
  o.mode = KVDBX_UPLOAD_OVERWRITE;
  ASSERT_EQ(0, put("/a.txt", "two", 4 * kMiB, &o));
  EXPECT_EQ("two", service.files["/a.txt"]);
}

TEST_F(Upload, ALostReplyMovesTheOffsetAndTheSameCallIsMadeAgain) {
  // Two appends of 4 MiB, then 4 MiB + 5 bytes for the finish.
  const std::string bytes = pattern(12 * kMiB + 5);
  service.lose_reply_of = 1;  // the first append reaches the service, its reply does not
  kvdbx_upload *u = kvdbx_upload_new(c, "/big.bin", nullptr);
  ASSERT_NE(nullptr, u);
  ASSERT_EQ(0, kvdbx_upload_append(u, bytes.data(), 4 * kMiB));
  EXPECT_STRNE("", kvdbx_upload_session_id(u));
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_upload_append(u, bytes.data() + 4 * kMiB, 4 * kMiB));
  // The client cannot know that the piece was applied, so its offset stays put and the caller
  // repeats the call with the same bytes.
  EXPECT_EQ(static_cast<int64_t>(4 * kMiB), kvdbx_upload_offset(u));
  // Sent again: the service answers that it holds the piece already, and nothing is sent twice.
  ASSERT_EQ(0, kvdbx_upload_append(u, bytes.data() + 4 * kMiB, 4 * kMiB))
      << kvdbx_client_last_error(c);
  EXPECT_EQ(static_cast<int64_t>(8 * kMiB), kvdbx_upload_offset(u));
  ASSERT_EQ(0, kvdbx_upload_finish(u, bytes.data() + 8 * kMiB, bytes.size() - 8 * kMiB))
      << kvdbx_client_last_error(c);
  kvdbx_upload_free(u);
  EXPECT_TRUE(service.files["/big.bin"] == bytes);
  EXPECT_STREQ(content_hash(bytes).c_str(), kvdbx_client_stat_content_hash(c));
  ASSERT_EQ(4u, service.requests.size());
  // Request 2 is the repeated piece, sent in full at offset 4 MiB. The service holds 8 MiB,
  // answers with that offset and adds nothing, and since 8 MiB is exactly the end of the piece the
  // append succeeds.
  EXPECT_EQ(4 * kMiB, service.requests[2].size);
  EXPECT_EQ("upload_session/finish", service.requests[3].route);
}

TEST_F(Upload, ALostFinishReplyIsFinishedWithAnEmptyBody) {
  const std::string bytes = pattern(4 * kMiB + 9);
  // Request 0 is the start, so 1 is the finish.
  service.lose_reply_of = 1;
  kvdbx_upload *u = kvdbx_upload_new(c, "/f.bin", nullptr);
  ASSERT_EQ(0, kvdbx_upload_append(u, bytes.data(), 4 * kMiB));
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_upload_finish(u, bytes.data() + 4 * kMiB, 9));
  // The file is stored already; the service answers the repeated finish by its offset, and a
  // finish without bytes at that offset is what the service asks for. Here it commits again.
  service.files.clear();
  ASSERT_EQ(0, kvdbx_upload_finish(u, bytes.data() + 4 * kMiB, 9)) << kvdbx_client_last_error(c);
  // The lost finish left 4 MiB + 9 bytes in the session. The same 9 bytes are refused for their
  // offset, and the library then finishes at the right one with an empty body.
  EXPECT_EQ(0u, service.requests.back().size);
  EXPECT_TRUE(service.files["/f.bin"] == bytes);
  kvdbx_upload_free(u);
}

TEST_F(Upload, AStoredSessionIsResumedAtTheServicesOffset) {
  const std::string bytes = pattern(12 * kMiB + 3);
  kvdbx_upload *u = kvdbx_upload_new(c, "/r.bin", nullptr);
  ASSERT_EQ(0, kvdbx_upload_append(u, bytes.data(), 4 * kMiB));
  ASSERT_EQ(0, kvdbx_upload_append(u, bytes.data() + 4 * kMiB, 4 * kMiB));
  // Copied, because the upload that holds the id is freed next.
  const std::string id = kvdbx_upload_session_id(u);
  kvdbx_upload_free(u);
  // A later run knows only the id and claims 0 bytes: the service holds 8 MiB, past the piece.
  u = kvdbx_upload_resume(c, "/r.bin", nullptr, id.c_str(), 0);
  ASSERT_NE(nullptr, u);
  EXPECT_STREQ(id.c_str(), kvdbx_upload_session_id(u));
  // 1 is neither success nor an error: the service's offset lies past the end of this piece, so
  // the caller must go on from kvdbx_upload_offset().
  EXPECT_EQ(1, kvdbx_upload_append(u, bytes.data(), 4 * kMiB));
  EXPECT_STREQ("offset moved", kvdbx_client_last_error(c));
  EXPECT_EQ(static_cast<int64_t>(8 * kMiB), kvdbx_upload_offset(u));
  ASSERT_EQ(0, kvdbx_upload_append(u, bytes.data() + 8 * kMiB, 4 * kMiB));
  ASSERT_EQ(0, kvdbx_upload_finish(u, bytes.data() + 12 * kMiB, 3)) << kvdbx_client_last_error(c);
  kvdbx_upload_free(u);
  EXPECT_TRUE(service.files["/r.bin"] == bytes);
}

TEST_F(Upload, AFinishRefusedForSpaceIsToldApart) {
  service.refuse_finish =
      R"({"error":{".tag":"path","path":{".tag":"insufficient_space"}}})";
  // One byte over a piece forces a session; a single upload would never reach refuse_finish.
  EXPECT_EQ(-KVDBX_BAD_REQUEST, put("/s.bin", pattern(4 * kMiB + 1), 4 * kMiB));
  EXPECT_EQ(KVDBX_WRITE_INSUFFICIENT_SPACE, kvdbx_client_write_failure(c));
}

TEST_F(Upload, AResultWithTheHashOfOtherBytesIsAProtocolError) {
  service.other_hash = true;
  // The service has stored the file, yet the call fails because the hash in the result is not that
  // of the bytes sent. No hash is left behind for the caller to read.
  EXPECT_EQ(-KVDBX_PROTOCOL, put("/h.bin", pattern(4 * kMiB + 1), 4 * kMiB));
  EXPECT_STREQ("", kvdbx_client_stat_content_hash(c));
}

TEST_F(Upload, MisuseIsRefusedWithNothingSent) {
  EXPECT_EQ(nullptr, kvdbx_upload_new(nullptr, "/a", nullptr));
  EXPECT_EQ(nullptr, kvdbx_upload_new(c, "/", nullptr));
  kvdbx_upload_options o{};
  o.struct_size = sizeof o;
  o.mode = KVDBX_UPLOAD_UPDATE;
  EXPECT_EQ(nullptr, kvdbx_upload_new(c, "/a", &o));  // no rev
  o.mode = 7;
  EXPECT_EQ(nullptr, kvdbx_upload_new(c, "/a", &o));
  o = kvdbx_upload_options{};
  // Too small a struct_size is refused even though every other field is zero.
  o.struct_size = 8;
  EXPECT_EQ(nullptr, kvdbx_upload_new(c, "/a", &o));
  EXPECT_EQ(nullptr, kvdbx_upload_resume(c, "/a", nullptr, "", 0));
  EXPECT_EQ(nullptr, kvdbx_upload_resume(c, "/a", nullptr, "sid", -1));
  // The constructors can only return null, so the reason is read from the client.
  EXPECT_EQ(KVDBX_INVALID_ARG, kvdbx_client_last_code(c));
  kvdbx_upload *u = kvdbx_upload_new(c, "/a", nullptr);
  ASSERT_NE(nullptr, u);
  const std::string piece(4 * kMiB + 1, 'x');
  // In turn: a size that is not a whole piece, no bytes at all, and a null pointer with a size.
  // None of them spoils the upload, which finishes normally below.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_upload_append(u, piece.data(), piece.size()));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_upload_append(u, piece.data(), 0));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_upload_finish(u, nullptr, 3));
  EXPECT_EQ(0u, service.requests.size());
  ASSERT_EQ(0, kvdbx_upload_finish(u, "x", 1));
  // A finished upload takes no second finish.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_upload_finish(u, "x", 1));
  kvdbx_upload_free(u);
  kvdbx_upload_free(nullptr);
  EXPECT_EQ(-1, kvdbx_upload_offset(nullptr));
  EXPECT_STREQ("", kvdbx_upload_session_id(nullptr));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_upload_append(nullptr, "x", 1));
}

TEST_F(Upload, AKelvaronIoCannotCarryAnUpload) {
  kelvaron_io io{};
  io.post = [](void *, const char *, const char *, const char *, char **, int64_t *,
               char **) { return 1; };
  // Replaces the transport installed in SetUp. This record's post takes no headers and no body
  // size, and the finish reports the upload as unsupported.
  kvdbx_client_set_io(c, &io);
  kvdbx_upload *u = kvdbx_upload_new(c, "/a", nullptr);
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_upload_finish(u, "x", 1));
  kvdbx_upload_free(u);
}

}  // namespace
