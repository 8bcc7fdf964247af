#pragma once
// A 16-bit handle of a value held in an atom table, so that a cell can
// carry a hyperlink without holding a string itself. The table belongs to
// the terminal's context; a code means something only in its own table.
#include <any>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace Tessaly {

struct TinyAtom {
    uint16_t code = 0;  // 0: no atom; valid codes are 1...0xFFFE

    bool operator==(const TinyAtom&) const = default;
};

// Terminals of one context may be fed on different threads, so every call
// takes the table's lock, held only for the one lookup or change.
class TinyAtomTable {
public:
    static constexpr uint16_t lastCode = 0xFFFE;

    TinyAtomTable() = default;
    TinyAtomTable(const TinyAtomTable&) = delete;
    TinyAtomTable& operator=(const TinyAtomTable&) = delete;

    // Registers a value under a free code; none while every code is in use.
    // Each call registers anew: equal values are not shared. Released codes
    // are handed out again, the longest-released first.
    std::optional<TinyAtom> lookup(std::any value);

    // The value registered under the atom's code, or none.
    std::optional<std::any> target(TinyAtom atom) const;

    void release(uint16_t code);
    // Releases every registered code of the sequence under one hold of the
    // lock; 0 and unknown codes are skipped.
    template <typename Codes>
    void release(const Codes& codes) {
        std::vector<uint16_t> list;
        for (auto c : codes) list.push_back(static_cast<uint16_t>(c));
        releaseAll(list);
    }

    // Codes registered now.
    size_t count() const;

private:
    void releaseAll(std::span<const uint16_t> codes);
    void releaseLocked(uint16_t code);

    mutable std::mutex lock_;
    std::unordered_map<uint16_t, std::any> map_;
    uint16_t lastUsed_ = 0;
    // Codes given back, reused oldest first so a stale code is reissued as
    // late as possible.
    std::deque<uint16_t> released_;
};

}  // namespace Tessaly
