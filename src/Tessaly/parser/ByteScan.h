#pragma once
// Scans over fed bytes sixteen at a time: the parser and the print path ask
// the same few questions of every byte, and most output answers them alike
// for long runs.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tessaly::ByteScan {

// Index of the first byte below 0x20 at or after `from`, or n.
inline size_t findControl(const uint8_t* p, size_t from, size_t n) {
    size_t i = from;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    // 0xFF for each byte at or above 0x20: max(v, 0x20) == v exactly for those.
    auto printable = [&](size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        return _mm_cmpeq_epi8(_mm_max_epu8(v, space), v);
    };
    auto bits = [](__m128i m) { return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))); };
    // Two blocks a step while they fit: a run of text then ends in fewer
    // steps, at fewer places to guess; the place in the step is worked out
    // only at the end. (Four a step read so far ahead that long lines of
    // text came slower.)
    for (; i + 32 <= n; i += 32) {
        const __m128i a = printable(i), b = printable(i + 16);
        if (_mm_movemask_epi8(_mm_and_si128(a, b)) != 0xFFFF) {
            const uint64_t text = bits(a) | bits(b) << 16;
            return i + static_cast<size_t>(__builtin_ctzll(~text));
        }
    }
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // max(v, 0x20) == v exactly for the bytes at or above 0x20.
        const int printable = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, space), v));
        if (printable != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~printable & 0xFFFF));
    }
#endif
    for (; i < n; ++i)
        if (p[i] < 0x20) return i;
    return n;
}

// Index of the first byte outside 0x20...0x7E, or n.
inline size_t findNonPrintableAscii(const uint8_t* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed compares: bytes from 0x80 up are negative and fail the first.
        const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, del));
        const int mask = _mm_movemask_epi8(ok);
        if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask & 0xFFFF));
    }
#endif
    for (; i < n; ++i)
        if (p[i] < 0x20 || p[i] >= 0x7F) return i;
    return n;
}

}  // namespace Tessaly::ByteScan
