#pragma once
// Text rules of the notes side, over UTF-8.
#include <string>
#include <string_view>

namespace VelmarNotes {

// Without spaces (category Zs) and tabs at either end.
std::string_view trimmingSpacesAndTabs(std::string_view text);
// True when a scalar is a control or format character, or the text is not UTF-8.
bool containsControlOrFormat(std::string_view text);
// The text with every grapheme cluster that is neither a letter nor a number
// (judged by its first scalar) replaced by "-".
std::string lettersAndNumbers(std::string_view text);

// The file-name stem made from a title: lower case, runs of anything but
// letters and numbers as one "-", none at either end, 50 characters at most.
std::string titleStem(std::string_view title);

// A heading's anchor: lower case, only letters, numbers, "-", "_" and
// white space kept, the words joined with "-".
std::string anchorText(std::string_view heading);

}  // namespace VelmarNotes
