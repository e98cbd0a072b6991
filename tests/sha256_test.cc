// SHA-256 against the test vectors of FIPS 180 (the NIST examples) and against the padding's
// edge lengths, fed in one piece and split at every offset around the 64-byte block boundary,
// for each implementation the machine runs; and the SHA extensions against the portable code on
// random lengths and splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kvdbx_sha256.h"
#include "sha256_impls.h"

namespace {

std::string hex_of(const uint8_t digest[kSha256DigestSize]) {
  char hex[kSha256HexLength + 1];
  std::memset(hex, 'x', sizeof hex);
  kvdbx_sha256_hex(digest, hex);
  return std::string(hex, kSha256HexLength) + (hex[kSha256HexLength] == '\0' ? "" : "<no NUL>");
}

std::string one_shot(std::string_view message) {
  uint8_t digest[kSha256DigestSize];
  kvdbx_sha256_digest(message.data(), message.size(), digest);
  return hex_of(digest);
}

// Feeds the message in pieces cut at the given offsets (ascending, within the message).
std::string in_pieces(std::string_view message, std::initializer_list<size_t> cuts) {
  kvdbx_sha256 ctx;
  kvdbx_sha256_init(&ctx);
  size_t at = 0;
  for (size_t cut : cuts) {
    kvdbx_sha256_update(&ctx, message.data() + at, cut - at);
    at = cut;
  }
  kvdbx_sha256_update(&ctx, message.data() + at, message.size() - at);
  uint8_t digest[kSha256DigestSize];
  kvdbx_sha256_final(&ctx, digest);
  return hex_of(digest);
}

constexpr std::string_view kMsg448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
constexpr std::string_view kMsg896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rsmnopqrstnopqrstu";

struct Vector {
  const char *what;
  std::string message;
  const char *digest;
};

// The examples of FIPS 180 (NIST's "SHA256.pdf" and the secure hashing examples), and messages of
// 'a' whose lengths sit on either side of the padding's limits: 55 bytes is the longest message
// whose length field fits its own block, 56 the shortest that needs a second one, 64 a whole
// block. The digests of the 'a' runs come from Python's hashlib.
const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", std::string(kMsg448),
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits", std::string(kMsg896),
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"one million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"57 a", std::string(57, 'a'), "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
    {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"65 a", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {"111 a", std::string(111, 'a'),
     "6374f73208854473827f6f6a3f43b1f53eaa3b82c21c1a6d69a2110b2a79baad"},
    {"112 a", std::string(112, 'a'),
     "f54353008a2553262ecdc4a34749563ba0950e8b0fc8652780b0a614b99683c1"},
    {"119 a", std::string(119, 'a'),
     "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {"120 a", std::string(120, 'a'),
     "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    {"127 a", std::string(127, 'a'),
     "c57e9278af78fa3cab38667bef4ce29d783787a2f731d4e12200270f0c32320a"},
    {"128 a", std::string(128, 'a'),
     "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e"},
    {"129 a", std::string(129, 'a'),
     "c12cb024a2e5551cca0e08fce8f1c5e314555cc3fef6329ee994a3db752166ae"},
};

class Sha256 : public kvdbx_test::Sha256ImplTest {};
KVDBX_EACH_SHA256_IMPL(Sha256);

TEST_P(Sha256, StandardVectorsInOnePiece) {
  for (const Vector &v : kVectors) {
    SCOPED_TRACE(v.what);
    EXPECT_EQ(v.digest, one_shot(v.message));
    EXPECT_EQ(v.digest, in_pieces(v.message, {}));
  }
}

// Two pieces, cut at every offset: the buffered part of a block is completed, whole blocks are
// taken straight from the input, and the rest is kept, whatever the cut.
TEST_P(Sha256, EveryTwoPieceSplitGivesTheSameDigest) {
  for (const Vector &v : kVectors) {
    if (v.message.size() > 200) continue;
    SCOPED_TRACE(v.what);
    for (size_t cut = 0; cut <= v.message.size(); cut++) {
      SCOPED_TRACE(cut);
      ASSERT_EQ(v.digest, in_pieces(v.message, {cut}));
    }
  }
}

// Three pieces around the block boundary: every pair of cuts of the 896-bit message and of 129
// bytes (each spans two boundaries).
TEST_P(Sha256, EveryThreePieceSplitGivesTheSameDigest) {
  for (const Vector &v : kVectors) {
    if (v.message != kMsg896 && v.message.size() != 129) continue;
    SCOPED_TRACE(v.what);
    for (size_t first = 0; first <= v.message.size(); first++) {
      for (size_t second = first; second <= v.message.size(); second++) {
        SCOPED_TRACE(testing::Message() << first << "/" << second);
        ASSERT_EQ(v.digest, in_pieces(v.message, {first, second}));
      }
    }
  }
}

// The million 'a' of the standard in pieces of many sizes, each once per size (a piece shorter
// than a block, exactly a block, longer than one, not a divisor of a million).
TEST_P(Sha256, MillionAInPiecesOfEachSize) {
  const std::string message(1000000, 'a');
  for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{1000},
                       size_t{4096}, size_t{65537}, size_t{999999}}) {
    SCOPED_TRACE(piece);
    kvdbx_sha256 ctx;
    kvdbx_sha256_init(&ctx);
    for (size_t at = 0; at < message.size(); at += piece) {
      kvdbx_sha256_update(&ctx, message.data() + at, std::min(piece, message.size() - at));
    }
    uint8_t digest[kSha256DigestSize];
    kvdbx_sha256_final(&ctx, digest);
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
              hex_of(digest));
  }
}

TEST_P(Sha256, EmptyUpdatesChangeNothingAndMayPassNull) {
  kvdbx_sha256 ctx;
  kvdbx_sha256_init(&ctx);
  kvdbx_sha256_update(&ctx, nullptr, 0);
  kvdbx_sha256_update(&ctx, "ab", 2);
  kvdbx_sha256_update(&ctx, "", 0);
  kvdbx_sha256_update(&ctx, nullptr, 0);
  kvdbx_sha256_update(&ctx, "c", 1);
  uint8_t digest[kSha256DigestSize];
  kvdbx_sha256_final(&ctx, digest);
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex_of(digest));
  kvdbx_sha256_digest(nullptr, 0, digest);
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", hex_of(digest));
}

// A context is plain data: a copy taken midway finishes independently of the original, and init
// starts over after final.
TEST_P(Sha256, ContextCopiesAndRestarts) {
  kvdbx_sha256 ctx;
  kvdbx_sha256_init(&ctx);
  kvdbx_sha256_update(&ctx, kMsg896.data(), 70);
  kvdbx_sha256 copy = ctx;
  kvdbx_sha256_update(&ctx, kMsg896.data() + 70, kMsg896.size() - 70);
  kvdbx_sha256_update(&copy, kMsg896.data() + 70, 1);
  uint8_t digest[kSha256DigestSize];
  kvdbx_sha256_final(&ctx, digest);
  EXPECT_EQ("cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1", hex_of(digest));
  kvdbx_sha256_final(&copy, digest);
  EXPECT_EQ(one_shot(kMsg896.substr(0, 71)), hex_of(digest));

  kvdbx_sha256_init(&ctx);
  kvdbx_sha256_update(&ctx, "abc", 3);
  kvdbx_sha256_final(&ctx, digest);
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex_of(digest));
}

// Every byte value reaches the hexadecimal form in lower case, high digit first.
TEST(Sha256Hex, IsLowerCaseHighDigitFirst) {
  uint8_t digest[kSha256DigestSize];
  for (size_t i = 0; i < kSha256DigestSize; i++) digest[i] = static_cast<uint8_t>(i * 8 + 7);
  digest[0] = 0x00;
  digest[1] = 0xff;
  digest[2] = 0xa5;
  digest[3] = 0x5a;
  const std::string hex = hex_of(digest);
  EXPECT_EQ("00ffa55a", hex.substr(0, 8));
  EXPECT_EQ("272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff", hex.substr(8));
}

// The SHA extensions against the portable code, on random content of random lengths: most of
// them within a few blocks of the content hash's 4 MiB blocks, some short, each fed in random
// pieces (odd sizes, often shorter than a block, sometimes empty) to one and in one piece to
// the other. The generator is seeded, so a failure repeats.
TEST(Sha256Impls, ShaNiAgreesWithPortableOnRandomLengthsAndSplits) {
  if (!kvdbx_sha256_impl_available(kvdbx_sha256_impl::kShaNi)) {
    GTEST_SKIP() << "the SHA extensions are not available on this machine";
  }
  constexpr size_t kBlock = 4 * 1024 * 1024;
  std::mt19937_64 random(20270103);
  std::vector<uint8_t> content(kBlock + 4096);
  for (uint8_t &byte : content) byte = static_cast<uint8_t>(random());

  // The digest of content[0, size) with impl, fed in the given pieces (cycled; 0 is skipped over
  // as an empty update).
  auto digest = [&](kvdbx_sha256_impl impl, size_t size, const std::vector<size_t> &pieces) {
    kvdbx_test::UsingSha256Impl using_impl(impl);
    EXPECT_TRUE(using_impl.used());
    kvdbx_sha256 ctx;
    kvdbx_sha256_init(&ctx);
    size_t at = 0;
    for (size_t k = 0; at < size; k++) {
      const size_t piece = std::min(pieces[k % pieces.size()], size - at);
      kvdbx_sha256_update(&ctx, content.data() + at, piece);
      at += piece;
    }
    uint8_t out[kSha256DigestSize];
    kvdbx_sha256_final(&ctx, out);
    return hex_of(out);
  };

  std::uniform_int_distribution<size_t> near_block(kBlock - 300, kBlock + 300);
  std::uniform_int_distribution<size_t> short_size(0, 300);
  std::uniform_int_distribution<size_t> small_piece(0, 130);
  std::uniform_int_distribution<size_t> large_piece(1, kBlock / 3);
  for (int round = 0; round < 24; round++) {
    const size_t size = round % 4 == 3 ? short_size(random) : near_block(random);
    std::vector<size_t> pieces;
    for (int k = 0; k < 7; k++) {
      pieces.push_back(k % 3 == 2 ? large_piece(random) | 1 : small_piece(random));
    }
    pieces.push_back(size_t{1});  // never only empty pieces
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << size << " bytes");
    const std::string whole = digest(kvdbx_sha256_impl::kPortable, size, {size + 1});
    EXPECT_EQ(whole, digest(kvdbx_sha256_impl::kShaNi, size, pieces));
    EXPECT_EQ(whole, digest(kvdbx_sha256_impl::kShaNi, size, {size + 1}));
    EXPECT_EQ(whole, digest(kvdbx_sha256_impl::kPortable, size, pieces));
  }
}

// Unless a test switches, hashes run with the fastest implementation the processor has.
TEST(Sha256Impls, DefaultIsTheFastestAvailable) {
  EXPECT_EQ(kvdbx_sha256_impl_available(kvdbx_sha256_impl::kShaNi) ? kvdbx_sha256_impl::kShaNi
                                                                     : kvdbx_sha256_impl::kPortable,
            kvdbx_sha256_current_impl());
}

// The switch between implementations: the portable code is always there, and an
// implementation the machine lacks is refused without changing the one in use.
TEST(Sha256Impls, SwitchRefusesWhatTheMachineLacks) {
  for (kvdbx_sha256_impl impl : kSha256Impls) {
    SCOPED_TRACE(kvdbx_sha256_impl_name(impl));
    kvdbx_test::UsingSha256Impl using_portable(kvdbx_sha256_impl::kPortable);
    ASSERT_TRUE(using_portable.used());
    EXPECT_EQ(kvdbx_sha256_impl_available(impl), kvdbx_sha256_use_impl(impl));
    EXPECT_EQ(kvdbx_sha256_impl_available(impl) ? impl : kvdbx_sha256_impl::kPortable,
              kvdbx_sha256_current_impl());
  }
}

}  // namespace
