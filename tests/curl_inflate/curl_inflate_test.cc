// The curl transport's inflater (io_curl/kvdbx_io_curl_inflate.h), without libcurl or a network:
// gzip bodies of every kind against the reply cap, the Content-Encoding header lines that say a
// body is compressed, and what decode_body hands on to the library.
#include <libdeflate.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kvdbx_io_curl_inflate.h"
#include "kvdbx_io_curl_request.h"

namespace {

namespace inflate = kvdbx_curl_inflate;
namespace req = kvdbx_curl_request;
using inflate::Decoded;
using inflate::Inflated;
using req::BodyEncoding;

// One gzip member of `text`, as a service would send it.
std::string gzip_of(const std::string &text, int level = 6) {
  libdeflate_compressor *c = libdeflate_alloc_compressor(level);
  EXPECT_NE(nullptr, c);
  if (!c) return std::string();
  std::string out(libdeflate_gzip_compress_bound(c, text.size()), '\0');
  size_t n = libdeflate_gzip_compress(c, text.data(), text.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  EXPECT_NE(0u, n);
  out.resize(n);
  return out;
}

// The same bytes with the one `at_from_end` bytes before the end changed.
std::string flipped(std::string s, size_t at_from_end) {
  s[s.size() - at_from_end] = static_cast<char>(s[s.size() - at_from_end] ^ 0x5A);
  return s;
}

// A listing page's worth of JSON text: compressible, as the service's replies are.
std::string json_text(size_t n) {
  std::string s = "{\"entries\":[";
  for (int i = 0; s.size() < n; i++) {
    s += "{\".tag\":\"file\",\"name\":\"file-" + std::to_string(i) + ".txt\",\"size\":" +
         std::to_string(i * 7919) + "},";
  }
  s.resize(n);
  return s;
}

struct InflateCase {
  std::string name;
  std::string in;
  uint64_t cap;
  Inflated result;
  std::string out;  // on kOk
};

std::vector<InflateCase> inflate_cases() {
  const std::string page = json_text(200000);
  const std::string small = "{\"name\":\"report.pdf\",\"size\":48213}";
  const std::string gz_page = gzip_of(page);
  const std::string zeros(4 << 20, '0');
  std::string exact(65536, 'x');
  // A member that is mostly one repeated byte compresses to a few hundred bytes.
  std::vector<InflateCase> cases = {
      {"one member", gz_page, 64 << 20, Inflated::kOk, page},
      {"one member, the fastest level", gzip_of(page, 1), 64 << 20, Inflated::kOk, page},
      {"the empty text compressed", gzip_of(""), 1024, Inflated::kOk, ""},
      {"no bytes at all", "", 1024, Inflated::kOk, ""},
      {"two members", gzip_of(small) + gzip_of(page), 64 << 20, Inflated::kOk, small + page},
      // The last trailer announces 35 bytes: the buffer starts small and grows.
      {"two members, the last one small", gz_page + gzip_of(small), 64 << 20, Inflated::kOk,
       page + small},
      {"exactly the cap", gzip_of(exact), exact.size(), Inflated::kOk, exact},
      {"the cap, through growth", gzip_of(exact.substr(0, 1000)) + gzip_of(exact.substr(1000)) +
                                      gzip_of(""),
       exact.size(), Inflated::kOk, exact},
      {"one byte over the cap", gzip_of(exact + "x"), exact.size(), Inflated::kTooLarge, ""},
      {"a bomb: 4 MiB from a few KiB", gzip_of(zeros), 65536, Inflated::kTooLarge, ""},
      {"a bomb whose trailer understates it", gzip_of(zeros) + gzip_of(""), 1 << 20,
       Inflated::kTooLarge, ""},
      {"cut short", gz_page.substr(0, gz_page.size() / 2), 64 << 20, Inflated::kCorrupt, ""},
      {"without its trailer", gz_page.substr(0, gz_page.size() - 8), 64 << 20,
       Inflated::kCorrupt, ""},
      {"a bad CRC", flipped(gz_page, 8), 64 << 20, Inflated::kCorrupt, ""},
      {"a bad length", flipped(gz_page, 4), 64 << 20, Inflated::kCorrupt, ""},
      {"a bad header", flipped(gz_page, gz_page.size()), 64 << 20, Inflated::kCorrupt, ""},
      {"damaged data", flipped(gz_page, gz_page.size() / 2), 64 << 20, Inflated::kCorrupt, ""},
      {"bytes after the member", gz_page + "\n", 64 << 20, Inflated::kCorrupt, ""},
      {"not gzip at all", small, 64 << 20, Inflated::kCorrupt, ""},
  };
  return cases;
}

TEST(CurlInflate, GzipBodiesAgainstTheCap) {
  for (const InflateCase &c : inflate_cases()) {
    SCOPED_TRACE(c.name);
    inflate::Block block;
    block.data = reinterpret_cast<char *>(1);  // overwritten whatever the result
    Inflated r = inflate::inflate_gzip(c.in.data(), c.in.size(), c.cap, block);
    ASSERT_EQ(static_cast<int>(c.result), static_cast<int>(r));
    if (r != Inflated::kOk) {
      EXPECT_EQ(nullptr, block.data);
      EXPECT_EQ(0u, block.size);
      continue;
    }
    ASSERT_NE(nullptr, block.data);
    EXPECT_EQ(c.out.size(), block.size);
    EXPECT_LE(block.size, c.cap);
    EXPECT_GT(block.capacity, block.size);
    EXPECT_EQ(c.out, std::string(block.data, block.size));
    EXPECT_EQ('\0', block.data[block.size]);
    std::free(block.data);
  }
}

// Header lines as libcurl hands them over, one call each, and what the sink then says of the
// body.
struct HeaderCase {
  const char *name;
  std::vector<const char *> lines;
  BodyEncoding encoding;
};

const HeaderCase kHeaderCases[] = {
    {"no Content-Encoding", {"HTTP/1.1 200 OK\r\n", "Content-Type: application/json\r\n", "\r\n"},
     BodyEncoding::kIdentity},
    {"gzip", {"HTTP/1.1 200 OK\r\n", "Content-Encoding: gzip\r\n", "\r\n"}, BodyEncoding::kGzip},
    {"any case, no space", {"content-ENCODING:GZIP\r\n"}, BodyEncoding::kGzip},
    {"x-gzip, bare LF", {"Content-Encoding: x-gzip\n"}, BodyEncoding::kGzip},
    {"gzip with identity", {"Content-Encoding: identity, gzip \r\n"}, BodyEncoding::kGzip},
    {"identity alone", {"Content-Encoding: identity\r\n"}, BodyEncoding::kIdentity},
    {"an empty value", {"Content-Encoding: \r\n"}, BodyEncoding::kIdentity},
    {"a coding not asked for", {"Content-Encoding: br\r\n"}, BodyEncoding::kOther},
    {"gzip then another coding", {"Content-Encoding: gzip, br\r\n"}, BodyEncoding::kOther},
    {"gzip twice in one line", {"Content-Encoding: gzip, gzip\r\n"}, BodyEncoding::kOther},
    {"gzip twice in two lines",
     {"Content-Encoding: gzip\r\n", "Content-Encoding: gzip\r\n"},
     BodyEncoding::kOther},
    {"another header with the name in it",
     {"X-Content-Encoding: gzip\r\n", "Content-Encodings: gzip\r\n",
      "Content-Encoding-Note: gzip\r\n"},
     BodyEncoding::kIdentity},
    {"an interim response's headers are forgotten",
     {"HTTP/1.1 103 Early Hints\r\n", "Content-Encoding: br\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
      "Content-Encoding: gzip\r\n", "\r\n"},
     BodyEncoding::kGzip},
    {"and so are codings before the final status line",
     {"HTTP/1.1 100 Continue\r\n", "Content-Encoding: gzip\r\n", "\r\n", "HTTP/2 200\r\n",
      "\r\n"},
     BodyEncoding::kIdentity},
};

TEST(CurlInflate, ContentEncodingHeaderSaysHowTheBodyIsEncoded) {
  for (const HeaderCase &c : kHeaderCases) {
    SCOPED_TRACE(c.name);
    req::ReplySink sink;
    for (const char *line : c.lines) {
      std::string l(line);
      EXPECT_EQ(l.size(), inflate::on_reply_header(l.data(), 1, l.size(), &sink));
    }
    EXPECT_EQ(static_cast<int>(c.encoding), static_cast<int>(sink.encoding));
  }
  // No sink (between exchanges): nothing to note, and the line is taken.
  std::string line = "Content-Encoding: gzip\r\n";
  EXPECT_EQ(line.size(), inflate::on_reply_header(line.data(), line.size(), 1, nullptr));
}

// What the library gets once a transfer is complete.
struct DecodeCase {
  const char *name;
  BodyEncoding encoding;
  std::string body;
  uint64_t limit;
  Decoded result;
  std::string text;  // on kOk
  bool too_large, holds_nul;
};

TEST(CurlInflate, DecodedBodyIsWhatTheLibraryGets) {
  const std::string meta = "{\"name\":\"report.pdf\",\"size\":48213}";
  const DecodeCase cases[] = {
      {"unencoded, left as it is", BodyEncoding::kIdentity, meta, 1024, Decoded::kOk, meta, false,
       false},
      {"gzip, inflated", BodyEncoding::kGzip, gzip_of(meta), 1024, Decoded::kOk, meta, false,
       false},
      {"gzip, the limit is the inflated size", BodyEncoding::kGzip, gzip_of(meta), meta.size() - 1,
       Decoded::kTooLarge, "", true, false},
      {"gzip of a text with a NUL byte", BodyEncoding::kGzip,
       gzip_of(std::string("{\"a\":1}\0{\"b\":2}", 15)), 1024, Decoded::kHoldsNul, "",
       false, true},
      {"gzip that does not inflate", BodyEncoding::kGzip, meta, 1024, Decoded::kBadEncoding, "",
       false, false},
      {"a coding not asked for", BodyEncoding::kOther, gzip_of(meta), 1024, Decoded::kBadEncoding,
       "", false, false},
      {"no bytes, labelled gzip", BodyEncoding::kGzip, "", 1024, Decoded::kOk, "", false, false},
      {"no bytes, labelled with another coding", BodyEncoding::kOther, "", 1024, Decoded::kOk, "",
       false, false},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.name);
    req::ReplySink sink;
    sink.limit = c.limit;
    sink.encoding = c.encoding;
    ASSERT_TRUE(sink.body.append(c.body));
    EXPECT_EQ(static_cast<int>(c.result), static_cast<int>(inflate::decode_body(sink)));
    EXPECT_EQ(c.too_large, sink.too_large);
    EXPECT_EQ(c.holds_nul, sink.holds_nul);
    EXPECT_FALSE(sink.out_of_memory);
    if (c.result != Decoded::kOk) continue;
    EXPECT_EQ(static_cast<int>(BodyEncoding::kIdentity), static_cast<int>(sink.encoding));
    EXPECT_EQ(c.text, std::string(sink.body.data() ? sink.body.data() : "", sink.body.size()));
    // The body goes on growing and is handed over as usual.
    ASSERT_TRUE(sink.body.append("!"));
    char *text = sink.body.release();
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(c.text + "!", std::string(text));
    std::free(text);
  }
}

// Compressed bytes hold NULs of their own: the write callback takes them once the header said
// gzip, and still refuses them in an unencoded body.
TEST(CurlInflate, NulBytesPassOnlyInACompressedBody) {
  std::string gz = gzip_of("{\"a\":1}");
  ASSERT_NE(std::string::npos, gz.find('\0'));
  for (BodyEncoding encoding : {BodyEncoding::kIdentity, BodyEncoding::kGzip}) {
    req::ReplySink sink;
    sink.limit = 1024;
    sink.encoding = encoding;
    size_t taken = req::on_reply_bytes(gz.data(), 1, gz.size(), &sink);
    bool plain = encoding == BodyEncoding::kIdentity;
    EXPECT_EQ(plain ? 0u : gz.size(), taken);
    EXPECT_EQ(plain, sink.holds_nul);
  }
}

}  // namespace
