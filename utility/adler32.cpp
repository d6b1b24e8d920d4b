#include "utility/adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kAdlerModulus = 65521;
// The most bytes summed before the sums are reduced: the largest n for which
// 255 n (n + 1) / 2 + (n + 1) (kAdlerModulus - 1) fits 32 bits.
constexpr size_t kAdlerMostUnreduced = 5552;

void adlerBytes(uint32_t& low, uint32_t& high, const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        low += bytes[i];
        high += low;
    }
}

#if defined(__SSE2__)
constexpr size_t kAdlerVector = 16;
// Vectors summed before the sums are reduced: their running sums per lane
// stay below 2^31 (each lane sums eight bytes a vector).
constexpr size_t kAdlerMostVectors = 1024;

uint64_t laneSum(__m128i lanes) {
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), lanes);
    return uint64_t{words[0]} + words[1] + words[2] + words[3];
}

// For n vectors: low grows by the sum of their bytes; high by n * 16 times
// low as it was, plus each byte times its distance from the end (16 - j for
// byte j of the last vector, 16 more per vector before it).
void adlerVectors(uint32_t& low, uint32_t& high, const unsigned char* bytes, size_t vectors) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstWeights = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i lastWeights = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    __m128i byteSums = zero;
    __m128i earlierSums = zero;
    __m128i weightedSums = zero;
    for (size_t v = 0; v < vectors; ++v) {
        const __m128i vector = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + v * kAdlerVector));
        earlierSums = _mm_add_epi32(earlierSums, byteSums);
        byteSums = _mm_add_epi32(byteSums, _mm_sad_epu8(vector, zero));
        weightedSums = _mm_add_epi32(weightedSums, _mm_madd_epi16(_mm_unpacklo_epi8(vector, zero), firstWeights));
        weightedSums = _mm_add_epi32(weightedSums, _mm_madd_epi16(_mm_unpackhi_epi8(vector, zero), lastWeights));
    }
    const uint64_t bytesLength = vectors * kAdlerVector;
    high = static_cast<uint32_t>(
        (high + bytesLength * low + kAdlerVector * laneSum(earlierSums) + laneSum(weightedSums)) % kAdlerModulus);
    low = static_cast<uint32_t>((low + laneSum(byteSums)) % kAdlerModulus);
}
#endif

}  // namespace

namespace KUtils {

uint32_t adler32(uint32_t adler, const void* data, size_t size) {
    uint32_t low = adler & 0xffff;
    uint32_t high = adler >> 16;
    const auto* bytes = static_cast<const unsigned char*>(data);
#if defined(__SSE2__)
    while (size >= kAdlerVector) {
        const size_t vectors = size / kAdlerVector < kAdlerMostVectors ? size / kAdlerVector : kAdlerMostVectors;
        adlerVectors(low, high, bytes, vectors);
        bytes += vectors * kAdlerVector;
        size -= vectors * kAdlerVector;
    }
#endif
    while (size > 0) {
        const size_t run = size < kAdlerMostUnreduced ? size : kAdlerMostUnreduced;
        adlerBytes(low, high, bytes, run);
        low %= kAdlerModulus;
        high %= kAdlerModulus;
        bytes += run;
        size -= run;
    }
    return high << 16 | low;
}

}  // namespace KUtils
