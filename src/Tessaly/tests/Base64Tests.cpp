// The one base64 decoder, read strictly (clipboard, inline files) and
// leniently (Kitty payloads).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Tessaly/unicode/Base64.h"

using namespace Tessaly;

namespace {

std::optional<std::string> decoded(std::string_view text, Base64Reading reading) {
    auto out = decodeBase64(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), reading);
    if (!out) return std::nullopt;
    return std::string(out->begin(), out->end());
}

}  // namespace

TEST(Base64, ReadingsTable) {
    const std::optional<std::string> none;
    struct Case {
        std::string_view text;
        std::optional<std::string> strict, lenient;
    } cases[] = {
        {"", "", ""},
        {"QQ==", "A", "A"},
        {"QUI=", "AB", "AB"},
        {"QUJD", "ABC", "ABC"},
        {"QUJDRA==", "ABCD", "ABCD"},
        {"QQ", none, "A"},                  // unpadded last group
        {"QUI", none, "AB"},
        {"Q", none, none},                  // one character is no byte
        {"Q===", none, none},
        {"QQ=A", none, none},                // padding, then a lone character
        {"QQ==QUI=", none, "AAB"},          // padded chunks one after another
        {"QU\nJD", none, "ABC"},            // outside the alphabet
        {"QU JD", none, "ABC"},
        {"QUJD====", none, "ABC"},
        {"-_==", none, ""},                 // the URL alphabet is not read
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(c.text, Base64Reading::strict), c.strict) << c.text;
        EXPECT_EQ(decoded(c.text, Base64Reading::skippingOthers), c.lenient) << c.text;
    }
}

TEST(Base64, EncodingReadsBackStrictly) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t n : {0, 1, 2, 3, 4, 5, 256}) {
        const std::string data = all.substr(0, n);
        const std::string text = encodeBase64(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(decoded(text, Base64Reading::strict), data) << n;
    }
}
