#include "VelmarCore/NaturalOrder.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace VelmarCore {

namespace {

// One collator per thread for the locale current when it was made.
icu::Collator* collator() {
    thread_local std::unique_ptr<icu::Collator> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The C locale's collation orders letters by code point (upper case
        // first); it takes the root collation instead.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !c) return std::unique_ptr<icu::Collator>();
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        // Secondary strength: accents count, letter case does not.
        c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    return instance.get();
}

}  // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) {
    icu::Collator* c = collator();
    if (!c) return a < b ? -1 : (a == b ? 0 : 1);
    UErrorCode status = U_ZERO_ERROR;
    const auto result = c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                       icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a < b ? -1 : (a == b ? 0 : 1);
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

std::string localizedStandardSortKey(std::string_view text) {
    icu::Collator* c = collator();
    if (!c) return std::string(text);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string key(64, '\0');
    for (;;) {
        const int32_t n = c->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
        if (n <= 0) return std::string(text);
        if (static_cast<std::size_t>(n) <= key.size()) {
            key.resize(static_cast<std::size_t>(n) - 1);  // without the closing zero byte
            return key;
        }
        key.resize(static_cast<std::size_t>(n));
    }
}

}  // namespace VelmarCore
