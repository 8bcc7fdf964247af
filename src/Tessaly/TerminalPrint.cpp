// Printing: UTF-8 decoding across calls, character sets, widths, joining of
// combining marks and emoji sequences, and the basic line feed.
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "Tessaly/parser/ByteScan.h"
#include "Tessaly/Terminal.h"
#include "Tessaly/unicode/UnicodeTables.h"
#include "Tessaly/unicode/UnicodeUtil.h"

namespace Tessaly {
namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t replacementCharacter = 0xFFFD;
constexpr char32_t textPresentation = 0xFE0E;
constexpr char32_t emojiPresentation = 0xFE0F;

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

bool alwaysJoins(char32_t c) {
    return c == zeroWidthJoiner || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0x180B && c <= 0x180F && c != 0x180E) || (c >= 0xE0100 && c <= 0xE01EF) ||
           (c >= 0x1F3FB && c <= 0x1F3FF);
}

inline uint64_t load64(const uint8_t* at) {
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The top bit of each byte of a word set where the byte is below 0x20 or
// from 0x7F up, and maybe in bytes after such a byte (a borrow or carry
// only ever comes from one): zero exactly when all eight are printable ASCII.
inline uint64_t nonPrintableAscii(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101, tops = 0x8080808080808080;
    return (((x - 0x20 * ones) & ~x) | (x + ones) | x) & tops;
}

// Whether every byte of a run is printable ASCII. The parser's runs hold
// no byte below 0x20 but EM, and may hold DEL and UTF-8: such a run takes
// the general path, which drops DEL and EM. No loop goes byte by byte, so
// the run's length is never a branch to guess.
inline bool isPrintableAscii(const uint8_t* p, size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i low = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
        auto good = [&](const uint8_t* at) {
            // Signed compares: bytes from 0x80 up are negative and fail the first.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, del));
        };
        // The last block overlaps the one before it.
        __m128i all = _mm_and_si128(good(p), good(p + n - 16));
        if (n <= 64) {
            // Four blocks, the middle two held back from the end: most runs
            // are this short, and no loop ends at their random lengths.
            all = _mm_and_si128(all, _mm_and_si128(good(p + std::min<size_t>(16, n - 16)),
                                                   good(p + std::min<size_t>(32, n - 16))));
            return _mm_movemask_epi8(all) == 0xFFFF;
        }
        for (size_t i = 16; i + 16 < n; i += 16) all = _mm_and_si128(all, good(p + i));
        return _mm_movemask_epi8(all) == 0xFFFF;
    }
#else
    for (; n >= 16; p += 8, n -= 8)
        if (nonPrintableAscii(load64(p))) return false;
#endif
    if (n >= 8) return (nonPrintableAscii(load64(p)) | nonPrintableAscii(load64(p + n - 8))) == 0;
    uint64_t word = 0x4141414141414141;  // printable filler
    if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        word = (uint64_t{head} << 32) | tail;
    } else {
        for (size_t i = 0; i < n; ++i) word = (word << 8) | p[i];
    }
    return nonPrintableAscii(word) == 0;
}

// Whether a scalar can ever join the character before it: only then is
// that character looked at. Others (most letters, CJK) start a cell.
bool mayJoinPrevious(char32_t c, int64_t width) {
    if (width == 0 || alwaysJoins(c)) return true;
    if (c < 0xA9) return false;  // U+00A9 is the first pictograph
    const auto& p = UnicodeTables::properties(c);
    using GB = UnicodeTables::GraphemeBreak;
    return p.canonicalCombiningClass != 0 || p.has(UnicodeTables::flagExtendedPictographic) ||
           p.graphemeBreak == GB::Extend || p.graphemeBreak == GB::ZWJ || p.graphemeBreak == GB::SpacingMark ||
           p.graphemeBreak == GB::Regional_Indicator;
}

// What printing needs to know of a scalar, in one byte: 0 not printable,
// else the width in the low two bits, `classJoins` when it may join the
// character before it, `classPictograph` when it may join only a character
// that ends in a joiner (a pictograph and nothing else that joins), and
// `classIndicator` for a regional indicator, and `classPlain` for a scalar
// below U+10000 that is none of these: it is its own cell code and is
// written as it comes.
constexpr uint8_t classPrintable = 0x10;
constexpr uint8_t classPlain = 0x40;
constexpr uint8_t classJoins = 0x04;
constexpr uint8_t classIndicator = 0x08;
constexpr uint8_t classPictograph = 0x20;

uint8_t computePrintClass(char32_t c) {
    const int width = UnicodeUtil::columnWidth(c);
    if (width < 0) return 0;
    uint8_t k = static_cast<uint8_t>(classPrintable | width);
    if (mayJoinPrevious(c, width)) {
        const auto& p = UnicodeTables::properties(c);
        using GB = UnicodeTables::GraphemeBreak;
        const bool joinsOtherwise = width == 0 || alwaysJoins(c) || p.canonicalCombiningClass != 0 ||
                                    p.graphemeBreak == GB::Extend || p.graphemeBreak == GB::ZWJ ||
                                    p.graphemeBreak == GB::SpacingMark || p.graphemeBreak == GB::Regional_Indicator;
        k |= joinsOtherwise ? classJoins : classPictograph;
    }
    if (isRegionalIndicator(c)) k |= classIndicator;
    if (c < 0x10000 && (k & (classJoins | classPictograph | classIndicator)) == 0) k |= classPlain;
    return k;
}

// The first two planes (the second holds the emoji) by table, made once.
const std::array<uint8_t, 0x20000>& printClasses() {
    static const auto table = [] {
        auto t = std::make_unique<std::array<uint8_t, 0x20000>>();
        for (char32_t c = 0; c < 0x20000; c++) (*t)[c] = computePrintClass(c);
        return t;
    }();
    return *table;
}

// What a lead byte of UTF-8 asks of the bytes after it: the sequence's
// length (0 for a byte that leads none), the range of the second byte, the
// lead's payload bits, how far the bits of four bytes shift down to the
// scalar, and which bits of the four bytes mark continuations.
struct Utf8Lead {
    uint8_t length = 0;
    uint8_t low = 0;
    uint8_t span = 0;  // high - low
    uint8_t payload = 0;
    uint8_t shift = 0;
    uint32_t continuationMask = 0;
    uint32_t continuationBits = 1;  // none with the mask: leads nothing
};

constexpr Utf8Lead utf8Lead(uint8_t length, uint8_t low, uint8_t span, uint8_t payload) {
    constexpr uint32_t masks[5] = {0, 0, 0x0000C000, 0x00C0C000, 0xC0C0C000};
    constexpr uint32_t bits[5] = {1, 0, 0x00008000, 0x00808000, 0x80808000};
    return {length, low, span, payload, static_cast<uint8_t>((4 - length) * 6), masks[length], bits[length]};
}

// ASCII leads a sequence of one byte; NUL leads none.
constexpr std::array<Utf8Lead, 256> utf8Leads = [] {
    std::array<Utf8Lead, 256> t{};
    for (int b = 0x01; b <= 0x7F; ++b) t[b] = utf8Lead(1, 0x00, 0xFF, 0x7F);
    for (int b = 0xC2; b <= 0xDF; ++b) t[b] = utf8Lead(2, 0x80, 0x3F, 0x1F);
    for (int b = 0xE0; b <= 0xEF; ++b) t[b] = utf8Lead(3, 0x80, 0x3F, 0x0F);
    for (int b = 0xF0; b <= 0xF4; ++b) t[b] = utf8Lead(4, 0x80, 0x3F, 0x07);
    t[0xE0].low = 0xA0;  // no overlong forms
    t[0xE0].span = 0x1F;
    t[0xED].span = 0x1F;  // no surrogates
    t[0xF0].low = 0x90;
    t[0xF0].span = 0x2F;
    t[0xF4].span = 0x0F;  // nothing past U+10FFFF
    return t;
}();

// The same where a character set maps ASCII: those bytes take the general path.
constexpr std::array<Utf8Lead, 256> utf8LeadsBeyondAscii = [] {
    std::array<Utf8Lead, 256> t = utf8Leads;
    for (int b = 0x00; b <= 0x7F; ++b) t[b] = {};
    return t;
}();

// The scalar of the complete, valid sequence of one to four bytes that
// starts the word (its first byte the lowest) by the lead table given, or 0
// when there is none. Every length takes the same steps: mixed scripts do
// not make the branches guess.
inline char32_t decodeSequence(uint32_t word, const Utf8Lead* leads, unsigned& length) {
    static_assert(std::endian::native == std::endian::little, "bytes are read as little-endian words");
    const Utf8Lead& lead = leads[word & 0xFF];
    length = lead.length;
    const bool valid = ((word & lead.continuationMask) == lead.continuationBits) &
                       (static_cast<uint8_t>((word >> 8) - lead.low) <= lead.span);
    // The payload bits of the four bytes side by side.
    const uint32_t all = ((word & lead.payload) << 18) | ((word << 4) & 0x3F000) | ((word >> 10) & 0xFC0) |
                         ((word >> 24) & 0x3F);
    return valid ? static_cast<char32_t>(all >> lead.shift) : 0;
}

// A cell's character with one more scalar joined, on the stack: joining
// allocates nothing.
struct JoinedScalars {
    std::array<char32_t, Terminal::maximumClusterScalars + 1> scalars;
    size_t size = 0;
    std::u32string_view view() const { return {scalars.data(), size}; }
};

enum class JoinOutcome { separate, dropped, joined };

// Whether a scalar printed after a cell holding `cellCode` is looked at as
// a join at all.
bool mayJoinCell(const GraphemeTable& table, int32_t cellCode, char32_t c, int64_t width) {
    if (width == 0 || alwaysJoins(c)) return true;
    if (c >= 0x300 && UnicodeTables::properties(c).canonicalCombiningClass != 0) return true;
    // A character ending in a joiner, or a lone regional indicator, only
    // ever sits in a cell as a grapheme index.
    if (cellCode <= 0x400000) return false;
    char32_t scratch = 0;
    const std::u32string_view existing = table.characterView(cellCode, scratch);
    if (!existing.empty() && existing.back() == zeroWidthJoiner) return true;
    return isRegionalIndicator(c) && existing.size() == 1 && isRegionalIndicator(existing[0]);
}

template <typename SingleCluster>
JoinOutcome decideJoin(const GraphemeTable& table, int32_t cellCode, char32_t c, JoinedScalars& joined,
                       SingleCluster&& isSingleCluster);

}  // namespace

// Inline in both print paths: a short run costs little more than its cells.
[[gnu::always_inline]] inline size_t Terminal::printAsciiRun(ByteSlice run) {
    TinyAtom payload;
    if (activeHyperlink_)
        if (auto atom = resolveActiveHyperlink()) payload = *atom;
    const size_t written = buffer_->insertAsciiRun(run, printTemplate(), payload);
    if (written > 0) {
        lastPrinted_.code = run[written - 1];
        lastPrinted_.width = 1;
        lastPrinted_.attribute = curAttr;
        lastPrinted_.valid = true;
    }
    return written;
}

void Terminal::handlePrint(ByteSlice data) {
    // Most runs are printable ASCII in US ASCII (ESC ( B maps nothing): they
    // go into cells straight away.
    if ((charsets.charset == nullptr || charsets.charset->isEmpty()) && readingBuffer.putbackBuffer.empty() &&
        isPrintableAscii(data.data(), data.size())) [[likely]] {
        const Buffer& buf = *buffer_;
        const int64_t y0 = buf.y(), disp0 = buf.yDisp();
        const size_t written = printAsciiRun(data);
        // The rows the run started and ended on, each where it was when
        // the cursor stood on it (the run may have scrolled).
        const int64_t y1 = buf.y();
        markRows(y0, y0 + disp0, y1, y1 + buf.yDisp());
        if (written == data.size()) return;
        data = data.subspan(written);
    }
    handlePrintGeneral(data);
}

__attribute__((noinline)) void Terminal::handlePrintGeneral(ByteSlice data) {
    Buffer& buf = *buffer_;
    const bool mapping = charsets.charset != nullptr && !charsets.charset->isEmpty();
    ReadingBuffer& rb = readingBuffer;
    rb.rest = data;
    rb.count = rb.putbackBuffer.size() + data.size();
    rb.idx = 0;
    updateRange(buffer_->y());

    // Characters that join nothing are gathered and written in one pass;
    // the batch is written out before anything that looks at the screen.
    std::array<Buffer::Glyph, 128> batch;
    size_t batched = 0;
    size_t batchedIndexes = 0;
    // The widths of the first `widthCounted` gathered glyphs added up: only
    // the last glyph of a batch ever changes.
    size_t widthCounted = 0;
    int64_t widthBefore = 0;
    // With room to spare in what the table keeps alive.
    constexpr size_t maximumBatchedIndexes = GraphemeTable::keptRecentIndexes / 2;
    TinyAtom payload;
    bool payloadResolved = false;
    // Out of line, so that adding a character stays small enough to inline.
    auto flush = [&]() __attribute__((noinline)) {
        if (batched == 0) return;
        if (!payloadResolved) {
            if (activeHyperlink_)
                if (auto atom = resolveActiveHyperlink()) payload = *atom;
            payloadResolved = true;
        }
        const Buffer::Glyph& last = batch[batched - 1];
        lastPrinted_.code = last.code;
        lastPrinted_.width = last.width;
        lastPrinted_.attribute = curAttr;
        lastPrinted_.valid = true;
        buffer_->insertGlyphs(std::span(batch.data(), batched), printTemplate(), payload);
        batched = batchedIndexes = widthCounted = 0;
        widthBefore = 0;
    };
    const auto& classes = printClasses();
    const bool narrowIndicators = options_.regionalIndicatorWidth == RegionalIndicatorWidth::narrow;
    // Whether the last gathered character came from a join (and so may end
    // in a joiner).
    bool lastJoined = false;
    auto gather = [&](char32_t c, int64_t width) __attribute__((always_inline)) {
        int32_t cellCode = static_cast<int32_t>(c);
        if (c >= 0x10000) {
            cellCode = graphemes_.codeOfScalar(c);
            // The table keeps its last indexes alive until they are in
            // cells: never hold more than half as many unwritten.
            if (cellCode > 0x400000) ++batchedIndexes;
        }
        batch[batched++] = Buffer::Glyph{cellCode, static_cast<int16_t>(width)};
        lastJoined = false;
        if (batched == batch.size() || batchedIndexes == maximumBatchedIndexes) flush();
    };
    // Whether the last gathered (narrow) glyph can be widened as joinScalar
    // widens its cell: only when it lands on this row before the margin,
    // and not where the wider write would cut a wide character after it
    // differently.
    auto widensInBatch = [&]() __attribute__((noinline)) {
        if (modes.insertMode || !modes.wraparound || modes.marginMode) return false;
        const int64_t x = buf.x();
        if (x < 0) return false;
        for (; widthCounted + 1 < batched; ++widthCounted) widthBefore += batch[widthCounted].width;
        // Past the row's end (a wrap), or no room to widen.
        const int64_t col = x + widthBefore;
        if (col + 2 > cols_) return false;
        const BufferLine& line = *buf.lines()[buf.y() + buf.yBase()];
        return line.count() == cols_ && line[col + 1].width != 2;
    };
    // A scalar that may join the last gathered character, decided on the
    // gathered glyph as printScalar decides on the cell it would be in;
    // false leaves it to printScalar after the batch is written (a join
    // that changes the cell's width depends on the column).
    auto joinGathered = [&](char32_t c, int64_t width) {
        Buffer::Glyph& last = batch[batched - 1];
        // A wide glyph at the margin without auto-wrap is not written.
        if (!modes.wraparound && last.width == 2) return false;
        // Most joins repeat: the table remembers what was decided.
        int32_t decided = graphemes_.decidedJoin(last.code, c);
        JoinedScalars joined;
        if (decided == 0) {
            JoinOutcome outcome = JoinOutcome::separate;
            if (mayJoinCell(graphemes_, last.code, c, width))
                outcome = decideJoin(graphemes_, last.code, c, joined,
                                     [this](std::u32string_view text) { return isSingleGraphemeCluster(text); });
            decided = outcome == JoinOutcome::dropped    ? GraphemeTable::joinDropped
                      : outcome == JoinOutcome::separate ? GraphemeTable::joinSeparate
                                                         : 0;
            if (decided != 0) graphemes_.rememberDecidedJoin(last.code, c, decided);
        }
        if (decided == GraphemeTable::joinDropped) return true;
        if (decided == GraphemeTable::joinSeparate) {
            if (width > 0) gather(c, width);
            return true;
        }
        if (c == emojiPresentation && last.width != 2) {
            if (!widensInBatch()) return false;
            last.width = 2;
        } else if ((c == textPresentation && last.width != 1) ||
                   (isRegionalIndicator(c) && narrowIndicators && last.width == 1)) {
            return false;
        }
        if (decided == 0) {
            decided = graphemes_.codeOfJoin(last.code, joined.view());
            if (decided >= GraphemeTable::firstIndex) graphemes_.rememberDecidedJoin(last.code, c, decided);
        }
        last.code = decided;
        lastJoined = true;
        if (++batchedIndexes == maximumBatchedIndexes) flush();
        return true;
    };
    // With nothing gathered, whether a scalar may join the cell before the
    // cursor, as printScalar asks: when not, it starts the batch.
    auto mayJoinScreen = [&](char32_t c, int64_t width) __attribute__((noinline)) {
        const auto target = combiningTarget(buf);
        return target && mayJoinCell(graphemes_, (*buf.lines()[target->y])[target->x].code, c, width);
    };
    auto addClassified = [&](char32_t c, uint8_t k) {
        if (k == 0) return;
        int64_t width = k & 3;
        if (narrowIndicators && (k & classIndicator) && width == 2) width = 1;
        if (k & classJoins) {
            if (batched > 0) {
                if (joinGathered(c, width)) return;
            } else if (width > 0 && !mayJoinScreen(c, width)) {
                gather(c, width);
                return;
            }
            flush();
            printScalar(c);
            return;
        }
        // A pictograph joins only a character ending in a joiner, which a
        // gathered character is only when it came from a join.
        if (k & classPictograph) {
            if (batched == 0) {
                if (mayJoinScreen(c, width)) {
                    printScalar(c);
                    return;
                }
            } else if (lastJoined) {
                if (joinGathered(c, width)) return;
                flush();
                printScalar(c);
                return;
            }
        }
        gather(c, width);
    };
    auto add = [&](char32_t c) { addClassified(c, c < classes.size() ? classes[c] : computePrintClass(c)); };

    const size_t held = rb.putbackBuffer.size();
    while (rb.idx < rb.count) {
        if (rb.idx >= held) {
            // Straight from the fed bytes: whole sequences decode without
            // the held-over bytes in the way. The position is a local here,
            // which the cell stores cannot be taken to change.
            const uint8_t* const bytes = data.data();
            const size_t end = data.size();
            size_t at = rb.idx - held;
            const Utf8Lead* const leads = mapping ? utf8LeadsBeyondAscii.data() : utf8Leads.data();
            // With eight bytes readable, ASCII and UTF-8 alike decode without
            // a branch on the kind of byte. The count of gathered glyphs is
            // a local here (the lambdas keep theirs in memory), synced
            // before anything else gathers or writes.
            size_t n = batched;
            auto sync = [&] {
                // Any glyph gathered here joined nothing.
                lastJoined = lastJoined & (n == batched);
                batched = n;
            };
            static_assert(sizeof(Buffer::Glyph) == 8 && offsetof(Buffer::Glyph, width) == 4);
            // Where ASCII is mapped no word passes the test for ASCII (but
            // one of eight NULs, which the stretch's scan then turns down).
            const uint64_t asciiTest = mapping ? ~uint64_t{0} : 0x8080808080808080;
            // One character from the word at `at`; false where none starts.
            auto decodeOne = [&](uint32_t word) __attribute__((always_inline)) {
                unsigned length = 0;
                const char32_t c = decodeSequence(word, leads, length);
                if (c == 0) return false;
                at += length;
                const uint8_t k = c < classes.size() ? classes[c] : computePrintClass(c);
                if (k & classPlain) {
                    const uint64_t glyph = c | (uint64_t{k & 3u} << 32);
                    std::memcpy(&batch[n++], &glyph, sizeof glyph);
                    if (n == batch.size()) {
                        sync();
                        flush();
                        n = 0;
                    }
                    return true;
                }
                sync();
                addClassified(c, k);
                n = batched;
                return true;
            };
            while (end - at >= 8) {
                const uint8_t* p = bytes + at;
                const uint64_t word = load64(p);
                // Eight bytes of ASCII may start a stretch that goes in as a run.
                if ((word & asciiTest) == 0) [[unlikely]] {
                    if (const size_t ascii = ByteScan::findNonPrintableAscii(p, end - at); ascii >= 8) {
                        sync();
                        flush();
                        n = 0;
                        if (const size_t written = printAsciiRun(ByteSlice(p, ascii)); written > 0) {
                            at += written;
                            continue;
                        }
                        for (size_t i = 0; i < ascii; ++i) gather(p[i], 1);
                        at += ascii;
                        n = batched;
                        continue;
                    }
                }
                if (!decodeOne(static_cast<uint32_t>(word))) break;
            }
            // The last few bytes from a copy with zeros after them: a
            // sequence they cut short does not decode.
            if (const size_t rest = end - at; rest > 0 && rest < 8) {
                uint8_t tail[16] = {};
                std::memcpy(tail, bytes + at, rest);
                const size_t start = at;
                while (at - start < rest && decodeOne(static_cast<uint32_t>(load64(tail + (at - start))))) {
                }
            }
            sync();
            rb.idx = at + held;
            if (rb.idx >= rb.count) break;
        }
        const size_t startIdx = rb.idx;

        // The general path: held-over bytes, mapped character sets, and
        // sequences that are invalid or not complete yet.
        const uint8_t b = rb.at(rb.idx++);
        if (b < 0x80) {
            if (b < 0x7F && charsets.charset != nullptr) {
                if (auto replacement = charsets.charset->replacement(b)) {
                    flush();
                    insertCell(code(std::u32string(1, *replacement)), 1);
                    continue;
                }
            }
            const int64_t width = UnicodeUtil::lowPlaneWidths()[b];
            if (width >= 1) add(b);
            continue;
        }

        // UTF-8, each maximal invalid subpart read as one U+FFFD; the byte
        // that breaks a sequence starts the next character.
        int need = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            add(replacementCharacter);
            continue;
        }
        uint32_t value = b & (0x7F >> (need + 1));
        bool complete = true, invalid = false;
        for (int k = 0; k < need; ++k) {
            if (rb.idx >= rb.count) {
                complete = false;
                break;
            }
            const uint8_t next = rb.at(rb.idx);
            if (next < (k == 0 ? low : 0x80) || next > (k == 0 ? high : 0xBF)) {
                invalid = true;
                break;
            }
            value = (value << 6) | (next & 0x3F);
            ++rb.idx;
        }
        if (!complete) {
            // The rest of the character may come with the next run.
            flush();
            rb.idx = startIdx + 1;
            rb.putback(b);
            return;
        }
        add(invalid ? replacementCharacter : static_cast<char32_t>(value));
    }

    flush();
    updateRange(buffer_->y());
    rb.done();
}

void Terminal::printIncompleteCharacter() {
    readingBuffer.putbackBuffer.clear();
    readingBuffer.idx = 0;
    updateRange(buffer_->y());
    printScalar(replacementCharacter);
    updateRange(buffer_->y());
}


void Terminal::printScalar(char32_t c) {
    int64_t width = UnicodeUtil::columnWidth(c);
    if (width < 0) return;
    if (width == 2 && options_.regionalIndicatorWidth == RegionalIndicatorWidth::narrow &&
        isRegionalIndicator(c))
        width = 1;

    // A scalar that may not join is never one after a joiner (only
    // pictographs join there) nor the second regional indicator of a flag.
    if (!mayJoinPrevious(c, width)) {
        insertCell(static_cast<int32_t>(c) < 0x10000 ? static_cast<int32_t>(c)
                                                     : graphemes_.code(std::u32string_view(&c, 1)),
                   width);
        return;
    }
    if (auto target = combiningTarget(*buffer_)) {
        const int64_t row = target->y, col = target->x;
        const CharData& cell = (*buffer_->lines()[row])[col];
        if (mayJoinCell(graphemes_, cell.code, c, width) && joinScalar(c, row, col)) return;
    }

    if (width == 0) return;
    insertCell(c < 0x10000 ? static_cast<int32_t>(c) : graphemes_.code(std::u32string_view(&c, 1)), width);
}

namespace {

// The grapheme rules that decide the joins printing meets most (flags and
// emoji joined by ZWJ) without the break iterator: true or false when one
// of them settles it, none for the break iterator to decide.
std::optional<bool> joinsByEmojiRules(std::u32string_view base, char32_t c) {
    using UnicodeTables::properties;
    if (base.empty()) return std::nullopt;
    if (isRegionalIndicator(c)) {
        // GB12: a lone indicator takes a second one; GB11 never joins an
        // indicator after a joiner.
        if (base.size() == 1 && isRegionalIndicator(base[0])) return true;
        if (base.back() == zeroWidthJoiner) return false;
        return std::nullopt;
    }
    if (base.back() != zeroWidthJoiner || !properties(c).has(UnicodeTables::flagExtendedPictographic))
        return std::nullopt;
    // GB11: a pictograph, any extenders, the joiner and now a pictograph.
    size_t i = base.size() - 1;
    while (i > 0 && properties(base[i - 1]).graphemeBreak == UnicodeTables::GraphemeBreak::Extend) --i;
    if (i == 0) return std::nullopt;
    return properties(base[i - 1]).has(UnicodeTables::flagExtendedPictographic) ? std::optional<bool>(true)
                                                                                 : std::nullopt;
}

template <typename SingleCluster>
JoinOutcome decideJoin(const GraphemeTable& table, int32_t cellCode, char32_t c, JoinedScalars& joined,
                       SingleCluster&& isSingleCluster) {
    char32_t scratch = 0;
    const std::u32string_view base = table.characterView(cellCode, scratch);
    // Endless marks on one cell would make every further join slower; past
    // this many scalars the rest are dropped.
    if (base.size() >= Terminal::maximumClusterScalars) return JoinOutcome::dropped;
    std::copy(base.begin(), base.end(), joined.scalars.begin());
    joined.scalars[base.size()] = c;
    joined.size = base.size() + 1;
    const char32_t last = base.empty() ? 0 : base.back();
    // Extend, ZWJ and SpacingMark never start a cluster after a character
    // (GB9, GB9a): only the other cases need the rules or the break iterator.
    const auto gb = UnicodeTables::properties(c).graphemeBreak;
    const bool extends = gb == UnicodeTables::GraphemeBreak::Extend || gb == UnicodeTables::GraphemeBreak::ZWJ ||
                         gb == UnicodeTables::GraphemeBreak::SpacingMark;
    if (!extends) {
        const std::optional<bool> byRule = joinsByEmojiRules(base, c);
        if (byRule ? !*byRule : !isSingleCluster(joined.view())) return JoinOutcome::separate;
    }
    const bool selector = c == textPresentation || c == emojiPresentation;
    // Nothing to select: the selector is dropped.
    if (selector && !UnicodeUtil::isEmojiVariationBase(last)) return JoinOutcome::dropped;
    return JoinOutcome::joined;
}

}  // namespace

bool Terminal::joinScalar(char32_t c, int64_t row, int64_t col) {
    BufferLine& line = (*buffer_->lines()[row]);
    CharData cell = line[col];
    JoinedScalars joined;
    const JoinOutcome outcome = decideJoin(graphemes_, cell.code, c, joined,
                                           [this](std::u32string_view text) { return isSingleGraphemeCluster(text); });
    if (outcome == JoinOutcome::separate) return false;
    if (outcome == JoinOutcome::dropped) return true;

    auto widen = [&]() {
        if (cell.width != 2 && col + 1 < cols_) {
            cell.width = 2;
            CharData continuation = cell;
            continuation.code = 0;
            continuation.width = 0;
            line.setCell(col + 1, continuation);
            buffer_->setX(buffer_->x() + 1);
        }
    };

    if (c == emojiPresentation) {
        widen();
    } else if (c == textPresentation) {
        if (cell.width == 2) buffer_->setX(std::max<int64_t>(0, buffer_->x() - 1));
        cell.width = 1;
    } else if (isRegionalIndicator(c) &&
               options_.regionalIndicatorWidth == RegionalIndicatorWidth::narrow && cell.width == 1) {
        widen();
    }
    cell.code = graphemes_.codeOfJoin(cell.code, joined.view());
    line.setCell(col, cell);
    lastPrinted_.code = cell.code;
    lastPrinted_.width = cell.width;
    lastPrinted_.attribute = cell.attribute;
    lastPrinted_.valid = true;
    updateRange(row - buffer_->yBase());
    return true;
}

bool Terminal::isSingleGraphemeCluster(std::u32string_view text) {
    if (!graphemeIterator_) {
        UErrorCode status = U_ZERO_ERROR;
        graphemeIterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            graphemeIterator_.reset();
            return false;
        }
    }
    icu::UnicodeString s = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                                         static_cast<int32_t>(text.size()));
    graphemeIterator_->setText(s);
    graphemeIterator_->first();
    return graphemeIterator_->next() == s.length();
}

void Terminal::insertCell(int32_t cellCode, int64_t width) {
    lastPrinted_.code = cellCode;
    lastPrinted_.width = static_cast<int8_t>(width);
    lastPrinted_.attribute = curAttr;
    lastPrinted_.valid = true;
    TinyAtom payload;
    if (activeHyperlink_)
        if (auto atom = resolveActiveHyperlink()) payload = *atom;
    buffer_->insertCharacter(printTemplate(), cellCode, static_cast<int8_t>(width), payload);
}

std::optional<TinyAtom> Terminal::resolveActiveHyperlink() {
    if (!activeHyperlink_) return std::nullopt;
    switch (activeHyperlink_->kind) {
    case ActiveHyperlink::Kind::resolved: return activeHyperlink_->atom;
    case ActiveHyperlink::Kind::unavailable: return std::nullopt;
    case ActiveHyperlink::Kind::pending:
        if (auto atom = context_->atoms().lookup(activeHyperlink_->link)) {
            payloadCodes.insert(atom->code);
            activeHyperlink_->kind = ActiveHyperlink::Kind::resolved;
            activeHyperlink_->atom = *atom;
            return atom;
        }
        activeHyperlink_->kind = ActiveHyperlink::Kind::unavailable;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TinyAtom> Terminal::resolvedHyperlinkAtom() const {
    if (activeHyperlink_ && activeHyperlink_->kind == ActiveHyperlink::Kind::resolved)
        return activeHyperlink_->atom;
    return std::nullopt;
}

int32_t Terminal::code(const std::u32string& ch) { return graphemes_.code(ch); }

std::u32string Terminal::character(int32_t cellCode) const { return graphemes_.character(cellCode); }

void Terminal::notifySelectionChanged() {
    if (tdel_) tdel_->selectionChanged(*this);
}

CharData Terminal::makeCharData(const Attribute& attribute, int32_t cellCode, int8_t size) const {
    CharData cell = CharData::Null;
    cell.attribute = attribute;
    cell.code = cellCode;
    cell.width = size;
    cell.payload = TinyAtom{};
    cell.semanticContentCode = 0;
    return cell;
}

CharData Terminal::makeCharDataCharacter(const Attribute& attribute, const std::u32string& ch, int8_t size) {
    return makeCharData(attribute, code(ch), size);
}

CharData Terminal::makeCharDataScalar(const Attribute& attribute, char32_t scalar, int8_t size) const {
    return makeCharData(attribute, static_cast<int32_t>(scalar), size);
}

void Terminal::updateCharDataCharacter(CharData& cell, const std::u32string& ch, int32_t size) {
    updateCharData(cell, code(ch), size);
}

void Terminal::updateCharData(CharData& cell, int32_t cellCode, int32_t size) {
    cell.code = cellCode;
    cell.width = static_cast<int8_t>(std::clamp<int64_t>(size, -128, 127));
}

void Terminal::cmdLineFeedBasic() {
    Buffer& buf = *buffer_;
    const int64_t y = buf.y();
    bool moved = false;
    if (y == buf.scrollBottom()) {
        // With left and right margins only a cursor between them scrolls.
        if (!modes.marginMode || (buf.x() >= buf.marginLeft() && buf.x() <= buf.marginRight())) {
            scroll(false);
            moved = true;
        }
    } else if (y != rows_ - 1) {
        buf.setY(y + 1);
        moved = true;
        BufferLine& line = (*buf.lines()[buf.y() + buf.yBase()]);
        if (!line.isWrapped()) line.setBidiState(currentBidiState_);
    }
    if (buf.x() >= cols_) buf.setX(buf.x() - 1);
    emitLineFeed();
    if (terminalModes.lineFeedMode) buf.setX(modes.originMode && modes.marginMode ? buf.marginLeft() : 0);
    finishSemanticLineAdvance(moved);
}

void Terminal::emitLineFeed() {
    if (tdel_) tdel_->linefeed(*this);
}

}  // namespace Tessaly
