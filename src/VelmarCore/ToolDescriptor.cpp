/*
 * Compares and hashes tool descriptors, treating canonically equivalent spellings of a text as the
 * same. Both operations cover the same six fields, so equal descriptors hash alike; a field that
 * is hashed but not compared would break that.
 */
#include "VelmarCore/ToolDescriptor.h"

#include <string_view>

#include "VelmarCore/Text.h"

namespace VelmarCore {
namespace {

// Mixing in shifted copies of the old seed makes the order of calls matter, where a plain xor
// would let two equal values cancel out.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Canonically equivalent texts are equal, so they must hash alike.
std::size_t textHash(const std::string& text) {
    return std::hash<std::string>()(canonicalDecomposition(text));
}

}  // namespace

bool ToolDescriptor::operator==(const ToolDescriptor& other) const {
    return canonicallyEquivalent(id, other.id) && canonicallyEquivalent(name, other.name) &&
           canonicallyEquivalent(executable, other.executable) && category == other.category &&
           canonicallyEquivalent(summary, other.summary) && provisioning == other.provisioning;
}

std::size_t ToolDescriptor::hashValue() const {
    std::size_t seed = 0;
    combine(seed, textHash(id));
    combine(seed, textHash(name));
    combine(seed, textHash(executable));
    combine(seed, std::hash<std::string_view>()(toString(category)));
    combine(seed, textHash(summary));
    combine(seed, static_cast<std::size_t>(provisioning));
    return seed;
}

}  // namespace VelmarCore
