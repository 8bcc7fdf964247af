#pragma once
// Rows of a terminal view as drawn, in device pixels, keyed by everything
// their drawing reads: an unchanged row, or one a scroll only moved, is a
// look-up and a blit. The least recently used leave first past the bound.
#include <QImage>

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace TessalyView {

class RowImageCache {
public:
    // Never less than this, whatever the view's size.
    static constexpr size_t kMinimumBytes = 16u << 20;

    // The image drawn for the key, now the most recently used; none when absent.
    std::optional<QImage> find(const std::string& key);
    void insert(const std::string& key, QImage image);
    void clear();
    // Evicts down to the new bound at once.
    void setLimit(size_t bytes);

    size_t limit() const { return limit_; }
    size_t bytes() const { return bytes_; }
    size_t count() const { return entries_.size(); }

private:
    struct Entry {
        QImage image;
        size_t bytes = 0;
        std::list<const std::string*>::iterator age;
    };
    void evict();
    std::unordered_map<std::string, Entry> entries_;
    std::list<const std::string*> ages_;  // most recently used first
    size_t bytes_ = 0;
    size_t limit_ = kMinimumBytes;
};

}  // namespace TessalyView
