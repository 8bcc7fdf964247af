/*
 * Holds a click mode together with a cursor mode that has meaning only when cursor keys are used.
 * The private constructor leaves the factories as the way to build a value, and the other three
 * kinds get line as a filler cursor mode.
 */
#pragma once
// How a click inside a prompt moves the cursor.
#include <cstdint>

namespace Tessaly {

enum class SemanticPromptCursorClickMode : uint8_t { line, multiple, conservativeVertical, smartVertical };

class SemanticPromptClickMode {
public:
    enum class Kind : uint8_t { cursorKeys, none, clickEventsAbsolute, clickEventsRelative };

    static constexpr SemanticPromptClickMode cursorKeys(SemanticPromptCursorClickMode mode) {
        return {Kind::cursorKeys, mode};
    }
    static constexpr SemanticPromptClickMode none() { return {Kind::none, SemanticPromptCursorClickMode::line}; }
    static constexpr SemanticPromptClickMode clickEventsAbsolute() {
        return {Kind::clickEventsAbsolute, SemanticPromptCursorClickMode::line};
    }
    static constexpr SemanticPromptClickMode clickEventsRelative() {
        return {Kind::clickEventsRelative, SemanticPromptCursorClickMode::line};
    }

    constexpr Kind kind() const { return kind_; }
    // Only meaningful for Kind::cursorKeys.
    constexpr SemanticPromptCursorClickMode cursorMode() const { return cursorMode_; }

    // Cursor modes are compared for cursorKeys alone: cursorKeys(line) differs from
    // cursorKeys(multiple), while two none values match whatever the second field holds.
    constexpr bool operator==(const SemanticPromptClickMode& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::cursorKeys || cursorMode_ == other.cursorMode_);
    }

private:
    constexpr SemanticPromptClickMode(Kind kind, SemanticPromptCursorClickMode mode) : kind_(kind), cursorMode_(mode) {}
    Kind kind_;
    SemanticPromptCursorClickMode cursorMode_;
};

}  // namespace Tessaly
