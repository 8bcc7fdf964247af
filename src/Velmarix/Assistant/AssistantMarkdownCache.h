#pragma once
// The converted blocks of recent message texts, so a redraw of a long
// conversation does not parse its messages again. First in, first out,
// bounded by count and by source bytes. Main thread only: no lock.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Velmarix/Assistant/AssistantMarkdownBlock.h"

namespace Velmarix {

class AssistantMarkdownCache {
public:
    static constexpr std::size_t maximumEntries = 80;
    static constexpr std::size_t maximumBytes = 4194304;

    static AssistantMarkdownCache& shared();

    // The blocks of `text`; the reference holds until the next call.
    const std::vector<AssistantMarkdownBlock>& blocks(const std::string& text);

    std::size_t count() const { return order_.size(); }
    std::size_t bytes() const { return bytes_; }
    bool contains(const std::string& text) const { return entries_.contains(text); }
    // How many conversions ran, for the tests of the cache's rule.
    std::uint64_t conversions() const { return conversions_; }

private:
    std::unordered_map<std::string, std::vector<AssistantMarkdownBlock>> entries_;
    std::deque<std::string> order_;
    std::size_t bytes_ = 0;
    std::uint64_t conversions_ = 0;
    // A text evicted at once still needs a home for the reference handed back.
    std::vector<AssistantMarkdownBlock> passing_;
};

}  // namespace Velmarix
