#pragma once
// The pieces in which selected text is assembled: logical lines made of
// fragments of row text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tessaly {

struct LineFragment {
    // UTF-8; "\n" for a line break.
    std::optional<std::string> text;
    // The absolute row the text came from, or the row before a line break.
    int64_t line = 0;
    // The first column of the text in that row, -1 for a line break.
    int64_t location = 0;
    // The number of characters in the text.
    int64_t length = 0;
};

class Line {
public:
    std::vector<LineFragment> fragments;
    int64_t length = 0;

    void add(LineFragment fragment) {
        length += fragment.length;
        fragments.push_back(std::move(fragment));
    }

    std::string debugDescription() const {
        if (fragments.empty()) return "[]";
        std::string out = std::to_string(fragments.size()) + "/" + std::to_string(length) + ": [";
        for (const auto& f : fragments) {
            if (f.text) out += *f.text == "\n" ? "\\n" : *f.text;
            out += "][";
        }
        return out;
    }
};

}  // namespace Tessaly
