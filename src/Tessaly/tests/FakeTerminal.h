#pragma once
// A terminal surface over a test screen: cell codes read as scalars and
// selection changes are counted.
#include "Tessaly/screen/TextSurface.h"
#include "TestScreen.h"

namespace TessalyTesting {

struct FakeTerminal : Tessaly::TextSurface {
    TestScreen screen;
    int notifications = 0;

    FakeTerminal(int64_t cols, int64_t rows, std::optional<int64_t> scrollback = 100)
        : screen(cols, rows, scrollback) {}

    Tessaly::Buffer& buffer() const override { return screen.buffer; }
    int64_t cols() const override { return screen.buffer.cols(); }
    std::u32string character(int32_t code) const override {
        if (code == 0) return std::u32string(1, U'\0');
        return std::u32string(1, Tessaly::isUnicodeScalar(code) ? static_cast<char32_t>(code) : U' ');
    }
    void notifySelectionChanged() override { notifications++; }

    void print(std::u32string_view text) { screen.print(text); }
};

}  // namespace TessalyTesting
