#include "Tessaly/screen/TinyAtom.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace Tessaly {

namespace {

constexpr uint16_t kLastCode = 0xFFFE;

struct AtomTable {
    std::mutex lock;
    std::unordered_map<uint16_t, std::any> map;
    uint16_t lastUsed = 0;
    // Codes given back, reused oldest first so a stale code is reissued as
    // late as possible.
    std::deque<uint16_t> released;

    void releaseLocked(uint16_t code) {
        if (code == 0) return;
        if (map.erase(code) > 0) released.push_back(code);
    }
};

AtomTable& table() {
    static AtomTable* t = new AtomTable();  // lives for the whole process
    return *t;
}

}  // namespace

std::optional<TinyAtom> TinyAtom::lookup(std::any value) {
    AtomTable& t = table();
    std::lock_guard guard(t.lock);
    uint16_t code;
    if (!t.released.empty()) {
        code = t.released.front();
        t.released.pop_front();
    } else if (t.lastUsed < kLastCode) {
        code = ++t.lastUsed;
    } else {
        return std::nullopt;
    }
    t.map.emplace(code, std::move(value));
    return TinyAtom{code};
}

std::optional<std::any> TinyAtom::target() const {
    if (code == 0) return std::nullopt;
    AtomTable& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.map.find(code);
    if (it == t.map.end()) return std::nullopt;
    return it->second;
}

void TinyAtom::release(uint16_t code) {
    AtomTable& t = table();
    std::lock_guard guard(t.lock);
    t.releaseLocked(code);
}

void TinyAtom::releaseAll(std::span<const uint16_t> codes) {
    AtomTable& t = table();
    std::lock_guard guard(t.lock);
    for (uint16_t c : codes) t.releaseLocked(c);
}

}  // namespace Tessaly
