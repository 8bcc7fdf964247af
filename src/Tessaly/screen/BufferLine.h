#pragma once
// One row of a screen buffer: a run of cells in raw storage plus the row's
// wrap flag, bidi settings, line size, prompt marks, images and change counters.
#include <cstdint>
#include <cassert>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tessaly/screen/BidiPresentationState.h"
#include "Tessaly/screen/BufferCellWrites.h"
#include "Tessaly/screen/CharData.h"
#include "Tessaly/screen/ObjectSerial.h"
#include "Tessaly/screen/SemanticMark.h"
#include "Tessaly/screen/TerminalImage.h"

namespace Tessaly {

class Buffer;

// Cell storage kept for reuse by its size. Once the ring is full, the
// oldest line gives back a block as the line leaving the screen takes one;
// over the ring's length the sizes balance, so a steady scroll allocates
// nothing. A kept block links to the next of its size through its own first
// bytes: keeping one costs no memory of its own.
class CellStoragePool {
public:
    CellStoragePool() = default;
    CellStoragePool(const CellStoragePool&) = delete;
    CellStoragePool& operator=(const CellStoragePool&) = delete;
    ~CellStoragePool();
    // Storage for exactly `cells` cells, or null.
    CharData* take(int64_t cells) {
        const auto k = static_cast<size_t>(cells);
        if (k >= heads_.size() || !heads_[k]) return nullptr;
        CharData* block = heads_[k];
        heads_[k] = nextOf(block);
        heldBytes_ -= k * sizeof(CharData);
        return block;
    }
    // Keeps the storage of `cells` cells, or frees it when full.
    void give(CharData* storage, int64_t cells);
    size_t heldBytes() const { return heldBytes_; }

    // What the composition of a scroll-back swings by as its lines of each
    // length come and go: a few hundred KB at 80 columns, more at 200. The
    // memory held is what the scroll-back holds less at that moment.
    static constexpr size_t maximumHeldBytes = size_t{1} << 20;

private:
    static CharData* nextOf(const CharData* block) {
        CharData* next;
        std::memcpy(&next, block, sizeof next);
        return next;
    }
    static constexpr int64_t largestKept = 4096;
    std::vector<CharData*> heads_;
    size_t heldBytes_ = 0;
};

// What a line holds of its buffer: the buffer owns the anchor, so a line
// that outlives its buffer finds the reference expired.
struct BufferAnchor {
    Buffer* buffer = nullptr;
};

class BufferLine : public std::enable_shared_from_this<BufferLine> {
public:
    enum class RenderLineMode : uint8_t { single, doubleWidth, doubledTop, doubledDown };
    using ImageList = std::vector<std::shared_ptr<TerminalImage>>;
    using CharacterProvider = std::function<std::u32string(const CharData&)>;

    // `cols` cells, each a copy of fillData (CharData::Null when absent).
    explicit BufferLine(int64_t cols, std::optional<CharData> fillData = std::nullopt, bool isWrapped = false,
                        BidiPresentationState bidiState = {});
    // A copy of the cells, fill cell, flags, marks and images; no owning
    // buffer and both counters at 0.
    BufferLine(const BufferLine& from);
    BufferLine& operator=(const BufferLine&) = delete;
    ~BufferLine();

    // Makes this line a copy of another in place (cells, wrap flag, marks,
    // hard-continuation group, bidi state).
    void copyFrom(const BufferLine& line);
    // Copies len cells from src (possibly this line) and moves their prompt marks along.
    void copyFrom(BufferLine& src, int64_t srcCol, int64_t dstCol, int64_t len);

    // Row state; every assignment raises the generation.
    bool isWrapped() const { return isWrapped_; }
    void setIsWrapped(bool v) {
        isWrapped_ = v;
        generation_++;
    }
    const BidiPresentationState& bidiState() const { return bidiState_; }
    void setBidiState(const BidiPresentationState& v) {
        bidiState_ = v;
        generation_++;
    }
    RenderLineMode renderMode() const { return renderMode_; }
    void setRenderMode(RenderLineMode v) {
        renderMode_ = v;
        generation_++;
    }
    const std::vector<SemanticMark>& semanticMarks() const { return semanticMarks_; }
    void setSemanticMarks(std::vector<SemanticMark> marks) {
        semanticMarks_ = std::move(marks);
        generation_++;
    }
    std::optional<uint64_t> semanticHardContinuationGroup() const { return hardGroup_; }
    void setSemanticHardContinuationGroup(std::optional<uint64_t> v) {
        if (v != hardGroup_) generation_++;
        hardGroup_ = v;
    }
    const std::optional<ImageList>& images() const { return images_; }
    void setImages(std::optional<ImageList> v) {
        images_ = std::move(v);
        generation_++;
    }
    void attach(std::shared_ptr<TerminalImage> image);

    // The buffer whose ring holds the line, or null once it is gone.
    Buffer* owningBuffer() const;
    void setOwningBuffer(const std::shared_ptr<BufferAnchor>& anchor) { owner_ = anchor; }

    uint64_t generation() const { return generation_; }
    // Identity for caches; a copy gets a serial of its own.
    uint64_t serial() const { return serial_; }
    // Raises the generation for a change made through a path of its own.
    void markChanged() { generation_++; }
    uint64_t recycleGeneration() const { return recycleGeneration_; }
    const CharData& fillCharacter() const { return fillCharacter_; }

    int64_t count() const { return size_; }
    int64_t capacity() const { return capacity_; }
    // Cells held in storage; the cells after them are blanks (`tailCell`)
    // that take no memory until written.
    int64_t storedCount() const { return stored_; }
    const CharData& tailCell() const { return tail_; }
    // Reading at or past the end gives the last cell.
    const CharData& operator[](int64_t index) const {
        if (static_cast<uint64_t>(index) < static_cast<uint64_t>(stored_)) return data_[index];
        if (static_cast<uint64_t>(index) < static_cast<uint64_t>(size_)) return tail_;
        if (size_ == 0) return CharData::Null;
        return stored_ == size_ ? data_[size_ - 1] : tail_;
    }
    // Writing at or past the end warns and writes the last cell.
    void setCell(int64_t index, const CharData& cell);
    template <typename F>
    void modifyCell(int64_t index, F&& f) {
        CharData c = (*this)[index];
        f(c);
        setCell(index, c);
    }
    std::vector<CharData> getData() const {
        std::vector<CharData> out(data_, data_ + stored_);
        out.resize(static_cast<size_t>(size_), tail_);
        return out;
    }
    int getWidth(int64_t index) const { return (*this)[index].width; }

    // The code is not 0 or the attribute differs from the default attribute.
    bool hasContent(int64_t index) const;
    bool hasAnyContent() const;
    // The column after the last cell with a non-zero code (index + width).
    int64_t getTrimmedLength() const;
    std::u32string translateToString(bool trimRight = false, int64_t startCol = 0, int64_t endCol = -1,
                                     bool skipNullCellsFollowingWide = false,
                                     const CharacterProvider& characterProvider = nullptr) const;
    std::string debugDescription() const;

    void replaceCells(int64_t start, int64_t end, const CharData& fillData);
    // As replaceCells; the few stored cells an erase of characters covers
    // inside the row are written inline.
    void eraseCells(int64_t start, int64_t end, const CharData& fillData) {
        if (start >= 0 && start < end && end < size_) [[likely]] {
            if (start >= stored_ && BufferCellWrites::isTailCopy(fillData, tail_)) {
                generation_++;  // blanks over the unstored blanks
                return;
            }
            if (end <= stored_ && end - start <= 4) {
                breakWideCharactersAtEdges(start, end);
                BufferCellWrites::fillCells(data_, start, end, fillData);
                generation_++;
                return;
            }
        }
        replaceCells(start, end, fillData);
    }
    // As replaceCells up to the row's end: the erased cells become the
    // unstored blank tail, inline.
    void eraseToEnd(int64_t start, const CharData& fillData) {
        if (start >= 0 && start < size_ && fillData.width == 1) [[likely]] {
            breakWideCharactersAtEdges(start, size_);
            if (start > stored_) materialize(start);
            stored_ = start;
            tail_ = fillData;
            generation_++;
            return;
        }
        replaceCells(start, size_, fillData);
    }
    void fill(const CharData& cell);
    void fill(const CharData& cell, int64_t atCol, int64_t len);
    void insertCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData);
    void deleteCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData);
    void resize(int64_t cols, const CharData& fillData);
    // Blanks every cell in the attribute and drops the images, for reuse of
    // the line as another row; the wrap flag and the marks stay.
    void clear(const Attribute& attribute);
    // For a line that leaves the screen for the scroll-back: trailing blanks
    // are no longer stored. Its storage, when larger than it needs, goes to
    // `taker` (a recycled line about to be written) instead of being freed.
    void compact(BufferLine* taker = nullptr, CellStoragePool* pool = nullptr);
    // Gives a line with no stored cells storage for its full width.
    void provideFullStorage(CellStoragePool& pool);

    void setSemanticMark(SemanticPromptKind kind, int64_t column, uint64_t group);
    void marksShift(int64_t from, int64_t by, int64_t rightMargin);
    void marksClampTo(int64_t width);
    void destroySemanticState();

    // Before cells from start up to end are overwritten: a wide character
    // cut by either edge loses its other half too (left a blank).
    void breakWideCharactersAtEdges(int64_t start, int64_t end) {
        // Blank tail cells are never halves, so only stored cells are looked at.
        if (start > 0 && start < stored_ && data_[start].width == 0 && data_[start - 1].width == 2)
            blankHalf(start - 1);
        if (end > 0 && end < stored_ && data_[end - 1].width == 2 && data_[end].width == 0) blankHalf(end);
    }

private:
    friend class Buffer;
    void blankHalf(int64_t col) {
        data_[col].code = 0;
        data_[col].width = 1;
    }
    // Storage for writing cells below upTo (made and blank-filled as needed).
    CharData* cells(int64_t upTo) {
        if (upTo > stored_) materialize(upTo);
        return data_;
    }
    void materialize(int64_t upTo);
    // Storage for cells from..to that the caller overwrites every one of:
    // those are not blank-filled first.
    CharData* cellsToOverwrite(int64_t from, int64_t to) {
        assert(0 <= from && from <= to && to <= size_);
        if (to <= stored_) return data_;
        if (from > stored_ || capacity_ < to) {
            materialize(from);
            if (capacity_ < to) growStorage();
        }
        stored_ = to;
        return data_;
    }
    void growStorage();
    void materializeAll() {
        if (stored_ < size_) materialize(size_);
    }
    void allocate(int64_t cols);
    void moveCells(int64_t srcCol, int64_t dstCol, int64_t len) {
        std::memmove(data_ + dstCol, data_ + srcCol, static_cast<size_t>(len) * sizeof(CharData));
    }
    void sortMarks();

    CharData* data_ = nullptr;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
    int64_t stored_ = 0;
    CharData tail_;
    uint64_t generation_ = 0;
    uint64_t serial_ = nextObjectSerial();
    uint64_t recycleGeneration_ = 0;
    CharData fillCharacter_;
    std::vector<SemanticMark> semanticMarks_;
    std::optional<uint64_t> hardGroup_;
    std::optional<ImageList> images_;
    std::weak_ptr<BufferAnchor> owner_;
    BidiPresentationState bidiState_;
    bool isWrapped_ = false;
    RenderLineMode renderMode_ = RenderLineMode::single;
};

}  // namespace Tessaly
