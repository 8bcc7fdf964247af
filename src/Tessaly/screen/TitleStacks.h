#pragma once
// The window and icon titles, the stacks XTWINOPS 22 pushes them on and
// 23 pops them from, and the title modes of CSI > t / CSI > T.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Tessaly {

struct TitleStacks {
    // Bounds of each stack: as xterm, a push onto a full stack drops the
    // oldest entry; the bytes a stack holds are bounded too, oldest first.
    static constexpr size_t depth = 10;
    static constexpr size_t bytes = size_t{1} << 20;

    std::string terminalTitle;
    std::string iconTitle;
    std::vector<std::string> terminalTitleStack;
    std::vector<std::string> terminalIconStack;
    bool xtermTitleSetUtf = false;
    bool xtermTitleSetHex = false;
    bool xtermTitleQueryUtf = false;
    bool xtermTitleQueryHex = false;

    void pushTitle() { push(terminalTitleStack, terminalTitle); }
    void pushIcon() { push(terminalIconStack, iconTitle); }
    // The entry on top, taken off; none when the stack is empty. The caller
    // makes it current, as that is also what it tells the host.
    std::optional<std::string> popTitle() { return pop(terminalTitleStack); }
    std::optional<std::string> popIcon() { return pop(terminalIconStack); }

    void resetTitleModes() { xtermTitleSetUtf = xtermTitleSetHex = xtermTitleQueryUtf = xtermTitleQueryHex = false; }
    bool operator==(const TitleStacks&) const = default;

private:
    static void push(std::vector<std::string>& stack, const std::string& title) {
        stack.push_back(title);
        size_t held = 0;
        for (const auto& entry : stack) held += entry.size();
        while (stack.size() > 1 && (stack.size() > depth || held > bytes)) {
            held -= stack.front().size();
            stack.erase(stack.begin());
        }
    }
    static std::optional<std::string> pop(std::vector<std::string>& stack) {
        if (stack.empty()) return std::nullopt;
        std::string top = std::move(stack.back());
        stack.pop_back();
        return top;
    }
};

}  // namespace Tessaly
