#pragma once
// The language rule of the applet runtime's texts: German when the first
// non-empty piece of the code, lower-cased and split at "-", is "de".
// Only "-" separates, so "de_DE" stays English.
#include <cctype>
#include <string>
#include <string_view>

namespace Velmarix {

inline bool appletLanguageIsGerman(std::string_view language) {
    std::size_t start = 0;
    while (start < language.size() && language[start] == '-') ++start;
    const auto end = language.find('-', start);
    const auto piece = language.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    return piece.size() == 2 && std::tolower(static_cast<unsigned char>(piece[0])) == 'd' &&
           std::tolower(static_cast<unsigned char>(piece[1])) == 'e';
}

inline const std::string& appletText(std::string_view language, const std::string& english, const std::string& german) {
    return appletLanguageIsGerman(language) ? german : english;
}

}  // namespace Velmarix
