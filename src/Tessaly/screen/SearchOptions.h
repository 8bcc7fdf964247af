#pragma once
// How a search matches; all off means plain, case-insensitive, anywhere.
namespace Tessaly {

struct SearchOptions {
    bool caseSensitive = false;
    bool regex = false;
    bool wholeWord = false;

    bool operator==(const SearchOptions&) const = default;
};

}  // namespace Tessaly
