// Printing: UTF-8 decoding across calls, character sets, widths, joining of
// combining marks and emoji sequences, and the basic line feed.
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "Tessaly/Terminal.h"
#include "Tessaly/UnicodeTables.h"
#include "Tessaly/UnicodeUtil.h"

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

// DEL and EM can reach the print path inside a run; they are not printable,
// so such a run takes the general path, which drops them.
bool isPrintableAscii(ByteSlice data) {
    for (uint8_t b : data)
        if (b < 0x20 || b >= 0x7F) return false;
    return true;
}

}  // namespace

void Terminal::handlePrint(ByteSlice data) {
    Buffer& buf = *buffer_;
    // US ASCII (ESC ( B) maps nothing and keeps the fast path.
    const bool mapping = charset != nullptr && !charset->isEmpty();
    if (!mapping && readingBuffer.putbackBuffer.empty() && isPrintableAscii(data)) {
        updateRange(buf.y());
        TinyAtom payload;
        if (activeHyperlink_)
            if (auto atom = resolveActiveHyperlink()) payload = *atom;
        const size_t written = buf.insertAsciiRun(data, curAttr, payload);
        if (written > 0) {
            lastPrinted_.code = data[written - 1];
            lastPrinted_.width = 1;
            lastPrinted_.attribute = curAttr;
            lastPrinted_.valid = true;
        }
        if (written == data.size()) {
            updateRange(buf.y());
            return;
        }
    }

    ReadingBuffer& rb = readingBuffer;
    rb.rest = data;
    rb.count = rb.putbackBuffer.size() + data.size();
    rb.idx = 0;
    updateRange(buffer_->y());

    while (rb.idx < rb.count) {
        const size_t startIdx = rb.idx;
        const uint8_t b = rb.at(rb.idx++);
        if (b < 0x80) {
            if (b < 0x7F && charset != nullptr) {
                if (auto replacement = charset->replacement(b)) {
                    insertCell(code(std::u32string(1, *replacement)), 1);
                    continue;
                }
            }
            const int64_t width = UnicodeUtil::lowPlaneWidths()[b];
            if (width >= 1) insertCell(b, width);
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
            printScalar(replacementCharacter);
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
            rb.idx = startIdx + 1;
            rb.putback(b);
            return;
        }
        printScalar(invalid ? replacementCharacter : static_cast<char32_t>(value));
    }

    updateRange(buffer_->y());
    rb.done();
}

void Terminal::flushIncompleteCharacter() {
    if (readingBuffer.putbackBuffer.empty()) return;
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

    if (auto target = combiningTarget(*buffer_)) {
        const int64_t row = target->y, col = target->x;
        BufferLine& line = (*buffer_->lines()[row]);
        const CharData& cell = line[col];
        bool joins = width == 0 || alwaysJoins(c);
        if (!joins && c >= 0x300 && UnicodeTables::properties(c).canonicalCombiningClass != 0) joins = true;
        // A character ending in a joiner, or a lone regional indicator, only
        // ever sits in a cell as a grapheme index.
        if (!joins && cell.code > 0x400000) {
            const std::u32string existing = character(cell.code);
            if (!existing.empty() && existing.back() == zeroWidthJoiner) joins = true;
            else if (isRegionalIndicator(c) && existing.size() == 1 && isRegionalIndicator(existing[0]))
                joins = true;
        }
        if (joins && joinScalar(c, row, col)) return;
    }

    if (width == 0) return;
    insertCell(c < 0x10000 ? static_cast<int32_t>(c) : graphemes_.code(std::u32string_view(&c, 1)), width);
}

bool Terminal::joinScalar(char32_t c, int64_t row, int64_t col) {
    BufferLine& line = (*buffer_->lines()[row]);
    CharData cell = line[col];
    const std::u32string base = character(cell.code);
    // Endless marks on one cell would make every further join slower; past
    // this many scalars the rest are dropped.
    if (base.size() >= maximumClusterScalars) return true;
    std::u32string joined = base + c;
    // Extend, ZWJ and SpacingMark never start a cluster after a character
    // (GB9, GB9a): only the other cases need the break iterator.
    const auto gb = UnicodeTables::properties(c).graphemeBreak;
    const bool extends = gb == UnicodeTables::GraphemeBreak::Extend || gb == UnicodeTables::GraphemeBreak::ZWJ ||
                         gb == UnicodeTables::GraphemeBreak::SpacingMark;
    if (!extends && !isSingleGraphemeCluster(joined)) return false;

    const char32_t last = base.empty() ? 0 : base.back();
    const bool selector = c == textPresentation || c == emojiPresentation;
    const bool emojiBase = UnicodeUtil::isEmojiVariationBase(last);
    if (selector && !emojiBase) return true;  // nothing to select: the selector is dropped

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
    cell.code = code(joined);
    line.setCell(col, cell);
    lastPrinted_.code = cell.code;
    lastPrinted_.width = cell.width;
    lastPrinted_.attribute = cell.attribute;
    lastPrinted_.valid = true;
    updateRange(row - buffer_->yBase());
    return true;
}

bool Terminal::isSingleGraphemeCluster(const std::u32string& text) {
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
        if (auto atom = TinyAtom::lookup(activeHyperlink_->link)) {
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
        if (!marginMode || (buf.x() >= buf.marginLeft() && buf.x() <= buf.marginRight())) {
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
    if (lineFeedMode) buf.setX(originMode && marginMode ? buf.marginLeft() : 0);
    finishSemanticLineAdvance(moved);
}

void Terminal::emitLineFeed() {
    if (tdel_) tdel_->linefeed(*this);
}

}  // namespace Tessaly
