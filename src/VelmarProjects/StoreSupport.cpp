/*
 * Wraps ICU to give the store locale-independent case mapping, converting UTF-8 to UTF-16 and
 * back.
 */
#include "VelmarProjects/StoreSupport.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "VelmarCore/Text.h"

namespace VelmarProjects::detail {

namespace {
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}
}  // namespace

std::string uppercased(std::string_view text) {
    auto u = unicode(text);
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string folded(std::string_view text) {
    // Composing first makes "e" plus a combining acute equal to the single "é"; folding alone
    // would leave them different.
    auto u = unicode(VelmarCore::canonicalComposition(text));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace VelmarProjects::detail
