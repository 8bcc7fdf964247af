/*
 * Looks a message text up by its full content, converts it on a miss, and then drops the oldest
 * entries until both limits hold again.
 */
#include "Velmarix/Assistant/AssistantMarkdownCache.h"

#include "Velmarix/Assistant/AssistantMarkdownParser.h"

namespace Velmarix {

AssistantMarkdownCache& AssistantMarkdownCache::shared() {
    static AssistantMarkdownCache cache;
    return cache;
}

const std::vector<AssistantMarkdownBlock>& AssistantMarkdownCache::blocks(const std::string& text) {
    // A hit leaves the order alone: eviction is first in, first out.
    if (auto found = entries_.find(text); found != entries_.end()) return found->second;
    auto converted = AssistantMarkdownParser::convert(text);
    ++conversions_;
    auto [stored, inserted] = entries_.emplace(text, std::move(converted));
    (void)inserted;
    order_.push_back(text);
    bytes_ += text.size();
    bool evictedItself = false;
    // A text is queued only on a miss, so the queue and the map hold the same keys. A text of
    // 5,000,000 bytes pushes out every older entry and then itself, which ends the loop at 0
    // bytes.
    while (order_.size() > maximumEntries || bytes_ > maximumBytes) {
        const std::string oldest = std::move(order_.front());
        order_.pop_front();
        bytes_ -= oldest.size();
        auto entry = entries_.find(oldest);
        if (oldest.size() == text.size() && oldest == text) {
            // Larger than the whole budget: handed back, not kept.
            passing_ = std::move(entry->second);
            evictedItself = true;
        }
        entries_.erase(entry);
    }
    if (evictedItself) return passing_;
    return stored->second;
}

}  // namespace Velmarix
