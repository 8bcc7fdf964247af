/*
 * Keeps row images in least-recently-used order under a byte bound: the map owns each image, and a
 * list of pointers to the map's own keys holds the ages, so an entry must enter and leave both
 * together.
 */
#include "TessalyView/RowImageCache.h"

#include <algorithm>

namespace TessalyView {

std::optional<QImage> RowImageCache::find(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    ages_.splice(ages_.begin(), ages_, it->second.age);
    return it->second.image;
}

void RowImageCache::insert(const std::string& key, QImage image) {
    const size_t bytes = static_cast<size_t>(image.sizeInBytes()) + key.size();
    if (bytes > limit_) return;
    if (auto it = entries_.find(key); it != entries_.end()) {
        bytes_ -= it->second.bytes;
        ages_.erase(it->second.age);
        entries_.erase(it);
    }
    auto [it, inserted] = entries_.emplace(key, Entry{std::move(image), bytes, {}});
    // The list points at the key inside the map's node, not at the caller's string; unordered_map
    // nodes keep their address when the table rehashes.
    ages_.push_front(&it->first);
    it->second.age = ages_.begin();
    bytes_ += bytes;
    evict();
}

void RowImageCache::clear() {
    entries_.clear();
    ages_.clear();
    bytes_ = 0;
}

void RowImageCache::setLimit(size_t bytes) {
    limit_ = std::max(bytes, kMinimumBytes);
    evict();
}

void RowImageCache::evict() {
    while (bytes_ > limit_ && !ages_.empty()) {
        auto it = entries_.find(*ages_.back());
        ages_.pop_back();
        bytes_ -= it->second.bytes;
        entries_.erase(it);
    }
}

}  // namespace TessalyView
