/*
 * Pairs a unit with a number, built through the named functions because the constructor is
 * private; numbers are stored without a range check, and automatic carries 0, so two automatic
 * requests compare equal.
 */
#pragma once
// The requested extent of an inline image.
#include <cstdint>

namespace Tessaly {

class ImageSizeRequest {
public:
    enum class Kind : uint8_t { cells, pixels, percent, automatic };

    static ImageSizeRequest cells(int64_t n) { return {Kind::cells, n}; }
    static ImageSizeRequest pixels(int64_t n) { return {Kind::pixels, n}; }
    static ImageSizeRequest percent(int64_t n) { return {Kind::percent, n}; }
    static ImageSizeRequest automatic() { return {Kind::automatic, 0}; }

    Kind kind() const { return kind_; }
    int64_t value() const { return value_; }
    bool operator==(const ImageSizeRequest&) const = default;

private:
    ImageSizeRequest(Kind kind, int64_t value) : kind_(kind), value_(value) {}
    Kind kind_;
    int64_t value_;
};

}  // namespace Tessaly
