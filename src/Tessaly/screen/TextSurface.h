#pragma once
// What selection and search need of their terminal: the active buffer, the
// width, the characters behind cell codes and a way to tell the host that
// a selection changed. The terminal implements it; it also keeps the live
// selections so that it can move them with text it scrolls in place.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tessaly/screen/Buffer.h"
#include "Tessaly/screen/Line.h"
#include "Tessaly/screen/Position.h"

namespace Tessaly {

class SelectionService;

class TextSurface {
public:
    virtual ~TextSurface() = default;

    // The active buffer.
    virtual Buffer& buffer() const = 0;
    virtual int64_t cols() const = 0;
    // The character a cell code shows: 0 gives U+0000, codes that name no
    // character a space.
    virtual std::u32string character(int32_t code) const = 0;
    // Tells the delegate, when there is one, that a selection changed.
    virtual void notifySelectionChanged() = 0;

    // Selections are held weakly: one that is gone is forgotten.
    void registerSelection(SelectionService& selection);
    // Text of the absolute rows top...bottom moved up by `lines` (down when negative).
    void adjustSelectionsForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines);
    void selectionsInvalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left, int64_t right);
    size_t liveSelectionCount();

    // The text of a row from column start up to min(its trimmed length, end),
    // end -1 meaning the row's cell count; empty cells read as spaces, the
    // right half of a wide character as nothing. UTF-8, with the number of
    // characters.
    std::string translateBufferLineToString(Buffer& buffer, int64_t line, int64_t start, int64_t end,
                                            int64_t* characterCount = nullptr) const;
    // The selected rows from first to last (first <= last, last inside the
    // ring) as logical lines with "\n" fragments between them.
    std::vector<Line> _getSelectedLines(Position first, Position last, Buffer& buffer) const;

private:
    template <typename F>
    void forEachSelection(F&& f);
    std::vector<std::weak_ptr<SelectionService*>> selections_;
};

}  // namespace Tessaly
