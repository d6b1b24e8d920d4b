#include "utility/md5.h"

#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kShifts[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The helpers of a block's steps are inlined however little a build
// optimises: as calls of their own they took two thirds of its time.
[[gnu::always_inline]] inline uint32_t rotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

[[gnu::always_inline]] inline uint32_t readLittleEndian(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void writeLittleEndian(uint32_t value, unsigned char* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The four rounds as straight code: with the round and the step known where
// it is compiled, each step's word, shift and function are fixed, and the
// four registers only change names. b is the value the step before made:
// what does not need it is summed first, so that each step waits on as few
// operations as can be (the second round's two halves share no bit, so they
// are added, the half without b first).
template <int Round>
constexpr int wordOf(int i) {
    if constexpr (Round == 0) return i;
    if constexpr (Round == 1) return (5 * i + 1) % 16;
    if constexpr (Round == 2) return (3 * i + 5) % 16;
    return (7 * i) % 16;
}

template <int Step>
[[gnu::always_inline]] inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* words) {
    constexpr int kRound = Step / 16;
    const uint32_t early = a + kSines[Step] + words[wordOf<kRound>(Step)];
    uint32_t sum;
    if constexpr (kRound == 0) sum = early + (d ^ (b & (c ^ d)));
    if constexpr (kRound == 1) sum = (early + (c & ~d)) + (b & d);
    if constexpr (kRound == 2) sum = early + (b ^ (c ^ d));
    if constexpr (kRound == 3) sum = early + (c ^ (b | ~d));
    a = b + rotateLeft(sum, kShifts[Step]);
}

template <int Step>
[[gnu::always_inline]] inline void fourSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                             const uint32_t* words) {
    step<Step>(a, b, c, d, words);
    step<Step + 1>(d, a, b, c, words);
    step<Step + 2>(c, d, a, b, words);
    step<Step + 3>(b, c, d, a, words);
}

template <int... Steps>
[[gnu::always_inline]] inline void allSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* words,
                                            std::integer_sequence<int, Steps...>) {
    (fourSteps<Steps * 4>(a, b, c, d, words), ...);
}

}  // namespace

void MD5Context::init() {
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    count[0] = count[1] = 0;
}

void MD5Context::transform(const unsigned char block[64]) {
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) words[i] = readLittleEndian(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    allSteps(a, b, c, d, words, std::make_integer_sequence<int, 16>{});
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Context::update(const void* data, uint32_t size) {
    if (size == 0) return;
    auto input = static_cast<const unsigned char*>(data);
    const uint32_t used = (count[0] >> 3) & 63;
    const uint32_t bits = size << 3;
    count[0] += bits;
    if (count[0] < bits) ++count[1];
    count[1] += size >> 29;

    if (used > 0) {
        const uint32_t room = 64 - used;
        if (size < room) {
            std::memcpy(buffer + used, input, size);
            return;
        }
        std::memcpy(buffer + used, input, room);
        transform(buffer);
        input += room;
        size -= room;
    }
    for (; size >= 64; input += 64, size -= 64) transform(input);
    if (size > 0) std::memcpy(buffer, input, size);
}

void MD5Context::final(unsigned char digest[16]) {
    unsigned char length[8];
    writeLittleEndian(count[0], length);
    writeLittleEndian(count[1], length + 4);
    const uint32_t used = (count[0] >> 3) & 63;
    static const unsigned char padding[64] = {0x80};
    update(padding, used < 56 ? 56 - used : 120 - used);
    update(length, 8);
    for (int i = 0; i < 4; ++i) writeLittleEndian(state[i], digest + 4 * i);
}

namespace KUtils {

void md5(const void* data, uint32_t size, unsigned char digest[16]) {
    MD5Context context;
    context.init();
    context.update(data, size);
    context.final(digest);
}

}  // namespace KUtils
