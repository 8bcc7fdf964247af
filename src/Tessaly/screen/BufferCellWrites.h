#pragma once
// How printed and blank cells are stored: whole-word writes from registers,
// shared by the buffer's print paths (some of them inline in Buffer.h).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tessaly/screen/CharData.h"
#include "Tessaly/screen/TinyAtom.h"

namespace Tessaly::BufferCellWrites {

// A cell as three words: the attribute read whole from a template (which
// was not just assembled), code 0 and the width, payload and semantic code
// put in by arithmetic, so no narrow store is ever read back wide.
struct CellWords {
    uint64_t head, mid, tail;
};
static_assert(sizeof(CharData) == 24 && offsetof(CharData, code) == 0 && offsetof(CharData, width) == 4 &&
              offsetof(CharData, payload) == 6 && offsetof(CharData, semanticContentCode) == 8 &&
              offsetof(CharData, attribute) == 9);
static_assert(std::endian::native == std::endian::little, "cells are written as little-endian words");

inline CellWords cellWords(const CharData& cellTemplate, int8_t width, TinyAtom payload, uint8_t semantic) {
    uint64_t w[3];
    std::memcpy(w, &cellTemplate, sizeof w);
    return CellWords{(uint64_t{payload.code} << 48) | (uint64_t{static_cast<uint8_t>(width)} << 32),
                     (w[1] & ~uint64_t{0xFF}) | semantic, w[2]};
}

// Writes n cells, each the words with a byte as its code: whole stores
// only, nothing read back from the row. Two cells are three 16-byte stores:
// the byte goes into a copy of the pattern by a word insert (the code's
// second byte is 0 for ASCII), and one of the three is the same for every
// pair.
inline void writeAsciiCells(CharData* cells, const uint8_t* from, int64_t n, const CellWords& words) {
    const uint64_t head = words.head, mid = words.mid, tail = words.tail;
    auto* out = reinterpret_cast<unsigned char*>(cells);
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128i headMid = _mm_set_epi64x(static_cast<long long>(mid), static_cast<long long>(head));
    const __m128i tailHead = _mm_set_epi64x(static_cast<long long>(head), static_cast<long long>(tail));
    const __m128i midTail = _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(mid));
    for (; i + 2 <= n; i += 2, out += 2 * sizeof(CharData)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_insert_epi16(headMid, from[i], 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_insert_epi16(tailHead, from[i + 1], 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), midTail);
    }
    if (n > 0) {
        // The last cell once more: written again after an even count, the
        // one left after an odd; no branch on the parity, which is at random.
        out = reinterpret_cast<unsigned char*>(cells + (n - 1));
        i = n - 1;
    }
#endif
    for (; i < n; i++, out += sizeof(CharData)) {
        const uint64_t first = head | from[i];
        std::memcpy(out, &first, 8);
        std::memcpy(out + 8, &mid, 8);
        std::memcpy(out + 16, &tail, 8);
    }
}

// Writes n copies of one cell given as words with its code: the stores of
// writeAsciiCells, from patterns that do not change.
inline void writeSameCells(CharData* cells, int64_t n, const CellWords& words, uint32_t code) {
    const uint64_t head = words.head | code, mid = words.mid, tail = words.tail;
    auto* out = reinterpret_cast<unsigned char*>(cells);
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128i headMid = _mm_set_epi64x(static_cast<long long>(mid), static_cast<long long>(head));
    const __m128i tailHead = _mm_set_epi64x(static_cast<long long>(head), static_cast<long long>(tail));
    const __m128i midTail = _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(mid));
    for (; i + 2 <= n; i += 2, out += 2 * sizeof(CharData)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), headMid);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), tailHead);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), midTail);
    }
#endif
    for (; i < n; i++, out += sizeof(CharData)) {
        std::memcpy(out, &head, 8);
        std::memcpy(out + 8, &mid, 8);
        std::memcpy(out + 16, &tail, 8);
    }
}

// Blanks from `from` up to `upTo` (after the stored cells, before a run
// that is written next) two cells a step: the last step may write the
// cell at upTo, which the run then overwrites. The blanks printed past a
// line's end have lengths at random, so fewer steps mean fewer to guess.
inline void fillGapBeforeRun(CharData* cells, int64_t from, int64_t upTo, const CharData& blank) {
    auto* out = reinterpret_cast<unsigned char*>(cells + from);
    auto* end = reinterpret_cast<unsigned char*>(cells + upTo);
#if defined(__SSE2__)
    const auto* b = reinterpret_cast<const unsigned char*>(&blank);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8));
    const __m128i across =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 16)), first);
    for (; out < end; out += 2 * sizeof(CharData)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), across);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), last);
    }
#else
    for (; out < end; out += sizeof(CharData)) std::memcpy(out, &blank, sizeof(CharData));
#endif
}

// Kept out of the short path, which then needs no frame.
void fillCellsByDoubling(CharData* cells, int64_t n, const CharData& cell);

// Whole cells only: one cell is written, then the run doubles by copying,
// so no cell is assembled field by field and read back. Inline: a short
// fill is a few stores, less than a call.
[[gnu::always_inline]] inline void fillCells(CharData* cells, int64_t from, int64_t to, const CharData& cell) {
    if (from >= to) return;
    if (to - from <= 32) {
        // A short run (an erased rest of a line, a few characters): stores
        // from registers, no library call. The cell is loaded as 16 + 8
        // bytes and stored so: left to itself the compiler spills it and
        // reads it back across the two stores, which stalls every call.
        static_assert(sizeof(CharData) == 24);
        auto* out = reinterpret_cast<unsigned char*>(cells + from);
#if defined(__SSE2__)
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cell));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(reinterpret_cast<const unsigned char*>(&cell) + 16));
        auto store = [&](int64_t at) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at * sizeof(CharData)), head);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at * sizeof(CharData) + 16), tail);
        };
        const int64_t n = to - from;
        if (n <= 4) {
            // Erased runs of a few cells have lengths at random: four
            // stores, some to the same cell, instead of a loop whose end
            // is mispredicted.
            store(0);
            store(std::min<int64_t>(1, n - 1));
            store(std::min<int64_t>(2, n - 1));
            store(n - 1);
            return;
        }
        for (int64_t i = 0; i < n; i++) store(i);
#else
        uint64_t w[3];
        std::memcpy(w, &cell, sizeof w);
        for (int64_t i = from; i < to; i++, out += sizeof(CharData)) {
            std::memcpy(out, &w[0], 8);
            std::memcpy(out + 8, &w[1], 8);
            std::memcpy(out + 16, &w[2], 8);
        }
#endif
        return;
    }
    fillCellsByDoubling(cells + from, to - from, cell);
}

inline bool isTailCopy(const CharData& c, const CharData& tail) {
    // The code alone tells written text from a blank: decide on it before
    // the attribute is compared at all.
    if (c.code != tail.code) [[likely]]
        return false;
    return c.width == tail.width && c.payload == tail.payload && c.semanticContentCode == tail.semanticContentCode &&
           c.attribute == tail.attribute;
}

}  // namespace Tessaly::BufferCellWrites
