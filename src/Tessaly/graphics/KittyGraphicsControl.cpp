/*
 * Turns the text of one graphics command into a KittyGraphicsControl and a view of its payload.
 * The text up to the first semicolon is split at commas into key=value pairs, which land in a map;
 * small typed lookups then read each field from that map and supply its default. Collecting first
 * and converting afterwards means the order of the keys does not matter. The returned payload
 * points into the caller's bytes, so it is valid only as long as they are.
 */
#include "Tessaly/graphics/KittyGraphicsControl.h"

#include <limits>
#include <map>
#include <string>

namespace Tessaly {

namespace {

bool isAscii(std::string_view s) {
    // Reads through unsigned char because plain char may be signed, and then no byte would ever
    // compare as 0x80 or more.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::optional<int64_t> parseInt(std::string_view v) {
    if (v.empty()) return std::nullopt;
    bool negative = false;
    size_t i = 0;
    if (v[0] == '+' || v[0] == '-') {
        negative = v[0] == '-';
        i = 1;
    }
    if (i == v.size()) return std::nullopt;
    // Accumulate towards the sign so that the most negative value parses.
    int64_t value = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return std::nullopt;
        const int d = v[i] - '0';
        if (negative) {
            // Tests before multiplying, since signed overflow is undefined. For a last digit of 8
            // the bound is -922337203685477580, so the minimum itself still parses; for 9 it is
            // one closer to zero and the value is refused.
            if (value < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
            value = value * 10 - d;
        } else {
            if (value > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
            value = value * 10 + d;
        }
    }
    return value;
}

// Ids are 1 to 4294967295. Zero, a minus sign and larger numbers give none, which callers see just
// like a missing key.
std::optional<uint32_t> parseId(std::string_view v) {
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value stays far from wrapping however long the
        // text is.
        if (value > 0xFFFFFFFFULL) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<uint32_t>(value);
}

}  // namespace

std::pair<KittyGraphicsControl, std::span<const uint8_t>> parseKittyGraphicsControl(std::span<const uint8_t> data) {
    size_t semicolon = data.size();
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == ';') {
            semicolon = i;
            break;
        }
    }
    std::span<const uint8_t> payload = semicolon < data.size() ? data.subspan(semicolon + 1) : data.subspan(data.size());
    std::string_view control(reinterpret_cast<const char*>(data.data()), semicolon);

    std::map<std::string, std::string, std::less<>> pairs;
    size_t pos = 0;
    // The last item ends at control.size(), which moves pos one past it and ends the loop.
    while (pos <= control.size()) {
        size_t comma = control.find(',', pos);
        if (comma == std::string_view::npos) comma = control.size();
        std::string_view item = control.substr(pos, comma - pos);
        pos = comma + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = item.substr(0, eq);
        std::string_view value = item.substr(eq + 1);
        if (!isAscii(key) || !isAscii(value)) continue;
        // A repeated key keeps its last value, even a malformed one: "i=5,i=x" leaves no image id.
        pairs[std::string(key)] = std::string(value);
    }

    KittyGraphicsControl c;
    auto find = [&](const char* key) -> const std::string* {
        auto it = pairs.find(key);
        return it == pairs.end() ? nullptr : &it->second;
    };
    // Only the first character counts, so "a=Tx" reads as T; an empty value counts as absent.
    auto character = [&](const char* key) -> std::optional<char> {
        const std::string* v = find(key);
        if (!v || v->empty()) return std::nullopt;
        return (*v)[0];
    };
    auto integer = [&](const char* key, int64_t fallback) {
        const std::string* v = find(key);
        if (!v) return fallback;
        return parseInt(*v).value_or(fallback);
    };
    auto id = [&](const char* key) -> std::optional<uint32_t> {
        const std::string* v = find(key);
        return v ? parseId(*v) : std::nullopt;
    };
    c.action = character("a").value_or('t');
    c.suppressResponses = integer("q", 0);
    c.format = integer("f", 32);
    c.transmission = character("t").value_or('d');
    c.width = integer("s", 0);
    c.height = integer("v", 0);
    c.cropX = integer("x", 0);
    c.cropY = integer("y", 0);
    c.cropWidth = integer("w", 0);
    c.cropHeight = integer("h", 0);
    c.dataSize = integer("S", 0);
    c.dataOffset = integer("O", 0);
    c.imageId = id("i");
    c.imageNumber = id("I");
    c.placementId = id("p");
    c.parentImageId = id("P");
    c.parentPlacementId = id("Q");
    c.offsetH = integer("H", 0);
    c.offsetV = integer("V", 0);
    c.pixelOffsetX = integer("X", 0);
    c.pixelOffsetY = integer("Y", 0);
    c.unicodePlaceholder = integer("U", 0);
    c.zIndex = integer("z", 0);
    // Only direct data comes in chunks; for the other transmissions the m key is ignored.
    c.more = c.transmission == 'd' ? integer("m", 0) : 0;
    c.compression = character("o");
    c.columns = integer("c", 0);
    c.rows = integer("r", 0);
    c.cursorPolicy = integer("C", 0);
    c.deleteMode = character("d");
    return {c, payload};
}

}  // namespace Tessaly
