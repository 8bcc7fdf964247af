#pragma once
// The text selection of one terminal: two absolute positions (the later one
// exclusive), the mode it was made in and the anchors that keep a word or
// row selection whole while it is extended.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Tessaly/screen/Position.h"
#include "Tessaly/screen/TextSurface.h"

namespace Tessaly {

class SelectionService {
public:
    enum class SelectionMode : uint8_t { character = 0, word = 1, row = 2 };
    using Anchor = std::pair<Position, Position>;

    // Registers itself, weakly, with the terminal.
    explicit SelectionService(TextSurface& terminal);
    ~SelectionService();
    SelectionService(const SelectionService&) = delete;
    SelectionService& operator=(const SelectionService&) = delete;

    TextSurface& terminal() const { return *terminal_; }

    bool active() const { return active_; }
    void setActive(bool value);
    void setActiveAndNotify();
    bool hasSelectionRange() const { return hasSelectionRange_; }

    Position start() const { return start_; }
    void setStart(Position p) {
        start_ = p;
        recompute();
    }
    Position end() const { return end_; }
    void setEnd(Position p) {
        end_ = p;
        recompute();
    }
    bool isMultiLine() const { return start_.row != end_.row; }

    std::optional<Position> pivot;
    std::optional<Anchor> wordSelectionAnchor;
    std::optional<int64_t> rowSelectionAnchor;
    bool selectingRows = false;
    SelectionMode selectionMode = SelectionMode::character;
    static constexpr char32_t nullChar = U'\0';

    // Rows of the row-and-column forms are viewport rows; the others take
    // absolute rows.
    void startSelection(int64_t row, int64_t col);
    void startSelection();
    void setSoftStart(int64_t row, int64_t col);
    void setSoftStart(Position bufferPosition);
    void setSelection(Position start, Position end);
    Position clamp(Position p, Buffer& buffer) const;
    void shiftExtend(int64_t row, int64_t col);
    void shiftExtend(Position bufferPosition);
    void pivotExtend(int64_t row, int64_t col);
    void pivotExtend(Position bufferPosition);
    void dragExtend(int64_t row, int64_t col);
    void dragExtend(Position bufferPosition);
    void selectAll();
    void select(int64_t row);
    void selectWordOrExpression(Position at, Buffer& buffer);
    void selectNone();

    void simpleScanSelection(Position from, Buffer& buffer, const std::function<bool(const std::u32string&)>& includeFunc);
    void balancedSearchForward(Position from, Buffer& buffer);
    void balancedSearchBackward(Position from, Buffer& buffer);
    // The position moved to the edge of the run of its character class on
    // its row; a negative direction moves back. Forward gives one past the run.
    Position extendToWordBoundary(Position position, Buffer& buffer, int direction);

    // Moves the selection with text scrolled in place inside rows
    // top...bottom, or clears it when it cannot follow.
    void adjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines);
    void invalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left, int64_t right);

    // UTF-8.
    std::string getSelectedText();
    std::string debugDescription() const;

private:
    friend class TextSurface;
    void recompute() { hasSelectionRange_ = start_ != end_; }
    void notify() { terminal_->notifySelectionChanged(); }
    void activate() {
        active_ = true;
        notify();
    }
    void setRowSelection(int64_t from, int64_t through);
    std::u32string characterAt(Position p, Buffer& buffer) const;
    std::u32string wordCharacterAt(Position p, Buffer& buffer) const;
    Position viewportToBuffer(int64_t row, int64_t col) const;

    TextSurface* terminal_;
    bool active_ = false;
    bool hasSelectionRange_ = false;
    Position start_;
    Position end_;
    // What the terminal holds weakly; emptied when the service goes.
    std::shared_ptr<SelectionService*> handle_;
};

}  // namespace Tessaly
