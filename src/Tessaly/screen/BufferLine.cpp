/*
 * Keeps one row of screen cells as a stored prefix plus a single template cell, tail_, that stands
 * for the columns from stored_ up to size_. Writes past the prefix first go through materialize,
 * which fills the gap from tail_, while clearing and whole-row fills just set tail_ and drop
 * stored_ to 0. The order stored_ <= capacity_ <= size_ ties the fields together, and storage is
 * plain malloc memory that moves between rows and a pool of blocks sorted by cell count. When a
 * row goes to the scroll-back, compact trims it and hands its full-width block to the row that
 * takes its place. Edits count generation_ up, and semantic marks are shifted, clamped or moved
 * along with the cells they sit on.
 */
#include "Tessaly/screen/BufferLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


#include "Tessaly/screen/Buffer.h"

namespace Tessaly {

using namespace BufferCellWrites;

namespace BufferCellWrites {

// Needs n of at least 1, since the first cell is written unconditionally. The filled part is its
// own source: for 40 cells the filled count goes 1, 2, 4, 8, 16, 32, 40.
[[gnu::noinline]] void fillCellsByDoubling(CharData* cells, int64_t n, const CharData& cell) {
    std::memcpy(cells, &cell, sizeof(CharData));
    int64_t done = 1;
    while (done < n) {
        // Never more than is already filled, so source and target do not overlap and memcpy is
        // allowed; the last step is cut to what remains.
        const int64_t k = std::min(done, n - done);
        std::memcpy(cells + done, cells, static_cast<size_t>(k) * sizeof(CharData));
        done += k;
    }
}

}  // namespace BufferCellWrites

namespace {

// The cells come back uninitialised, and zero or fewer gives null instead of a block. Blocks must
// be released with std::free, not delete.
CharData* allocateCells(int64_t n) {
    if (n <= 0) return nullptr;
    void* p = std::malloc(static_cast<size_t>(n) * sizeof(CharData));
    if (!p) throw std::bad_alloc();
    return static_cast<CharData*>(p);
}

}  // namespace

BufferLine::BufferLine(int64_t cols, std::optional<CharData> fillData, bool isWrapped, BidiPresentationState bidiState)
    : fillCharacter_(fillData.value_or(CharData::Null)), bidiState_(bidiState), isWrapped_(isWrapped) {
    allocate(std::max<int64_t>(cols, 0));
    size_ = capacity_;
    tail_ = fillCharacter_;
    // The cells are written out: lines made for the screen are written soon.
    fillCells(data_, 0, size_, fillCharacter_);
    stored_ = size_;
}

// Takes only the stored prefix, so a copy of a short row stays short and grows when it is written
// past that. The shared_from_this base starts fresh and owner_ is not taken over, so the copy
// belongs to no buffer yet.
BufferLine::BufferLine(const BufferLine& from)
    : std::enable_shared_from_this<BufferLine>(),
      fillCharacter_(from.fillCharacter_),
      semanticMarks_(from.semanticMarks_),
      hardGroup_(from.hardGroup_),
      images_(from.images_),
      bidiState_(from.bidiState_),
      isWrapped_(from.isWrapped_),
      renderMode_(from.renderMode_) {
    allocate(from.stored_);
    size_ = from.size_;
    stored_ = from.stored_;
    tail_ = from.tail_;
    if (stored_ > 0) std::memcpy(data_, from.data_, static_cast<size_t>(stored_) * sizeof(CharData));
}

BufferLine::~BufferLine() { std::free(data_); }

// Makes the columns below upTo real cells in data_; call it before touching data_ at or past
// stored_. With stored_ 5 and upTo 10, cells 5 to 9 are written from tail_ and stored_ becomes 10.
// A request past the row is cut to size_.
void BufferLine::materialize(int64_t upTo) {
    upTo = std::min(upTo, size_);
    if (upTo <= stored_) return;
    if (capacity_ < upTo) growStorage();
    fillCells(data_, stored_, upTo, tail_);
    stored_ = upTo;
    assert(stored_ <= capacity_ && capacity_ <= size_);
}

// Cells past stored_ are left uninitialised here; materialize fills the ones it needs straight
// after.
void BufferLine::growStorage() {
    // Grown to the full width at once: a line that is written again is
    // usually written across.
    CharData* fresh = allocateCells(size_);
    if (stored_ > 0) std::memcpy(fresh, data_, static_cast<size_t>(stored_) * sizeof(CharData));
    std::free(data_);
    data_ = fresh;
    capacity_ = size_;
}

namespace {

// Copies cells into the scroll-back. The storage written is the ring's
// oldest, which recycling fetched ahead for writing; plain stores then
// leave the copy in the caches without a fence.
void copyCellsToHistory(CharData* to, const CharData* from, int64_t n) {
    std::memcpy(to, from, static_cast<size_t>(n) * sizeof(CharData));
}

}  // namespace

CellStoragePool::~CellStoragePool() {
    for (CharData* block : heads_)
        while (block) {
            // The link lies inside the block itself, so it has to be read before the block is
            // freed.
            CharData* next = nextOf(block);
            std::free(block);
            block = next;
        }
}

// Takes ownership of the block in either case: it is kept or freed. The caller must pass the
// block's true capacity, because that number picks the list from which a later take of this size
// is served.
void CellStoragePool::give(CharData* storage, int64_t cells) {
    if (!storage) return;
    const auto k = static_cast<size_t>(cells);
    const size_t bytes = k * sizeof(CharData);
    // Both limits matter: largestKept bounds the length of heads_, which is indexed by cell count,
    // and maximumHeldBytes bounds the memory lying idle.
    if (cells <= 0 || cells > largestKept || heldBytes_ + bytes > maximumHeldBytes) {
        std::free(storage);
        return;
    }
    if (k >= heads_.size()) heads_.resize(k + 1, nullptr);
    // The first bytes of the idle block hold the pointer to the next one, so the lists need no
    // memory of their own. A cell is 24 bytes, so even a one-cell block has room.
    std::memcpy(static_cast<void*>(storage), &heads_[k], sizeof(CharData*));
    heads_[k] = storage;
    heldBytes_ += bytes;
}

// Trims trailing cells equal to tail_, which changes nothing a reader sees, then shrinks the
// storage. The freed full-width block goes to the taker if it can use it, else to the pool or back
// to the heap.
void BufferLine::compact(BufferLine* taker, CellStoragePool* pool) {
    int64_t used = stored_;
    while (used > 0 && isTailCopy(data_[used - 1], tail_)) used--;
    // A wide character's right half stays with it.
    stored_ = used;
    // Rounded up a little, so that the storage serves a later line of about
    // the same length.
    const int64_t keep = std::min((used + 7) / 8 * 8, capacity_);
    // The taker must have nothing stored, because its block is replaced without its cells being
    // copied. It must not already have more room than this line, or the exchange would shrink it.
    const bool canTake = taker && taker != this && taker->stored_ == 0 && taker->capacity_ <= capacity_;
    // A nearly full line keeps its storage unless a taker needs full
    // storage: then the cells move and the warm storage stays on the
    // screen, rather than the new row being written into cold storage.
    if (capacity_ - used < 8 && (!canTake || taker->capacity_ == capacity_)) return;
    // With 10 cells used of 80, keep is 16, so a taker block of 10 to 16 cells fits and is swapped
    // without any allocation. A smaller one could not hold the text, a larger one would waste
    // scroll-back memory.
    if (canTake && taker->capacity_ >= used && taker->capacity_ <= keep) {
        // One pass: the taker's storage (the oldest line's) receives our
        // cells; ours stays on the screen with the taker.
        if (used > 0) copyCellsToHistory(taker->data_, data_, used);
        std::swap(data_, taker->data_);
        std::swap(capacity_, taker->capacity_);
        return;
    }
    // Stays null when the whole row was blank; such a line then holds no storage at all and
    // capacity_ becomes 0.
    CharData* fresh = nullptr;
    if (used > 0) {
        if (pool) fresh = pool->take(keep);
        if (!fresh) fresh = allocateCells(keep);
        copyCellsToHistory(fresh, data_, used);
    }
    if (canTake) {
        if (pool) pool->give(taker->data_, taker->capacity_);
        else std::free(taker->data_);
        taker->data_ = data_;
        taker->capacity_ = capacity_;
    } else if (pool && taker) {
        pool->give(data_, capacity_);
    } else {
        // While the ring fills nothing is recycled: full-width storage would
        // only sit in the pool.
        std::free(data_);
    }
    data_ = fresh;
    capacity_ = used > 0 ? keep : 0;
}

// Lets a blank row be written across without growing on the way. It acts only while nothing is
// stored, since the old block is given away without copying from it.
void BufferLine::provideFullStorage(CellStoragePool& pool) {
    if (stored_ != 0 || capacity_ >= size_) return;
    CharData* full = pool.take(size_);
    if (!full) full = allocateCells(size_);
    pool.give(data_, capacity_);
    data_ = full;
    capacity_ = size_;
}

// Drops the old cells and leaves size_ and stored_ alone, so the caller must set them to match.
// data_ must be null or own a block on entry.
void BufferLine::allocate(int64_t cols) {
    std::free(data_);
    data_ = allocateCells(cols);
    capacity_ = cols > 0 ? cols : 0;
}

// Null once the anchor is gone or was never set, so callers have to check the result.
Buffer* BufferLine::owningBuffer() const {
    auto anchor = owner_.lock();
    return anchor ? anchor->buffer : nullptr;
}

// Makes this row match another, reusing the present block when it can hold the other's stored
// cells. Images and renderMode_ are not taken over, unlike in the copy constructor.
void BufferLine::copyFrom(const BufferLine& line) {
    if (&line != this) {
        if (capacity_ < line.stored_) allocate(line.size_);
        if (line.stored_ > 0) std::memcpy(data_, line.data_, static_cast<size_t>(line.stored_) * sizeof(CharData));
        size_ = line.size_;
        stored_ = line.stored_;
        tail_ = line.tail_;
        generation_++;
    }
    setIsWrapped(line.isWrapped_);
    setSemanticMarks(line.semanticMarks_);
    setSemanticHardContinuationGroup(line.hardGroup_);
    setBidiState(line.bidiState_);
}

// Copies a range of cells but moves the semantic marks in it: they leave the source and arrive
// here. The two lines may be the same one, in which case the ranges may overlap.
void BufferLine::copyFrom(BufferLine& src, int64_t srcCol, int64_t dstCol, int64_t len) {
    const bool wholeLine = srcCol == 0 && dstCol == 0 && len >= size_;
    const std::optional<uint64_t> srcGroup = src.hardGroup_;
    const bool sameLine = &src == this;
    materializeAll();
    src.materializeAll();

    // Keep the copy inside both lines whatever the caller passed.
    int64_t cells = len;
    if (srcCol < 0 || dstCol < 0) cells = 0;
    // Copying 20 cells from column 70 of an 80-column source leaves min(20, 10, 80) = 10. A start
    // past either line gives a negative count, which copies nothing.
    cells = std::min({cells, src.size_ - srcCol, size_ - dstCol});
    if (cells > 0) {
        if (sameLine)
            moveCells(srcCol, dstCol, cells);
        else
            std::memcpy(data_ + dstCol, src.data_ + srcCol, static_cast<size_t>(cells) * sizeof(CharData));
    }

    auto inRun = [](int64_t col, int64_t start, int64_t n) { return col >= start && col < start + n; };
    std::vector<SemanticMark> moved;
    // Collected before the erasing below, which would otherwise lose them. The prompt origin is
    // likewise read while the marks are still in their old places.
    for (const auto& m : src.semanticMarks_)
        if (inRun(m.column, srcCol, len)) moved.push_back(m);

    Buffer* buffer = owningBuffer();
    std::optional<Buffer::SemanticOrigin> origin;
    if (!moved.empty() && buffer) origin = buffer->rawSemanticOrigin();

    if (sameLine) {
        std::erase_if(semanticMarks_,
                      [&](const SemanticMark& m) { return inRun(m.column, srcCol, len) || inRun(m.column, dstCol, len); });
    } else {
        std::erase_if(src.semanticMarks_, [&](const SemanticMark& m) { return inRun(m.column, srcCol, len); });
        if (!moved.empty()) src.generation_++;
        std::erase_if(semanticMarks_, [&](const SemanticMark& m) { return inRun(m.column, dstCol, len); });
    }

    bool originPlaced = false;
    for (const auto& m : moved) {
        // A mark at column 5, copied from column 3 to column 10, lands at 12.
        SemanticMark placed{m.kind, m.column - srcCol + dstCol, m.group};
        const bool isOrigin = origin && origin->line == &src && origin->kind == m.kind && origin->column == m.column;
        // A line keeps one mark of each kind. On a clash the mark already here stays, unless the
        // arriving one is the buffer's prompt origin and the present one is not.
        auto existing = std::find_if(semanticMarks_.begin(), semanticMarks_.end(),
                                     [&](const SemanticMark& e) { return e.kind == m.kind; });
        if (existing == semanticMarks_.end()) {
            semanticMarks_.push_back(placed);
            originPlaced = originPlaced || isOrigin;
            continue;
        }
        const bool existingIsOrigin =
            origin && origin->line == this && origin->kind == existing->kind && origin->column == existing->column;
        if (isOrigin && !existingIsOrigin) {
            semanticMarks_.erase(existing);
            semanticMarks_.push_back(placed);
            originPlaced = true;
        }
    }
    sortMarks();

    // The origin's mark now sits in this line, so the buffer has to point here. Going through
    // weak_from_this gives null, where shared_from_this would throw, if no shared_ptr owns the
    // line.
    if (originPlaced && !sameLine && buffer) buffer->semanticPromptStartLine = weak_from_this().lock();
    if (wholeLine) {
        hardGroup_ = srcGroup;
        if (!sameLine && src.hardGroup_) {
            src.hardGroup_.reset();
            src.generation_++;
        }
    }
    generation_++;
}

void BufferLine::attach(std::shared_ptr<TerminalImage> image) {
    if (!images_) images_.emplace();
    images_->push_back(std::move(image));
    generation_++;
}

void BufferLine::setCell(int64_t index, const CharData& cell) {
    // The cast turns a negative index into a huge one, so one comparison catches both ends. In an
    // 80-column row both -1 and 80 end up at 79.
    if (static_cast<uint64_t>(index) >= static_cast<uint64_t>(size_)) {
        // A caller's fault: the last cell takes the write rather than memory past the row.
        if (size_ == 0) return;
        index = size_ - 1;
    }
    if (index >= stored_) materialize(index + 1);
    data_[index] = cell;
    generation_++;
}

// A blank with a non-default attribute counts as content here, whereas getTrimmedLength looks at
// the code alone.
bool BufferLine::hasContent(int64_t index) const {
    const CharData& c = (*this)[index];
    return c.code != 0 || c.attribute != Attribute::defaultAttribute();
}

bool BufferLine::hasAnyContent() const {
    for (int64_t i = 0; i < stored_; i++)
        if (hasContent(i)) return true;
    // The unstored columns are all alike, so one look at tail_ answers for them.
    return stored_ < size_ && (tail_.code != 0 || tail_.attribute != Attribute::defaultAttribute());
}

// Gives the column after the last character, both halves of a wide one included: a wide character
// at column 4 gives 6. That can pass size_ by one when it sits in the last column, so callers
// clamp it.
int64_t BufferLine::getTrimmedLength() const {
    if (stored_ < size_ && tail_.code != 0) return size_ - 1 + tail_.width;
    for (int64_t i = stored_ - 1; i >= 0; i--)
        if (data_[i].code != 0) return i + data_[i].width;
    return 0;
}

namespace {

// Always one character, so the text keeps step with the cells; a code that is no valid scalar
// becomes a space.
std::u32string scalarText(const CharData& c) {
    if (c.code == 0) return std::u32string(1, U'\0');
    return std::u32string(1, isUnicodeScalar(c.code) ? static_cast<char32_t>(c.code) : U' ');
}

}  // namespace

// An endCol of -1 means the end of the row. Trimming never moves the end before startCol, so a
// start past the text gives an empty string.
std::u32string BufferLine::translateToString(bool trimRight, int64_t startCol, int64_t endCol,
                                             bool skipNullCellsFollowingWide,
                                             const CharacterProvider& characterProvider) const {
    if (endCol == -1) endCol = size_;
    if (trimRight) endCol = std::max(startCol, std::min(getTrimmedLength(), endCol));
    startCol = std::max<int64_t>(startCol, 0);
    endCol = std::min(endCol, size_);
    std::u32string out;
    for (int64_t i = startCol; i < endCol; i++) {
        const CharData& c = (*this)[i];
        if (skipNullCellsFollowingWide && c.code == 0 && i > 0 && (*this)[i - 1].width == 2) continue;
        out += characterProvider ? characterProvider(c) : scalarText(c);
    }
    return out;
}

std::string BufferLine::debugDescription() const {
    std::string out;
    for (int64_t i = 0; i < size_; i++) {
        const int32_t code = (*this)[i].code;
        if (code == 0)
            out += '\0';
        else
            out += utf8Encode(isUnicodeScalar(code) ? static_cast<char32_t>(code) : U' ');
    }
    return out;
}

void BufferLine::replaceCells(int64_t start, int64_t end, const CharData& fillData) {
    const int64_t bound = std::min(end, size_);
    start = std::max<int64_t>(start, 0);
    // Up to the end of the row (an erased rest of a line): the erased cells
    // become the row's unstored blank tail.
    if (bound == size_ && start < bound && fillData.width == 1) return eraseToEnd(start, fillData);
    // Blanks over the unstored blanks change nothing; otherwise only the
    // cells up to the range are written out.
    if (start < bound && !(start >= stored_ && isTailCopy(fillData, tail_))) {
        // The wide-character step and the fill work on data_ directly, so the range must be stored
        // first. This also writes the blanks between stored_ and start, if there is such a gap.
        if (bound > stored_) materialize(bound);
        breakWideCharactersAtEdges(start, bound);
        fillCells(data_, start, bound, fillData);
    }
    generation_++;
}

void BufferLine::fill(const CharData& cell) {
    // Every cell the same: nothing needs storing.
    tail_ = cell;
    // The block and its capacity_ are kept, so later writes need no allocation.
    stored_ = 0;
    generation_++;
}

void BufferLine::fill(const CharData& cell, int64_t atCol, int64_t len) {
    const int64_t from = std::max<int64_t>(atCol, 0);
    // Taken from atCol before clamping: a start of -2 with length 5 fills columns 0 to 2.
    const int64_t to = std::min(size_, atCol + std::max<int64_t>(len, 0));
    materializeAll();
    if (from < to) {
        breakWideCharactersAtEdges(from, to);
        fillCells(data_, from, to, cell);
    }
    generation_++;
}

// Shifts the cells from pos to the margin right by n and drops those pushed past it. With width
// 10, pos 2 and n 3, cells 2 to 6 move to 5 to 9 and cells 2 to 4 take the fill.
void BufferLine::insertCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData) {
    rightMargin = std::min(rightMargin, size_ - 1);
    const int64_t width = rightMargin + 1;
    if (width <= 0) return;
    materializeAll();
    // A position past the margin wraps round, so 12 in a width of 10 becomes 2. The remainder
    // keeps its sign in C++, hence the test for a negative one.
    pos %= width;
    if (pos < 0) pos = 0;
    n = std::max<int64_t>(n, 0);
    // A wide character split by the insertion point, or whose right half
    // is pushed past the margin, is blanked whole.
    if (pos > 0 && data_[pos].width == 0 && data_[pos - 1].width == 2) {
        blankHalf(pos - 1);
        blankHalf(pos);
    }
    // Cell width - n - 1 is the last one that survives the shift, so its right half would be lost.
    // The bounds on n keep that index at pos or later.
    if (n > 0 && n < width - pos && data_[width - n - 1].width == 2) blankHalf(width - n - 1);
    // A character straddling the margin loses its left half to the shift; its right half lies
    // outside the moved range and must be blanked separately.
    if (width < size_ && data_[width - 1].width == 2 && data_[width].width == 0) blankHalf(width);
    if (n < width - pos) {
        moveCells(pos, pos + n, width - pos - n);
        fillCells(data_, pos, pos + n, fillData);
    } else {
        fillCells(data_, pos, width, fillData);
    }
    marksShift(pos, n, rightMargin);
    generation_++;
}

// The reverse of insertCells, except that a position outside the margin does nothing instead of
// wrapping. With width 10, pos 2 and n 3, cells 5 to 9 move to 2 to 6 and 7 to 9 take the fill.
void BufferLine::deleteCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData) {
    rightMargin = std::min(rightMargin, size_ - 1);
    const int64_t width = rightMargin + 1;
    if (width <= 0 || pos < 0 || pos > rightMargin) return;
    materializeAll();
    n = std::max<int64_t>(n, 0);
    breakWideCharactersAtEdges(pos, std::min(pos + n, width));
    if (n < width - pos) {
        moveCells(pos + n, pos, width - pos - n);
        fillCells(data_, width - n, width, fillData);
    } else {
        fillCells(data_, pos, width, fillData);
    }
    marksShift(pos, -n, rightMargin);
    generation_++;
}

void BufferLine::resize(int64_t cols, const CharData& fillData) {
    if (cols == size_) return;
    // A line whose unstored blanks are what the new cells would be changes
    // only its width: scroll-back lines are not written out in full.
    const int64_t keep = std::max<int64_t>(cols, 0);
    const bool tailFills = stored_ < size_ && isTailCopy(fillData, tail_);
    if (keep <= stored_ || tailFills) {
        const bool shrinking = keep < size_;
        stored_ = std::min(stored_, keep);
        // Shrinking below the block's size means a smaller block, which holds capacity_ <= size_.
        // At width 0 there is none, and stored_ is already 0, so nothing is copied.
        if (capacity_ > keep) {
            CharData* fresh = keep > 0 ? allocateCells(keep) : nullptr;
            if (stored_ > 0) std::memcpy(fresh, data_, static_cast<size_t>(stored_) * sizeof(CharData));
            std::free(data_);
            data_ = fresh;
            capacity_ = keep;
        }
        size_ = keep;
        if (shrinking) marksClampTo(cols);
        generation_++;
        return;
    }
    // tail_ can describe one kind of blank only. Going from 80 to 100 columns with a different
    // fill, the old blanks up to 79 are written from tail_ and 80 to 99 from fillData.
    materializeAll();
    if (cols > size_) {
        CharData* fresh = allocateCells(cols);
        if (size_ > 0) std::memcpy(fresh, data_, static_cast<size_t>(size_) * sizeof(CharData));
        fillCells(fresh, size_, cols, fillData);
        std::free(data_);
        data_ = fresh;
        capacity_ = size_ = stored_ = cols;
    } else {
        const int64_t keep = std::max<int64_t>(cols, 0);
        CharData* fresh = allocateCells(keep);
        if (keep > 0) std::memcpy(fresh, data_, static_cast<size_t>(keep) * sizeof(CharData));
        std::free(data_);
        data_ = fresh;
        capacity_ = size_ = stored_ = keep;
        marksClampTo(cols);
    }
    generation_++;
}

// Blanks the row in the given attribute and drops its images. Semantic marks and the hard group
// survive; destroySemanticState removes those.
void BufferLine::clear(const Attribute& attribute) {
    // Field by field into the tail itself: a blank assembled on the stack
    // and copied whole would stall on reading back its narrow stores.
    tail_.code = 0;
    tail_.width = 1;
    tail_.payload = TinyAtom{};
    tail_.semanticContentCode = 0;
    tail_.attribute = attribute;
    // The storage stays for the text to come; the blanks are not written.
    stored_ = 0;
    images_.reset();
    recycleGeneration_++;
    generation_++;
}

void BufferLine::sortMarks() {
    // Stable, so marks on the same column keep the order in which they were added.
    std::stable_sort(semanticMarks_.begin(), semanticMarks_.end(),
                     [](const SemanticMark& a, const SemanticMark& b) { return a.column < b.column; });
}

void BufferLine::setSemanticMark(SemanticPromptKind kind, int64_t column, uint64_t group) {
    std::erase_if(semanticMarks_, [kind](const SemanticMark& m) { return m.kind == kind; });
    semanticMarks_.push_back(SemanticMark{kind, column, group});
    sortMarks();
    generation_++;
}

// Follows the cells in insertCells (by positive) and deleteCells (by negative). Between column 2
// and margin 9, a shift of 3 takes a mark at 8 to 9, and a shift of -3 takes one at 3 to 2: marks
// stop at the edges and are not dropped.
void BufferLine::marksShift(int64_t from, int64_t by, int64_t rightMargin) {
    if (by == 0 || semanticMarks_.empty()) return;
    for (auto& m : semanticMarks_)
        if (m.column >= from && m.column <= rightMargin) m.column = std::min(rightMargin, std::max(from, m.column + by));
    generation_++;
}

// Marks beyond the new width gather on its last column, so at width 40 a mark at 55 moves to 39.
// With no columns left there is no place for them and they are removed.
void BufferLine::marksClampTo(int64_t width) {
    if (semanticMarks_.empty()) return;
    if (width <= 0)
        semanticMarks_.clear();
    else
        for (auto& m : semanticMarks_) m.column = std::min(width - 1, std::max<int64_t>(0, m.column));
    generation_++;
}

void BufferLine::destroySemanticState() {
    semanticMarks_.clear();
    hardGroup_.reset();
    generation_++;
}

}  // namespace Tessaly
