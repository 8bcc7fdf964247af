/*
 * Pairs a policy with a modifier set that matters for requireModifier alone; a default-constructed
 * value is enabled with no modifiers.
 */
#pragma once
// Whether prompt clicks are honoured, and with which modifiers.
#include <cstdint>

#include "Tessaly/screen/SemanticPromptClickModifiers.h"

namespace Tessaly {

struct SemanticPromptClickBehavior {
    enum class Kind : uint8_t { requireModifier, disabled, enabled };
    Kind kind = Kind::enabled;
    SemanticPromptClickModifiers modifiers;  // for requireModifier

    static constexpr SemanticPromptClickBehavior requireModifier(SemanticPromptClickModifiers m) {
        return {Kind::requireModifier, m};
    }
    static constexpr SemanticPromptClickBehavior disabled() { return {Kind::disabled, {}}; }
    static constexpr SemanticPromptClickBehavior enabled() { return {Kind::enabled, {}}; }
    // Modifiers are compared only under requireModifier, so two disabled values are equal even if
    // their modifier fields, which are public, differ.
    constexpr bool operator==(const SemanticPromptClickBehavior& o) const {
        return kind == o.kind && (kind != Kind::requireModifier || modifiers == o.modifiers);
    }
};

}  // namespace Tessaly
