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

EditorResult<std::string> EditorTextWorker::apply(const std::vector<EditorChange>& changes, std::string_view text) {
    std::lock_guard lock(mutex_);
    // Checked backwards: each change must end at or before the start of the
    // one after it, and lie inside the text.
    std::int64_t bound = static_cast<std::int64_t>(utf16Length(text));
    std::size_t added = 0;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (!(0 <= it->from && it->from <= it->to && it->to <= bound)) return std::unexpected(EditorFailure::unavailable);
        bound = it->from;
        added += it->text.size();
    }
    // The offsets now ascend: one forward walk maps them all to bytes.
    std::vector<Position> positions(changes.size() * 2);
    {
        std::size_t unit = 0, byte = 0;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const auto target = static_cast<std::size_t>(k % 2 == 0 ? changes[k / 2].from : changes[k / 2].to);
            while (unit < target && byte < text.size()) {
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
                if (unit + units > target) break;  // lands inside a pair
                unit += units;
                byte += len;
            }
            Position& p = positions[k];
            p.unit = target;
            p.byte = std::min(byte, text.size());
            if (unit < target) {
                p.split = true;
                p.next = std::min(byte + 4, text.size());
            }
        }
    }
    std::string out;
    out.reserve(text.size() + added + 6 * changes.size());
    // The kept run from `begin` (a `to`, or the start) to `end` (a `from`, or
    // the end): a lone low half at its start or high half at its end stays
    // one unit wide.
    auto keep = [&](const Position* begin, const Position* end) {
        if (begin && end && begin->unit == end->unit) return;
        std::size_t from = 0;
        if (begin) {
            if (begin->split) {
                out.append(replacement);
                from = begin->next;
            } else {
                from = begin->byte;
            }
        }
        std::size_t to = end ? end->byte : text.size();
        if (to > from) out.append(text.substr(from, to - from));
        if (end && end->split) out.append(replacement);
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        keep(i == 0 ? nullptr : &positions[2 * i - 1], &positions[2 * i]);
        out.append(changes[i].text);
    }
    keep(changes.empty() ? nullptr : &positions.back(), nullptr);
    if (out.size() > EditorFiles::maximumBytes) return std::unexpected(EditorFailure::tooLarge);
    return out;
}

}  // namespace VelmarEditor
