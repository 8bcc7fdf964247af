#pragma once
// A buffer with a plain full-screen scroll standing in for the terminal's,
// and helpers to print text and read rows back.
#include <memory>
#include <optional>
#include <string>

#include "Tessaly/screen/Buffer.h"

namespace TessalyTesting {

using namespace Tessaly;

struct TestScreen {
    ScreenModes modes;
    std::unique_ptr<Buffer> owned;
    Buffer& buffer;

    TestScreen(int64_t cols, int64_t rows, std::optional<int64_t> scrollback = 100)
        : owned(std::make_unique<Buffer>(cols, rows, 8, scrollback, BidiPresentationState{})), buffer(*owned) {
        buffer.fillViewportRows();
        modes.wraparound = true;
        buffer.readModesFrom(&modes);
        buffer.scroll = [this](bool isWrapped) { scrollUp(isWrapped); };
    }

    void scrollUp(bool isWrapped) {
        Buffer& b = buffer;
        if (b.lines().isFull()) {
            b.lines().recycle(Attribute());
            b.linesTop++;
        } else {
            b.lines().push(b.getBlankLine(Attribute(), false));
            b.setYBase(b.yBase() + 1);
        }
        b.setYDisp(b.yBase());
        b.lines()[b.yBase() + b.y()]->setIsWrapped(isWrapped);
    }

    // Characters from U+3000 up print two cells wide; "\n" is a carriage
    // return and line feed.
    void print(std::u32string_view text) {
        for (char32_t c : text) {
            if (c == U'\n') {
                buffer.setX(0);
                if (buffer.y() < buffer.scrollBottom())
                    buffer.setY(buffer.y() + 1);
                else
                    scrollUp(false);
                continue;
            }
            CharData cell;
            cell.code = static_cast<int32_t>(c);
            cell.width = c >= 0x3000 ? 2 : 1;
            buffer.insertCharacter(cell, nullptr);
        }
    }

    int64_t absoluteY() const { return buffer.y() + buffer.yBase(); }

    // The row's trimmed text with empty cells as '.', the right half of a
    // wide character skipped.
    std::string text(int64_t absoluteRow) {
        std::u32string cells = buffer.lines()[absoluteRow]->translateToString(true, 0, -1, true);
        std::string out;
        for (char32_t c : cells) out += c == 0 ? std::string(".") : utf8Encode(c);
        return out;
    }
    bool wrapped(int64_t absoluteRow) { return buffer.lines()[absoluteRow]->isWrapped(); }
};

inline std::u32string repeat(char32_t c, size_t n) { return std::u32string(n, c); }
inline std::string repeat8(char c, size_t n) { return std::string(n, c); }

}  // namespace TessalyTesting
