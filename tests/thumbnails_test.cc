// Thumbnails: batches of at most 25 paths on the content host, the format, size and mode sent
// as asked, the arguments refused before a request, the images decoded from base64 byte for
// byte, each path's own failure, the metadata in the entry table and the media info.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;
using std::string;

// Written out in full because api_url() builds on kApiOrigin, while thumbnail batches go to the
// content host.
const string kContentUrl =
    "https://content.dropboxapi.com/2/files/get_thumbnail_batch?authorization=Bearer%20tok";

// prefix, the number, suffix; appended in place: GCC 12 at -O3 misreads a literal put in front
// of a temporary (-Wrestrict).
string numbered(const char *prefix, size_t i, const char *suffix) {
  string s(prefix);
  s += std::to_string(i);
  s += suffix;
  return s;
}

// A success for the file /p/NAME, its image given as base64.
string success(const string &name, const string &base64, const string &media_info = "") {
  // The object is left open so that media_info can follow as its last member; the return statement
  // adds the closing brace. The size is 3 whatever the image holds, which fits "AAEC", the image
  // most tests use.
  string meta = R"({".tag":"file","name":")" + name + R"(","id":"id:)" + name +
                R"(","path_lower":"/p/)" + name + R"(","path_display":"/P/)" + name +
                R"(","rev":"a1c10ce0dd78","size":3)";
  if (!media_info.empty()) meta += R"(,"media_info":)" + media_info;
  return R"({".tag":"success","metadata":)" + meta + R"(},"thumbnail":")" + base64 + "\"}";
}

string failure(const string &inside) {
  // The argument is a whole JSON value put in as it is, so failure("{}") makes a failure that has
  // no tag.
  return R"({".tag":"failure","failure":)" + inside + "}";
}

string batch(const std::vector<string> &entries) {
  string text = R"({"entries":[)";
  for (size_t i = 0; i < entries.size(); i++) text += (i ? "," : "") + entries[i];
  return text + "]}";
}

// The image of the client's thumbnail i as bytes.
string image(const kvdbx_client *client, int i) {
  uint64_t n = 0;
  const void *data = kvdbx_client_thumbnail_data(client, i, &n);
  return data ? string(static_cast<const char *>(data), n) : string("<none>");
}

// The client that a transport's hook cancels (the hook takes no context of its own).
kvdbx_client *g_to_cancel = nullptr;

class ThumbnailsTest : public ClientRequestsTest {
 protected:
  // Always passes the vector's own length, so a test that needs a negative count or a null array
  // calls kvdbx_client_thumbnails itself.
  int thumbnails(const std::vector<const char *> &paths, const char *format = nullptr,
                 const char *size = nullptr, const char *mode = nullptr) {
    return kvdbx_client_thumbnails(client, paths.data(), static_cast<int>(paths.size()),
                                   format, size, mode);
  }
};

TEST_F(ThumbnailsTest, FormatSizeAndModeAreSentAsAsked) {
  struct Case {
    const char *format, *size, *mode;
    const char *sent;
  };
  // The first row shows what null arguments turn into: jpeg, w64h64 and strict.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, R"("format":"jpeg","size":"w64h64","mode":"strict")"},
      {"png", "w256h256", "bestfit", R"("format":"png","size":"w256h256","mode":"bestfit")"},
      {"webp", "w2048h1536", "fitone_bestfit",
       R"("format":"webp","size":"w2048h1536","mode":"fitone_bestfit")"},
      {"jpeg", "w32h32", "original", R"("format":"jpeg","size":"w32h32","mode":"original")"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sent);
    // The reply is the same for all formats; only what the request says is under test here.
    rt.push(ok(batch({success("a.jpg", "AAEC")})));
    // The path is given without its leading slash, and the body checked below has "/p/a.jpg": the
    // library adds it.
    ASSERT_EQ(0, thumbnails({"p/a.jpg"}, c.format, c.size, c.mode))
        << kvdbx_client_last_error(client);
    EXPECT_EQ(kContentUrl, rt.last().url);
    // The whole body is compared, so the order of its members and the absence of extra ones are
    // checked too.
    EXPECT_EQ(string(R"({"entries":[{"path":"/p/a.jpg",)") + c.sent + "}]}", rt.last().body);
    EXPECT_EQ("application/json", rt.last().content_type);
  }
}

TEST_F(ThumbnailsTest, RefusedArgumentsSendNothing) {
  const char *one[] = {"/a.jpg"};
  // Here and in root the first path is good, so one bad path must refuse the whole call instead of
  // being left out of it.
  const char *holes[] = {"/a.jpg", nullptr};
  const char *root[] = {"/a.jpg", "/"};
  const char *empty[] = {""};
  const char *bad_text[] = {"/\xff.jpg"};
  struct Case {
    const char *const *paths;
    int count;
    const char *format, *size, *mode;
    const char *message;
  };
  // Names match exactly, so "JPEG" is refused, and only a null asks for the default: an empty size
  // is an error. In each row a single argument is wrong, so the message can be tied to it.
  const Case cases[] = {
      {one, 1, "gif", nullptr, nullptr, "unknown thumbnail format"},
      {one, 1, "JPEG", nullptr, nullptr, "unknown thumbnail format"},
      {one, 1, nullptr, "w3200h2400", nullptr, "unknown thumbnail size"},
      {one, 1, nullptr, "256x256", nullptr, "unknown thumbnail size"},
      {one, 1, nullptr, "", nullptr, "unknown thumbnail size"},
      {one, 1, nullptr, nullptr, "fit", "unknown thumbnail mode"},
      {one, -1, nullptr, nullptr, nullptr, "negative count"},
      {nullptr, 1, nullptr, nullptr, nullptr, "no paths"},
      {holes, 2, nullptr, nullptr, nullptr, "a path names no file"},
      {root, 2, nullptr, nullptr, nullptr, "a path names no file"},
      {empty, 1, nullptr, nullptr, nullptr, "a path names no file"},
      {bad_text, 1, nullptr, nullptr, nullptr, "path not valid UTF-8"},
  };
  // A table to keep: a refused call leaves it as it was.
  rt.push(ok(batch({success("a.jpg", "AAEC")})));
  ASSERT_EQ(0, thumbnails({"/a.jpg"}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(-KVDBX_INVALID_ARG,
              kvdbx_client_thumbnails(client, c.paths, c.count, c.format, c.size, c.mode));
    EXPECT_STREQ(c.message, kvdbx_client_last_error(client));
    // The one request is the one that filled the table above; the count of thumbnails below shows
    // that the table outlived the refusal.
    EXPECT_EQ(1u, rt.count());
    EXPECT_EQ(1, kvdbx_client_thumbnail_count(client));
  }
  // There is no client to record a message on, so only the result is checked.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_thumbnails(nullptr, one, 1, nullptr, nullptr, nullptr));
  // None at all: both tables emptied, nothing sent.
  EXPECT_EQ(0, kvdbx_client_thumbnails(client, nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, kvdbx_client_thumbnail_count(client));
  EXPECT_EQ(0, kvdbx_client_count(client));
  EXPECT_EQ(1u, rt.count());
  // Good arguments without a token are refused as an authorization error, again before a request
  // goes out.
  kvdbx_client_set_token(client, nullptr);
  EXPECT_EQ(-KVDBX_AUTH, thumbnails({"/a.jpg"}));
  EXPECT_EQ(1u, rt.count());
}

// 25 paths go in one request, 26 in two (25 and 1), 51 in three; index i stays with path i.
TEST_F(ThumbnailsTest, AtMost25PathsARequest) {
  // The counts sit at the edges of the limit: one path, a full request, one path over, and one
  // over two full requests.
  for (int count : {1, 25, 26, 51}) {
    SCOPED_TRACE(count);
    std::vector<string> names;
    std::vector<const char *> paths;
    for (int i = 0; i < count; i++) names.push_back(numbered("/p/f", i, ".jpg"));
    for (const string &n : names) paths.push_back(n.c_str());
    // The transport is shared by all the counts and its record only grows, so each round looks at
    // the difference.
    const size_t before = rt.count();
    // The replies are cut the way the requests must be. For 26 paths they hold 25 entries and 1; a
    // library that split elsewhere would get replies of the wrong length.
    for (int from = 0; from < count; from += 25) {
      std::vector<string> entries;
      for (int i = from; i < count && i < from + 25; i++)
        entries.push_back(success(numbered("f", i, ".jpg"), "AAEC"));
      rt.push(ok(batch(entries)));
    }
    ASSERT_EQ(0, thumbnails(paths)) << kvdbx_client_last_error(client);
    const size_t requests = rt.count() - before;
    // Rounds up: 25 gives 49 / 25 = 1, 26 gives 50 / 25 = 2 and 51 gives 75 / 25 = 3.
    EXPECT_EQ(static_cast<size_t>((count + 24) / 25), requests);
    for (size_t r = 0; r < requests; r++) {
      const string &body = rt.requests()[before + r].body;
      const int first = static_cast<int>(r) * 25;
      // The last request takes what is left: for 51 paths, request 2 starts at path 50 and holds
      // 1.
      const int in_request = count - first < 25 ? count - first : 25;
      size_t at = 0;
      int seen = 0;
      while ((at = body.find("\"path\":", at)) != string::npos) {
        // Steps past the start of this match; otherwise find() would return it again and the loop
        // would not end.
        at++;
        seen++;
      }
      EXPECT_EQ(in_request, seen) << body;
      EXPECT_NE(string::npos, body.find(numbered("\"/p/f", first, ".jpg\"")));
    }
    ASSERT_EQ(count, kvdbx_client_thumbnail_count(client));
    ASSERT_EQ(count, kvdbx_client_count(client));
    for (int i = 0; i < count; i++) {
      // An index runs on across requests: entry 25 is f25.jpg, which came first in the second
      // reply.
      EXPECT_EQ(numbered("f", i, ".jpg"), kvdbx_client_name(client, i));
      EXPECT_EQ(0, kvdbx_client_thumbnail_code(client, i));
    }
  }
}

TEST_F(ThumbnailsTest, ImagesAreDecodedByteForByte) {
  struct Case {
    const char *base64;
    string bytes;
  };
  // Covers two padding characters, one and none, zero bytes at either end, and the digits "/" and
  // "+": "/+8A" is 63, 62, 60, 0, which packs into ff ef 00. The explicit lengths are needed
  // because a string made from a bare literal would end at its first NUL.
  const Case cases[] = {
      {"AA==", string(1, '\0')},
      {"AAE=", string("\0\1", 2)},
      {"AAEC", string("\0\1\2", 3)},
      {"/+8A", string("\xff\xef\x00", 3)},
      {"iVBORw0KGgo=", string("\x89PNG\r\n\x1a\n", 8)},
      {"SGVsbG8sIHdvcmxkIQ==", "Hello, world!"},
  };
  std::vector<string> entries;
  std::vector<string> names;
  for (size_t i = 0; i < std::size(cases); i++) {
    names.push_back(numbered("/p/i", i, ".png"));
    entries.push_back(success(numbered("i", i, ".png"), cases[i].base64));
  }
  std::vector<const char *> paths;
  for (const string &n : names) paths.push_back(n.c_str());
  // All the images travel in one batch, so a wrong length for one would also show in its
  // neighbours.
  rt.push(ok(batch(entries)));
  ASSERT_EQ(0, thumbnails(paths, "png"));
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].base64);
    EXPECT_EQ(cases[i].bytes, image(client, static_cast<int>(i)));
  }
}

// Each path has its own outcome; the others are not touched by it.
TEST_F(ThumbnailsTest, EachPathFailsOnItsOwn) {
  struct Case {
    string entry;
    int code;
    const char *message;
  };
  // Good entries stand first and last, so the failures between them must neither stop the decoding
  // nor shift an index. A tag the library does not know becomes a bad request with the tag as its
  // message, and a path failure adds its inner tag, as in "path/not_found". The bad base64 texts
  // are one of 3 characters, padding in the middle, a space, nothing at all, and three padding
  // characters.
  const Case cases[] = {
      {success("ok.jpg", "AAEC"), 0, ""},
      {failure(R"({".tag":"path","path":{".tag":"not_found"}})"), KVDBX_NOT_FOUND,
       "path/not_found"},
      {failure(R"({".tag":"path","path":{".tag":"not_file"}})"), KVDBX_BAD_REQUEST,
       "path/not_file"},
      {failure(R"({".tag":"unsupported_extension"})"), KVDBX_UNSUPPORTED,
       "unsupported_extension"},
      {failure(R"({".tag":"unsupported_image"})"), KVDBX_UNSUPPORTED, "unsupported_image"},
      {failure(R"({".tag":"conversion_error"})"), KVDBX_UNSUPPORTED, "conversion_error"},
      {failure(R"({".tag":"encrypted_content"})"), KVDBX_UNSUPPORTED, "encrypted_content"},
      {failure(R"({".tag":"something_new"})"), KVDBX_BAD_REQUEST, "something_new"},
      {failure("{}"), KVDBX_PROTOCOL, "thumbnail failure without a reason"},
      {success("bad.jpg", "AAE"), KVDBX_PROTOCOL, "thumbnail not base64"},
      {success("bad.jpg", "AA=E"), KVDBX_PROTOCOL, "thumbnail not base64"},
      {success("bad.jpg", "AA AA"), KVDBX_PROTOCOL, "thumbnail not base64"},
      {success("bad.jpg", ""), KVDBX_PROTOCOL, "thumbnail not base64"},
      {success("bad.jpg", "A==="), KVDBX_PROTOCOL, "thumbnail not base64"},
      {R"({".tag":"success","metadata":{".tag":"file","name":"x"}})", KVDBX_PROTOCOL,
       "bad thumbnail entry"},
      {R"({".tag":"success","metadata":{".tag":"folder","name":"x"},"thumbnail":"AAEC"})",
       KVDBX_PROTOCOL, "bad thumbnail entry"},
      {"7", KVDBX_PROTOCOL, "bad thumbnail entry"},
      // A name that a NUL cuts short, or none, would name another file.
      {R"({".tag":"success","metadata":{".tag":"file","name":"\u0000d.png"},"thumbnail":"AAEC"})",
       KVDBX_PROTOCOL, "bad thumbnail entry"},
      {R"({".tag":"success","metadata":{".tag":"file","name":""},"thumbnail":"AAEC"})",
       KVDBX_PROTOCOL, "bad thumbnail entry"},
      {success("last.jpg", "AAEC"), 0, ""},
  };
  std::vector<string> entries;
  std::vector<string> names;
  for (size_t i = 0; i < std::size(cases); i++) {
    entries.push_back(cases[i].entry);
    // The asked names differ from those in the replies, so the name in the table tells which of
    // the two it was taken from.
    names.push_back(numbered("/Asked/n", i, ".jpg"));
  }
  std::vector<const char *> paths;
  for (const string &n : names) paths.push_back(n.c_str());
  rt.push(ok(batch(entries)));
  // The call succeeds and the last error reads "ok" although most entries failed: an entry's
  // failure is reported only through its own code and message.
  ASSERT_EQ(0, thumbnails(paths));
  EXPECT_STREQ("ok", kvdbx_client_last_error(client));
  ASSERT_EQ(static_cast<int>(std::size(cases)), kvdbx_client_thumbnail_count(client));
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].entry);
    const int idx = static_cast<int>(i);
    EXPECT_EQ(cases[i].code, kvdbx_client_thumbnail_code(client, idx));
    EXPECT_STREQ(cases[i].message, kvdbx_client_thumbnail_error(client, idx));
    if (cases[i].code == 0) {
      EXPECT_EQ(string("\0\1\2", 3), image(client, idx));
      continue;
    }
    EXPECT_EQ("<none>", image(client, idx));
    // A path whose image is not base64 keeps the metadata the service gave; one without
    // usable metadata is named by the path as asked.
    if (cases[i].entry.find("\"bad.jpg\"") != string::npos) {
      EXPECT_STREQ("bad.jpg", kvdbx_client_name(client, idx));
      continue;
    }
    // The name is the last part of the asked path: entry 1, asked for as /Asked/n1.jpg, is called
    // n1.jpg. It has no id, since the service gave none.
    EXPECT_EQ(numbered("n", i, ".jpg"), kvdbx_client_name(client, idx));
    EXPECT_STREQ("", kvdbx_client_id(client, idx));
  }
  // An index outside the table gives the plain positive code, not the negated form that the
  // requests return.
  EXPECT_EQ(KVDBX_INVALID_ARG, kvdbx_client_thumbnail_code(client, -1));
  EXPECT_EQ(KVDBX_INVALID_ARG,
            kvdbx_client_thumbnail_code(client, static_cast<int>(std::size(cases))));
  // Starts at 99 so that the 0 checked below must have been written by the call.
  uint64_t n = 99;
  EXPECT_EQ(nullptr, kvdbx_client_thumbnail_data(client, -1, &n));
  EXPECT_EQ(0u, n);
}

TEST_F(ThumbnailsTest, MetadataAndMediaInfo) {
  const string photo =
      R"({".tag":"metadata","metadata":{".tag":"photo","dimensions":{"height":768,"width":1024},)"
      R"("location":{"latitude":37.7833,"longitude":122.4167},"time_taken":"2015-05-12T15:50:38Z"}})";
  // The time is no timestamp and must come out as an empty text, without costing the entry its
  // dimensions or duration.
  const string video =
      R"({".tag":"metadata","metadata":{".tag":"video","dimensions":{"height":720,"width":1280},)"
      R"("time_taken":"yesterday","duration":61000}})";
  // Media info that is pending and media info that is absent must read the same.
  rt.push(ok(batch({success("a.jpg", "AAEC", photo), success("b.mp4", "AAEC", video),
                    success("c.jpg", "AAEC", R"({".tag":"pending"})"), success("d.jpg", "AAEC")})));
  // The last path is an id, which is accepted in place of a path.
  ASSERT_EQ(0, thumbnails({"/p/a.jpg", "/p/b.mp4", "/p/c.jpg", "id:d.jpg"}));
  struct Want {
    int64_t width, height, duration;
    const char *taken;
  };
  // -1 stands for a number that is not known, so the photo has -1 as its duration. Width and
  // height differ, so swapping them would fail.
  const Want want[] = {{1024, 768, -1, "2015-05-12T15:50:38Z"},
                       {1280, 720, 61000, ""},
                       {-1, -1, -1, ""},
                       {-1, -1, -1, ""}};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].width, kvdbx_client_media_width(client, i));
    EXPECT_EQ(want[i].height, kvdbx_client_media_height(client, i));
    EXPECT_EQ(want[i].duration, kvdbx_client_media_duration_ms(client, i));
    EXPECT_STREQ(want[i].taken, kvdbx_client_media_time_taken(client, i));
  }
  // Index 4 is one past the last entry and reads like an entry without media info.
  EXPECT_EQ(-1, kvdbx_client_media_width(client, 4));
  EXPECT_STREQ("", kvdbx_client_media_time_taken(client, 4));
  // The metadata as a listing gives it.
  EXPECT_STREQ("b.mp4", kvdbx_client_name(client, 1));
  EXPECT_STREQ("id:b.mp4", kvdbx_client_id(client, 1));
  EXPECT_STREQ("/P/b.mp4", kvdbx_client_path_display(client, 1));
  EXPECT_EQ(3, kvdbx_client_size(client, 1));
  EXPECT_STREQ("a1c10ce0dd78", kvdbx_client_rev(client, 1));
  // The result text is searched for the last entry, d.jpg.
  EXPECT_NE(string::npos, string(kvdbx_client_result_json(client)).find(R"("name":"d.jpg")"));
  // A listing replaces the entry table, and the thumbnails with it.
  rt.push(ok(page(file_meta("x.txt", 1), nullptr, false)));
  ASSERT_EQ(0, kvdbx_client_list(client, "/f"));
  EXPECT_EQ(0, kvdbx_client_thumbnail_count(client));
}

// A request that fails ends the call: the tables keep the requests before it.
TEST_F(ThumbnailsTest, AFailedRequestEndsTheCall) {
  std::vector<string> names;
  std::vector<const char *> paths;
  // 30 paths make two requests, of 25 and 5, so the second can fail after the first has filled the
  // tables.
  for (int i = 0; i < 30; i++) names.push_back(numbered("/p/f", i, ".jpg"));
  for (const string &n : names) paths.push_back(n.c_str());
  std::vector<string> first;
  for (int i = 0; i < 25; i++) first.push_back(success(numbered("f", i, ".jpg"), "AAEC"));
  struct Case {
    Reply second;
    int rc;
  };
  const Case cases[] = {
      {http(429, R"({"error_summary":"too_many_requests/"})"), -KVDBX_RATE_LIMITED},
      {ok(batch({success("f25.jpg", "AAEC")})), -KVDBX_PROTOCOL},  // answers 1 of 5
      {ok("[]"), -KVDBX_PROTOCOL},
  };
  for (const Case &c : cases) {
    // Both replies are queued before the call, and each case fills the tables anew from the first
    // one.
    rt.push(ok(batch(first)));
    rt.push(c.second);
    EXPECT_EQ(c.rc, thumbnails(paths));
    EXPECT_EQ(25, kvdbx_client_thumbnail_count(client));
    EXPECT_EQ(25, kvdbx_client_count(client));
  }
  // A first request that fails leaves the tables as they were.
  rt.push(http(500, "{}"));
  // This call has a single path, so the 25 entries counted next are those of the last case above.
  EXPECT_EQ(-KVDBX_TRANSPORT, thumbnails({"/p/a.jpg"}));
  EXPECT_EQ(25, kvdbx_client_thumbnail_count(client));
  // A cancel between requests stops before the next.
  const size_t sent = rt.count();
  g_to_cancel = client;
  // The hook runs while the first request is under way. Its reply still arrives and its 25 entries
  // are kept, but the cancel is seen before the second request, so the record grows by one only.
  rt.on_post = [](RecordingTransport *) { kvdbx_client_cancel(g_to_cancel); };
  rt.push(ok(batch(first)));
  EXPECT_EQ(-KVDBX_CANCELLED, thumbnails(paths));
  EXPECT_EQ(sent + 1, rt.count());
  EXPECT_EQ(25, kvdbx_client_thumbnail_count(client));
}

}  // namespace
