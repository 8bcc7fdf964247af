#pragma once
// Process-wide serial numbers for objects that caches key by identity: an
// address can be reused after the object dies, a serial never is.
#include <atomic>
#include <cstdint>

namespace Tessaly {

inline uint64_t nextObjectSerial() {
    static std::atomic<uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace Tessaly
