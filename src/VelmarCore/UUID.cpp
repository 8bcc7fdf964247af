/*
 * Creates, parses and prints 16-byte identifiers. Parsing and printing take the bytes in the same
 * order with dashes at the same places, so printed text in either case reads back as the same
 * value.
 */
#include "VelmarCore/UUID.h"

#include "VelmarPlatform/Crypto.h"

namespace VelmarCore {

UUID UUID::random() { return UUID(VelmarPlatform::randomUUIDBytes()); }

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    size_t out = 0;
    int high = -1;
    for (size_t i = 0; i < 36; ++i) {
        char c = text[i];
        // The four dashes leave 32 digits, which fill exactly the 16 bytes, so out cannot run past
        // the array.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        // A high of -1 means that no first digit is waiting. For "3f" high becomes 3, then 3 << 4
        // | 15 stores 63.
        if (high < 0) {
            high = v;
        } else {
            bytes[out++] = static_cast<std::uint8_t>(high << 4 | v);
            high = -1;
        }
    }
    return UUID(bytes);
}

namespace {
std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}
}  // namespace

std::string UUID::uuidString() const { return format(bytes_, "0123456789ABCDEF"); }
std::string UUID::lowercaseString() const { return format(bytes_, "0123456789abcdef"); }

bool UUID::isZero() const {
    for (auto b : bytes_) if (b) return false;
    return true;
}

}  // namespace VelmarCore
