/*
 * Holds plain settings with in-class defaults, so a host can either assign fields on a default
 * object or pass values to the long constructor. The two routes are not equal, because the
 * constructor adjusts one of its values and does not cover every field. One shared default
 * instance serves callers that need no changes, and equality compares whole objects.
 */
#pragma once
// What a host hands to a new terminal. The terminal keeps its own copy and
// reads it again at setup, resets, device-attribute replies and cursor-style
// changes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "Tessaly/screen/BidiPresentationState.h"
#include "Tessaly/screen/Ansi256PaletteStrategy.h"
#include "Tessaly/CursorStyle.h"

namespace Tessaly {

// Under narrow, printing gives a lone indicator one column and widens its cell to two when a
// second one joins it, provided a column is left on the row.
enum class RegionalIndicatorWidth : uint8_t { wide, narrow };

struct TerminalOptions {
    int64_t cols = 80;
    int64_t rows = 25;
    bool convertEol = false;
    std::string termName = "xterm-256color";
    CursorStyle cursorStyle = CursorStyle::blinkBlock;
    bool screenReaderMode = false;
    int64_t scrollback = 500;
    int64_t tabStopWidth = 8;
    bool enableSixelReported = true;
    // 320 MiB, as 320 * 1024 * 1024.
    int64_t kittyImageCacheLimitBytes = 335544320;
    // The bytes of decoded Sixel bitmaps a host keeps at most, oldest dropped first.
    int64_t sixelImageCacheLimitBytes = 335544320;
    Ansi256PaletteStrategy ansi256PaletteStrategy = Ansi256PaletteStrategy::base16Lab;
    RegionalIndicatorWidth regionalIndicatorWidth = RegionalIndicatorWidth::wide;
    BidiPresentationState initialBidiState = BidiPresentationState::defaultState();
    int64_t maximumBidiParagraphRows = 500;
    bool initialBidiArrowKeySwap = false;

    TerminalOptions() = default;
    // sixelImageCacheLimitBytes has no parameter here and keeps its default until assigned. A
    // maximumBidiParagraphRows of 0 or -5 becomes 1, whereas a value assigned straight to the
    // field is stored as given.
    TerminalOptions(int64_t cols, int64_t rows, bool convertEol, std::string termName,
                    CursorStyle cursorStyle, bool screenReaderMode, int64_t scrollback,
                    int64_t tabStopWidth, bool enableSixelReported, int64_t kittyImageCacheLimitBytes,
                    Ansi256PaletteStrategy ansi256PaletteStrategy,
                    RegionalIndicatorWidth regionalIndicatorWidth,
                    BidiPresentationState initialBidiState, int64_t maximumBidiParagraphRows,
                    bool initialBidiArrowKeySwap)
        : cols(cols),
          rows(rows),
          convertEol(convertEol),
          termName(std::move(termName)),
          cursorStyle(cursorStyle),
          screenReaderMode(screenReaderMode),
          scrollback(scrollback),
          tabStopWidth(tabStopWidth),
          enableSixelReported(enableSixelReported),
          kittyImageCacheLimitBytes(kittyImageCacheLimitBytes),
          ansi256PaletteStrategy(ansi256PaletteStrategy),
          regionalIndicatorWidth(regionalIndicatorWidth),
          initialBidiState(initialBidiState),
          maximumBidiParagraphRows(std::max<int64_t>(maximumBidiParagraphRows, 1)),
          initialBidiArrowKeySwap(initialBidiArrowKeySwap) {}

    static const TerminalOptions& defaultOptions() {
        // Built on the first call and then shared, so the reference stays valid for later callers.
        static const TerminalOptions options;
        return options;
    }

    // Being defaulted, it takes in a newly added field without an edit here.
    bool operator==(const TerminalOptions&) const = default;
};

}  // namespace Tessaly
