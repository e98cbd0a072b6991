// The download's content hash check, whose bytes are hashed on a thread of their own: whatever
// the pieces the transfer hands over (shorter than the thread's buffers, across their edges,
// longer than all of them together), the check sees exactly the bytes fed, in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef KVDBX_HAVE_CURL
#include "dl_hash_worker.h"
#include "dl_verify.h"
#include "kvdbx.h"

namespace {

using kvdbx_cli::content_check;
using kvdbx_cli::DownloadStatus;
using kvdbx_cli::hash_worker;

constexpr size_t kBuf = hash_worker::kBufferSize;
constexpr size_t kRing = hash_worker::kBuffers * kBuf;

std::string content_hash_of(const std::vector<char> &bytes) {
  kvdbx_content_hasher *h = kvdbx_content_hasher_new();
  if (h == nullptr) return "<no hasher>";
  kvdbx_content_hasher_update(h, bytes.data(), bytes.size());
  char hex[65];
  const int rc = kvdbx_content_hasher_final(h, hex);
  kvdbx_content_hasher_free(h);
  return rc == 0 ? std::string(hex) : "<final failed>";
}

// Feeds bytes to the check in pieces whose sizes cycle through `pieces`.
kvdbx_cli::DownloadResult checked(const std::string &expected, const std::vector<char> &bytes,
                                  const std::vector<size_t> &pieces) {
  content_check check(expected.c_str());
  EXPECT_TRUE(check.wanted());
  for (size_t at = 0, k = 0; at < bytes.size(); k++) {
    const size_t piece = std::min(pieces[k % pieces.size()], bytes.size() - at);
    check.feed(bytes.data() + at, piece);
    at += piece;
  }
  return check.verdict();
}

TEST(ContentCheck, SeesEveryByteInOrderWhateverThePieces) {
  struct Case {
    const char *what;
    size_t size;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {"nothing", 0, {1}},
      {"a few bytes one at a time", 3, {1}},
      {"pieces as libcurl hands them, around the ring twice", 2 * kRing + 12345, {16384}},
      {"one short of a buffer, then the byte that fills it", 2 * kRing + 1, {kBuf - 1, 1}},
      {"one more than a buffer", kRing + 7, {kBuf + 1}},
      {"uneven, one piece longer than the ring", 2 * kRing + 3, {7, 100000, kRing + kBuf + 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> bytes(c.size);
    for (size_t i = 0; i < bytes.size(); i++) {
      bytes[i] = static_cast<char>(i * 131 + (i >> 13));
    }
    const std::string hash = content_hash_of(bytes);
    EXPECT_EQ(DownloadStatus::kOk, checked(hash, bytes, c.pieces).status);

    // The hash of other bytes is refused, and the refusal names both hashes.
    std::string other = hash;
    other[0] = other[0] == '0' ? '1' : '0';
    const kvdbx_cli::DownloadResult refused = checked(other, bytes, c.pieces);
    EXPECT_EQ(DownloadStatus::kHashMismatch, refused.status);
    EXPECT_NE(std::string::npos, refused.message.find(hash)) << refused.message;
    EXPECT_NE(std::string::npos, refused.message.find(other)) << refused.message;
  }
}

// Without a hash to check, nothing is fed and the verdict is always good.
TEST(ContentCheck, NoHashNoCheck) {
  content_check check(nullptr);
  EXPECT_FALSE(check.wanted());
  EXPECT_FALSE(check.failed());
  EXPECT_EQ(DownloadStatus::kOk, check.verdict().status);
}

// A check abandoned midway (a failed transfer) stops its thread without a verdict.
TEST(ContentCheck, AbandonedMidwayStopsItsThread) {
  std::vector<char> bytes(kRing + kBuf / 2, 'x');
  content_check check(content_hash_of(bytes).c_str());
  check.feed(bytes.data(), bytes.size());
}

}  // namespace
#endif
