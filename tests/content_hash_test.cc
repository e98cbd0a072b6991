// The public content hasher: the service's block scheme against hashes computed independently
// (Python's hashlib), for content on either side of the 4 MiB block boundary fed in uneven
// pieces, with each SHA-256 implementation; and its rules for NULL, a spoiled hasher and a
// second final.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "library_test.h"
#include "sha256_impls.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;

// A deterministic content whose 4 MiB blocks all differ. The expected hashes below come from
// this Python, which shares nothing with the library:
//
//   import hashlib
//   def pattern(n):
//       return bytes((i * 131 + (i >> 11) * 7 + (i >> 22)) & 0xff for i in range(n))
//   def content_hash(data):
//       B = 4 * 1024 * 1024
//       d = b"".join(hashlib.sha256(data[i:i + B]).digest() for i in range(0, len(data), B))
//       return hashlib.sha256(d).hexdigest()
const std::vector<uint8_t> &pattern() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> v(10 * kMiB);
    for (size_t i = 0; i < v.size(); i++) {
      v[i] = static_cast<uint8_t>(i * 131 + (i >> 11) * 7 + (i >> 22));
    }
    return v;
  }();
  return bytes;
}

struct Sized {
  size_t size;
  const char *hash;
};

const Sized kSizes[] = {
    {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {1, "1406e05881e299367766d313e26c05564ec91bf721d31726bd6e46e60689539a"},
    {4 * kMiB - 1, "bbb2fb909f053313961ed357d277a888f16c92e6c809861c4d8acd420fd2b0a9"},
    {4 * kMiB, "7324e38fdebfc9b2cc1ad70a3f316148290536dfc241024887ceab2944e77907"},
    {4 * kMiB + 1, "01b73b5e084541f3ffc7e518fe90bb6619725e576fc514c5340499831fe855e9"},
    {10 * kMiB, "bc69a21eccd47038cfc9018359605abda1816f564d774b353340e021d7b41153"},
};

struct HasherFree {
  void operator()(kvdbx_content_hasher *h) const { kvdbx_content_hasher_free(h); }
};
using Hasher = std::unique_ptr<kvdbx_content_hasher, HasherFree>;

Hasher new_hasher() {
  Hasher h(kvdbx_content_hasher_new());
  EXPECT_NE(nullptr, h);
  return h;
}

// Feeds size bytes of the pattern in pieces whose sizes cycle through `pieces` (a single 0 means
// all at once), and gives the hash or the failure.
std::string hash_in_pieces(size_t size, const std::vector<size_t> &pieces) {
  Hasher h = new_hasher();
  if (!h) return "<no hasher>";
  const uint8_t *data = pattern().data();
  size_t at = 0;
  for (size_t k = 0; at < size; k++) {
    size_t piece = pieces[k % pieces.size()];
    if (piece == 0 || piece > size - at) piece = size - at;
    kvdbx_content_hasher_update(h.get(), data + at, piece);
    at += piece;
  }
  char hex[65];
  std::memset(hex, 'x', sizeof hex);
  const int rc = kvdbx_content_hasher_final(h.get(), hex);
  if (rc != 0) return "<final " + std::to_string(rc) + ">";
  if (std::memchr(hex, '\0', sizeof hex) != hex + 64) return "<not 64 digits>";
  return hex;
}

// With each SHA-256 implementation the machine runs.
class ContentHasherImpl : public kvdbx_test::Sha256ImplTest {};
KVDBX_EACH_SHA256_IMPL(ContentHasherImpl);

TEST_P(ContentHasherImpl, MatchesAnIndependentComputationWhateverThePieces) {
  struct Feeding {
    const char *what;
    std::vector<size_t> pieces;
  };
  const Feeding feedings[] = {
      // One update that completes every block (two of them for 10 MiB) and keeps the rest.
      {"all at once", {0}},
      // Mostly small and odd, and one larger than a block: the boundaries fall inside pieces.
      {"uneven", {1, 7, 64, 4095, 65537, 1048573, 5 * kMiB + 5}},
      // A piece that stops one byte short of the boundary, and one byte that completes the
      // block exactly, block after block.
      {"to the boundary", {4 * kMiB - 1, 1}},
  };
  for (const Feeding &f : feedings) {
    SCOPED_TRACE(f.what);
    for (const Sized &s : kSizes) {
      SCOPED_TRACE(s.size);
      EXPECT_EQ(s.hash, hash_in_pieces(s.size, f.pieces));
    }
  }
}

// A short content is one block: its hash is the SHA-256 of its SHA-256 (hashlib again), which is
// not the SHA-256 of the content itself.
TEST(ContentHasher, ShortContentIsOneBlock) {
  Hasher h = new_hasher();
  ASSERT_NE(nullptr, h);
  kvdbx_content_hasher_update(h.get(), "ab", 2);
  kvdbx_content_hasher_update(h.get(), "c", 1);
  char hex[65];
  ASSERT_EQ(0, kvdbx_content_hasher_final(h.get(), hex));
  EXPECT_STREQ("4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358", hex);
  EXPECT_STRNE("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex);
}

// What each misuse gives: the hasher never hands out a hash that leaves out bytes or was given
// already, and hex_out never keeps an old or partial hash.
TEST(ContentHasher, MisuseIsRefusedAndLeavesNoHash) {
  constexpr const char *kAbc =
      "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358";
  constexpr const char *kEmpty =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct Case {
    const char *what;
    // Steps on the hasher before the final that is checked.
    void (*before)(kvdbx_content_hasher *h);
    int rc;
    const char *hex;
  };
  const Case cases[] = {
      {"nothing fed", [](kvdbx_content_hasher *) {}, 0, kEmpty},
      {"empty pieces, null or not",
       [](kvdbx_content_hasher *h) {
         kvdbx_content_hasher_update(h, nullptr, 0);
         kvdbx_content_hasher_update(h, "abc", 0);
       },
       0, kEmpty},
      {"null data with a length spoils it",
       [](kvdbx_content_hasher *h) {
         kvdbx_content_hasher_update(h, "ab", 2);
         kvdbx_content_hasher_update(h, nullptr, 1);
         kvdbx_content_hasher_update(h, "c", 1);
       },
       -KVDBX_INVALID_ARG, ""},
      {"a null buffer leaves the hasher usable",
       [](kvdbx_content_hasher *h) {
         kvdbx_content_hasher_update(h, "ab", 2);
         EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_content_hasher_final(h, nullptr));
         kvdbx_content_hasher_update(h, "c", 1);
       },
       0, kAbc},
      {"a second final is refused",
       [](kvdbx_content_hasher *h) {
         kvdbx_content_hasher_update(h, "abc", 3);
         char first[65];
         EXPECT_EQ(0, kvdbx_content_hasher_final(h, first));
         EXPECT_STREQ(kAbc, first);
       },
       -KVDBX_INVALID_ARG, ""},
      {"bytes after the final are not taken",
       [](kvdbx_content_hasher *h) {
         char first[65];
         EXPECT_EQ(0, kvdbx_content_hasher_final(h, first));
         kvdbx_content_hasher_update(h, "abc", 3);
       },
       -KVDBX_INVALID_ARG, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Hasher h = new_hasher();
    ASSERT_NE(nullptr, h);
    c.before(h.get());
    char hex[65];
    std::memcpy(hex, kAbc, sizeof hex);  // a stale hash that must not survive a failure
    EXPECT_EQ(c.rc, kvdbx_content_hasher_final(h.get(), hex));
    EXPECT_STREQ(c.hex, hex);
    // Whatever happened, the hasher is spent now.
    EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_content_hasher_final(h.get(), hex));
    EXPECT_STREQ("", hex);
  }
}

TEST(ContentHasher, NullHasherIsHarmless) {
  kvdbx_content_hasher_update(nullptr, "abc", 3);
  kvdbx_content_hasher_free(nullptr);
  char hex[65] = "stale";
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_content_hasher_final(nullptr, hex));
  EXPECT_STREQ("", hex);
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_content_hasher_final(nullptr, nullptr));
}

// Hashers are independent of each other and of the client state: interleaved, each gives its
// own content's hash, and nothing is recorded.
TEST(ContentHasher, HashersAreIndependentAndRecordNothing) {
  kvdbx_test::record_marker(kvdbx_default_client());
  Hasher a = new_hasher();
  Hasher b = new_hasher();
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  const uint8_t *data = pattern().data();
  for (size_t at = 0; at < 4 * kMiB + 1; at += 1000003) {
    const size_t piece = std::min<size_t>(1000003, 4 * kMiB + 1 - at);
    kvdbx_content_hasher_update(a.get(), data + at, piece);
    if (at == 0) kvdbx_content_hasher_update(b.get(), "abc", 3);
  }
  char hex_a[65];
  char hex_b[65];
  ASSERT_EQ(0, kvdbx_content_hasher_final(b.get(), hex_b));
  ASSERT_EQ(0, kvdbx_content_hasher_final(a.get(), hex_a));
  EXPECT_STREQ("01b73b5e084541f3ffc7e518fe90bb6619725e576fc514c5340499831fe855e9", hex_a);
  EXPECT_STREQ("4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358", hex_b);
  kvdbx_content_hasher_final(nullptr, nullptr);
  kvdbx_test::expect_marker(kvdbx_default_client());
}

}  // namespace
