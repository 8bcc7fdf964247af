#pragma once
// The terminal's table of characters that do not fit a cell code of their
// own (clusters of several scalars, single scalars from U+10000). Cells hold
// an index from 0x400001 up. Indexes that no cell refers to any more are
// collected and handed out again, so the table stays bounded by what the
// screens and scroll-back hold.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Tessaly {

class Buffer;

class GraphemeTable {
public:
    static constexpr int32_t firstIndex = 0x400001;
    static constexpr int32_t lastIndex = 0x7FFFFFFF;

    // The buffers whose cells keep indexes alive; asked for when the table
    // has grown enough to be worth collecting.
    using BufferSource = std::function<std::vector<Buffer*>()>;

    GraphemeTable() = default;
    explicit GraphemeTable(BufferSource source) : source_(std::move(source)) {}
    void setBufferSource(BufferSource source) { source_ = std::move(source); }

    // The cell code of a character: the scalar itself for one scalar below
    // U+10000, 10 for CR LF, otherwise its index (issued on first use).
    int32_t code(std::u32string_view character);
    // The same for one scalar; recent emoji without a call.
    int32_t codeOfScalar(char32_t c) {
        if (c < 0x10000) return static_cast<int32_t>(c);
        const Scalar& s = scalarCache_[c % scalarCache_.size()];
        if (s.scalar == c && s.generation == generation_) {
            remember(s.code);
            return s.code;
        }
        return code(std::u32string_view(&c, 1));
    }
    // The same for the character of the cell `baseCode` with one more
    // scalar joined (`joined`): the joins printing repeats are remembered.
    int32_t codeOfJoin(int32_t baseCode, std::u32string_view joined);
    // What printing decided before for a scalar after the cell `baseCode`:
    // the joined code, `joinSeparate` or `joinDropped`; 0 when not known.
    // A decision holds until the table next frees indexes.
    static constexpr int32_t joinSeparate = -1;
    static constexpr int32_t joinDropped = -2;
    int32_t decidedJoin(int32_t baseCode, char32_t scalar) {
        const Decision& d = decisions_[decisionSlot(baseCode, scalar)];
        if (d.base != baseCode || d.scalar != scalar || d.generation != generation_) return 0;
        if (d.result >= firstIndex) remember(d.result);
        return d.result;
    }
    void rememberDecidedJoin(int32_t baseCode, char32_t scalar, int32_t result) {
        decisions_[decisionSlot(baseCode, scalar)] = Decision{baseCode, scalar, result, generation_};
    }
    // The character a cell code shows; invalid and unknown codes give a space.
    std::u32string character(int32_t code) const;
    // The same as a view, valid until the table next changes; a scalar
    // code is written to `scratch`, which the view then shows.
    std::u32string_view characterView(int32_t code, char32_t& scratch) const;

    size_t size() const { return charToIndex_.size(); }
    // Drops every entry, for a reset that empties the buffers it serves.
    void clear();
    // Frees every index that no cell of these buffers (and none of the most
    // recently issued ones) refers to.
    void collect(const std::vector<Buffer*>& buffers);

    // Entries at which a collection is first tried.
    static constexpr size_t minimumCollectSize = 4096;
    // How many of the indexes handed out last (each lookup or issue counts
    // one) a collection keeps, so that they may be held outside cells.
    static constexpr size_t keptRecentIndexes = 32;

private:
    int32_t issue(std::u32string_view character);
    void remember(int32_t index) {
        recent_[recentPos_] = index;
        recentPos_ = (recentPos_ + 1) % recent_.size();
    }

    // Looked up by view: finding a character never makes a string.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::u32string_view text) const { return std::hash<std::u32string_view>{}(text); }
    };
    struct TextEqual {
        using is_transparent = void;
        bool operator()(std::u32string_view a, std::u32string_view b) const { return a == b; }
    };
    std::unordered_map<std::u32string, int32_t, TextHash, TextEqual> charToIndex_;
    // Recent single scalars (emoji) by their low bits, until the table
    // next frees indexes.
    struct Scalar {
        char32_t scalar = 0;
        int32_t code = 0;
        uint32_t generation = 0;
    };
    std::array<Scalar, 1024> scalarCache_{};
    // Recent joins by base code and joined scalar; an entry counts only
    // while its index still holds that character.
    struct Join {
        int32_t base = 0;
        char32_t scalar = 0;
        int32_t code = 0;
    };
    std::array<Join, 1024> joinCache_{};
    struct Decision {
        int32_t base = 0;
        char32_t scalar = 0;
        int32_t result = 0;
        uint32_t generation = 0;
    };
    static size_t decisionSlot(int32_t base, char32_t scalar) {
        return ((static_cast<uint32_t>(base) * 2654435761u) >> 20 ^ scalar) % 1024;
    }
    std::array<Decision, 1024> decisions_{};
    // Counts the times indexes were freed: a decision from before no
    // longer holds.
    uint32_t generation_ = 1;
    std::vector<std::u32string> indexToChar_;  // by index - firstIndex; empty when free
    std::vector<int32_t> freeIndexes_;
    int64_t nextIndex_ = firstIndex;
    size_t collectAt_ = minimumCollectSize;
    BufferSource source_;
    // Indexes handed out last, kept alive while a caller may still be on
    // its way to storing them in a cell.
    std::array<int32_t, keptRecentIndexes> recent_{};
    size_t recentPos_ = 0;
};

}  // namespace Tessaly
