// SHA-256 with the x86-64 SHA extensions (SHA256RNDS2, SHA256MSG1, SHA256MSG2), which run the
// compression several times faster than portable code can.
//
// Only the functions below are compiled for those instructions (target attributes), so the rest
// of the library keeps the baseline instruction set; kvdbx_sha256.cc calls them only after
// kvdbx_sha256_sha_ni_supported() has said yes.
#include <cpuid.h>
#include <immintrin.h>

#include "kvdbx_sha256_blocks.h"

#define KVDBX_SHA_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

bool kvdbx_sha256_sha_ni_supported() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  // Leaf 7 exists only on processors that report it; __get_cpuid_count checks the highest leaf.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & bit_SHA) != 0;
  return ssse3 && sse41 && sha;
}

namespace {

// Four rounds: the message words plus their round constants, two rounds per SHA256RNDS2 (which
// takes the state as {A, B, E, F} and {C, D, G, H}, and its two words from the low half).
KVDBX_SHA_NI_TARGET inline void four_rounds(__m128i &abef, __m128i &cdgh, __m128i words,
                                            int group) {
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(kSha256Round + 4 * group));
  const __m128i wk = _mm_add_epi32(words, k);
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// The next four words of the message schedule from the sixteen before them, oldest first:
// W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16].
KVDBX_SHA_NI_TARGET inline __m128i next_words(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  return _mm_sha256msg2_epu32(partial, w3);
}

}  // namespace

KVDBX_SHA_NI_TARGET void kvdbx_sha256_blocks_sha_ni(uint32_t state[8], const uint8_t *data,
                                                    size_t blocks) {
  // Each 32-bit word of the message is big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // {A, B, C, D} and {E, F, G, H} into the instructions' {A, B, E, F} and {C, D, G, H}, the
  // first word in the highest lane.
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; blocks--, data += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    const auto *in = reinterpret_cast<const __m128i *>(data);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in), byte_swap);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byte_swap);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byte_swap);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byte_swap);
    four_rounds(abef, cdgh, w0, 0);
    four_rounds(abef, cdgh, w1, 1);
    four_rounds(abef, cdgh, w2, 2);
    four_rounds(abef, cdgh, w3, 3);
    // Twelve more groups of four, the schedule's four newest words kept in w0..w3 in turn.
    for (int group = 4; group < 16; group += 4) {
      w0 = next_words(w0, w1, w2, w3);
      four_rounds(abef, cdgh, w0, group);
      w1 = next_words(w1, w2, w3, w0);
      four_rounds(abef, cdgh, w1, group + 1);
      w2 = next_words(w2, w3, w0, w1);
      four_rounds(abef, cdgh, w2, group + 2);
      w3 = next_words(w3, w0, w1, w2);
      four_rounds(abef, cdgh, w3, group + 3);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  // Back to {A, B, C, D} and {E, F, G, H}.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
