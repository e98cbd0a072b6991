#include "kvdbx_io_curl_inflate.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kvdbx_curl_inflate {

namespace {

using kvdbx_curl_request::BodyEncoding;
using kvdbx_curl_request::ReplySink;

// The smallest gzip member: a 10-byte header, an empty final block (2 bytes), CRC and length.
constexpr size_t kMinMember = 20;
// The first buffer is never smaller than this, so that a member whose trailer understates its
// size does not double its way up from a few bytes.
constexpr size_t kMinFirstTry = 4096;

class Decompressor {
 public:
  Decompressor() : d_(libdeflate_alloc_decompressor()) {}
  Decompressor(const Decompressor &) = delete;
  Decompressor &operator=(const Decompressor &) = delete;
  ~Decompressor() { libdeflate_free_decompressor(d_); }
  libdeflate_decompressor *get() const { return d_; }

 private:
  libdeflate_decompressor *d_;
};

// A malloc'ed buffer, freed unless handed over.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  ~Buffer() { std::free(data_); }
  char *data() const { return data_; }
  // Room for `n` bytes and a NUL; what the buffer held is kept.
  bool resize(size_t n) {
    void *grown = std::realloc(data_, n + 1);
    if (!grown) return false;
    data_ = static_cast<char *>(grown);
    return true;
  }
  char *release() {
    char *out = data_;
    data_ = nullptr;
    return out;
  }

 private:
  char *data_ = nullptr;
};

uint32_t le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The size of the first buffer: what the last member's trailer says the data inflates to (for
// one member, the whole of it), within [kMinFirstTry, limit].
size_t first_try(const unsigned char *in, size_t in_size, size_t limit) {
  size_t hint = in_size >= kMinMember ? le32(in + in_size - 4) : 0;
  if (hint < kMinFirstTry) hint = kMinFirstTry;
  return hint < limit ? hint : limit;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Adds the codings of one Content-Encoding value to what the sink knows.
void note_codings(std::string_view value, ReplySink &sink) {
  while (true) {
    size_t comma = value.find(',');
    std::string_view coding = trimmed(value.substr(0, comma));
    if (same_word(coding, "gzip") || same_word(coding, "x-gzip")) {
      sink.encoding =
          sink.encoding == BodyEncoding::kIdentity ? BodyEncoding::kGzip : BodyEncoding::kOther;
    } else if (!coding.empty() && !same_word(coding, "identity")) {
      sink.encoding = BodyEncoding::kOther;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

Inflated inflate_gzip(const void *in, size_t in_size, uint64_t cap, Block &out) {
  out = Block{};
  const size_t limit = cap < SIZE_MAX - 1 ? static_cast<size_t>(cap) : SIZE_MAX - 1;
  const auto *next = static_cast<const unsigned char *>(in);
  size_t left = in_size;
  Buffer buffer;
  size_t capacity = left ? first_try(next, left, limit) : 0;
  if (!buffer.resize(capacity)) return Inflated::kOom;
  size_t used = 0;
  if (left) {
    Decompressor d;
    if (!d.get()) return Inflated::kOom;
    // One member at a time; a member that does not fit is inflated again into a buffer twice
    // the size, up to the limit.
    while (left) {
      size_t in_used = 0;
      size_t produced = 0;
      libdeflate_result r = libdeflate_gzip_decompress_ex(
          d.get(), next, left, buffer.data() + used, capacity - used, &in_used, &produced);
      if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
        if (capacity >= limit) return Inflated::kTooLarge;
        size_t grown = capacity > limit / 2 ? limit : capacity * 2;
        if (!buffer.resize(grown)) return Inflated::kOom;
        capacity = grown;
        continue;
      }
      if (r != LIBDEFLATE_SUCCESS || in_used == 0) return Inflated::kCorrupt;
      used += produced;
      next += in_used;
      left -= in_used;
    }
  }
  buffer.data()[used] = '\0';
  out.data = buffer.release();
  out.size = used;
  out.capacity = capacity + 1;
  return Inflated::kOk;
}

size_t on_reply_header(char *line, size_t size, size_t count, void *user) {
  size_t n = size * count;
  auto *sink = static_cast<ReplySink *>(user);
  if (!sink) return n;
  std::string_view header(line, n);
  constexpr std::string_view kName = "content-encoding";
  if (header.substr(0, 5) == "HTTP/") {
    sink->encoding = BodyEncoding::kIdentity;
  } else if (header.size() > kName.size() && header[kName.size()] == ':' &&
             same_word(header.substr(0, kName.size()), kName)) {
    header.remove_prefix(kName.size() + 1);
    note_codings(header, *sink);
  }
  return n;
}

Decoded decode_body(ReplySink &sink) {
  // No bytes hold no content, whatever their encoding says.
  if (sink.body.size() == 0) sink.encoding = BodyEncoding::kIdentity;
  switch (sink.encoding) {
    case BodyEncoding::kIdentity: return Decoded::kOk;
    case BodyEncoding::kOther: return Decoded::kBadEncoding;
    case BodyEncoding::kGzip: break;
  }
  Block block;
  switch (inflate_gzip(sink.body.data(), sink.body.size(), sink.limit, block)) {
    case Inflated::kOk: break;
    case Inflated::kTooLarge: sink.too_large = true; return Decoded::kTooLarge;
    case Inflated::kOom: sink.out_of_memory = true; return Decoded::kOom;
    case Inflated::kCorrupt: return Decoded::kBadEncoding;
  }
  // The library reads the reply as a NUL-terminated text (see on_reply_bytes).
  if (block.size && std::memchr(block.data, '\0', block.size)) {
    std::free(block.data);
    sink.holds_nul = true;
    return Decoded::kHoldsNul;
  }
  sink.body.adopt(block.data, block.size, block.capacity);
  sink.encoding = BodyEncoding::kIdentity;
  return Decoded::kOk;
}

}  // namespace kvdbx_curl_inflate
