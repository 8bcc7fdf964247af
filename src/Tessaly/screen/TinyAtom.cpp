/*
 * Hands out 16-bit codes for stored values and takes them back, under one mutex. A code is either
 * in map_, in released_ or above lastUsed_, and lookup and releaseLocked move it between these
 * states.
 */
#include "Tessaly/screen/TinyAtom.h"

namespace Tessaly {

std::optional<TinyAtom> TinyAtomTable::lookup(std::any value) {
    std::lock_guard guard(lock_);
    uint16_t code;
    if (!released_.empty()) {
        code = released_.front();
        released_.pop_front();
    } else if (lastUsed_ < lastCode) {
        code = ++lastUsed_;
    } else {
        return std::nullopt;
    }
    // emplace would not overwrite, but the code is free here: releaseLocked erases it from map_
    // before queuing it.
    map_.emplace(code, std::move(value));
    return TinyAtom{code};
}

std::optional<std::any> TinyAtomTable::target(TinyAtom atom) const {
    if (atom.code == 0) return std::nullopt;
    std::lock_guard guard(lock_);
    auto it = map_.find(atom.code);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

void TinyAtomTable::release(uint16_t code) {
    std::lock_guard guard(lock_);
    releaseLocked(code);
}

void TinyAtomTable::releaseAll(std::span<const uint16_t> codes) {
    std::lock_guard guard(lock_);
    for (uint16_t c : codes) releaseLocked(c);
}

void TinyAtomTable::releaseLocked(uint16_t code) {
    if (code == 0) return;
    // Queuing depends on the erase, so a double release cannot put one code in the queue twice and
    // give it to two values.
    if (map_.erase(code) > 0) released_.push_back(code);
}

size_t TinyAtomTable::count() const {
    std::lock_guard guard(lock_);
    return map_.size();
}

}  // namespace Tessaly
