#include "VelmarEditor/EditorTextWorker.h"

#include "VelmarEditor/EditorFiles.h"

#include <cstring>

namespace VelmarEditor {

namespace {

std::size_t sequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

// A UTF-16 offset as a byte position: where the character holding it
// starts, and whether the offset falls between its two halves.
struct Position {
    std::size_t unit = 0;
    std::size_t byte = 0;
    bool split = false;
    std::size_t next = 0;  // with `split`: the byte after that character
};

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

std::size_t utf16Length(std::string_view text) {
    // Every byte that is not a continuation byte starts a unit; a four-byte
    // lead starts a second one. Branch-free, so the loop vectorises.
    std::size_t units = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        units += static_cast<std::size_t>((c & 0xC0) != 0x80) + static_cast<std::size_t>(c >= 0xF0);
    }
    return units;
}

namespace {

// Maps the batch's offsets to byte positions, walking the text only as far
// as the last change. Refuses a batch out of order or beyond the text.
EditorResult<std::vector<Position>> locate(const std::vector<EditorChange>& changes, std::string_view text) {
    std::int64_t previous = 0;
    for (const auto& c : changes) {
        if (!(previous <= c.from && c.from <= c.to)) return std::unexpected(EditorFailure::unavailable);
        previous = c.to;
    }
    std::vector<Position> positions(changes.size() * 2);
    std::size_t unit = 0, byte = 0;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const auto target = static_cast<std::size_t>(k % 2 == 0 ? changes[k / 2].from : changes[k / 2].to);
        bool split = false;
        while (unit < target) {
            if (byte >= text.size()) return std::unexpected(EditorFailure::unavailable);
            // Runs of ASCII eight units at a time.
            if (target - unit >= 8 && text.size() - byte >= 8) {
                std::uint64_t word;
                std::memcpy(&word, text.data() + byte, 8);
                if ((word & 0x8080808080808080ULL) == 0) {
                    unit += 8;
                    byte += 8;
                    continue;
                }
            }
            const std::size_t len = sequenceLength(static_cast<unsigned char>(text[byte]));
            const std::size_t units = len == 4 ? 2 : 1;
            if (unit + units > target) {  // lands inside a pair
                split = true;
                break;
            }
            unit += units;
            byte += len;
        }
        Position& p = positions[k];
        p.unit = target;
        p.byte = std::min(byte, text.size());
        if (split) {
            p.split = true;
            p.next = std::min(byte + 4, text.size());
        }
    }
    return positions;
}

}  // namespace

EditorResult<void> EditorTextWorker::applyInPlace(const std::vector<EditorChange>& changes, std::string& text) {
    std::lock_guard lock(mutex_);
    auto located = locate(changes, text);
    if (!located) return std::unexpected(located.error());
    const auto& positions = *located;
    // The kept run between two changes, as [begin, end) bytes with the halves
    // of a pair each change cut into it.
    struct Piece {
        std::size_t begin = 0, end = 0;
        bool lowHalf = false, highHalf = false;
    };
    std::vector<Piece> kept(changes.size() + 1);
    for (std::size_t i = 0; i <= changes.size(); ++i) {
        const Position* begin = i == 0 ? nullptr : &positions[2 * i - 1];
        const Position* end = i == changes.size() ? nullptr : &positions[2 * i];
        Piece& piece = kept[i];
        if (begin && end && begin->unit == end->unit) {
            piece.begin = piece.end = begin->split ? begin->next : begin->byte;
            continue;
        }
        piece.begin = begin ? (begin->split ? begin->next : begin->byte) : 0;
        piece.lowHalf = begin && begin->split;
        piece.end = std::max(end ? end->byte : text.size(), piece.begin);
        piece.highHalf = end && end->split;
    }
    std::size_t size = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        size += kept[i].end - kept[i].begin + replacement.size() * (kept[i].lowHalf + kept[i].highHalf);
        if (i < changes.size()) size += changes[i].text.size();
    }
    if (size > EditorFiles::maximumBytes) return std::unexpected(EditorFailure::tooLarge);
    auto piece = [&](std::string& out, const Piece& p, std::string_view source) {
        if (p.lowHalf) out.append(replacement);
        out.append(source.substr(p.begin, p.end - p.begin));
        if (p.highHalf) out.append(replacement);
    };
    if (changes.size() > 8) {
        // Many changes: one pass into a new text beats moving the tail for each.
        std::string out;
        out.reserve(size);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            piece(out, kept[i], text);
            if (i < changes.size()) out.append(changes[i].text);
        }
        text = std::move(out);
        return {};
    }
    // Few changes: each replaces its bytes where they are, the last first so
    // that the positions before it stay true. A change spans from the end of
    // the kept run before it to the start of the one after.
    for (std::size_t i = changes.size(); i-- > 0;) {
        const Piece& before = kept[i];
        const Piece& after = kept[i + 1];
        std::string middle;
        if (before.highHalf) middle.append(replacement);
        middle.append(changes[i].text);
        if (after.lowHalf) middle.append(replacement);
        text.replace(before.end, after.begin - before.end, middle);
    }
    return {};
}

EditorResult<std::string> EditorTextWorker::apply(const std::vector<EditorChange>& changes, std::string_view text) {
    std::string out(text);
    if (auto applied = applyInPlace(changes, out); !applied) return std::unexpected(applied.error());
    return out;
}

}  // namespace VelmarEditor
