/*
 * Packs the zone of a cell into one byte and back, so code and fromCode must stay inverses of each
 * other. The constructor is private, so values come from the named factories, which pin the prompt
 * kind to initial for zones that have none.
 */
#pragma once
// The OSC 133 zone a cell was written in.
#include <cstdint>

#include "Tessaly/screen/SemanticPromptKind.h"

namespace Tessaly {

class SemanticContent {
public:
    enum class Kind : uint8_t { none, prompt, input, output };

    static constexpr SemanticContent none() { return {Kind::none, SemanticPromptKind::initial}; }
    static constexpr SemanticContent prompt(SemanticPromptKind kind) { return {Kind::prompt, kind}; }
    static constexpr SemanticContent input() { return {Kind::input, SemanticPromptKind::initial}; }
    static constexpr SemanticContent output() { return {Kind::output, SemanticPromptKind::initial}; }

    constexpr Kind kind() const { return kind_; }
    // Only meaningful for Kind::prompt.
    constexpr SemanticPromptKind promptKind() const { return promptKind_; }

    // The prompt kind counts only when both are prompts.
    constexpr bool operator==(const SemanticContent& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::prompt || promptKind_ == other.promptKind_);
    }

    // The per-cell code: 0 none, 1-4 the prompt kinds, 5 input, 6 output.
    constexpr uint8_t code() const {
        switch (kind_) {
        case Kind::none: return 0;
        // Relies on the numeric values of SemanticPromptKind: continuation is 2, so it becomes
        // code 3, which fromCode reads back as continuation. Renumbering that enum would break the
        // pair.
        case Kind::prompt: return static_cast<uint8_t>(1 + static_cast<uint8_t>(promptKind_));
        case Kind::input: return 5;
        case Kind::output: return 6;
        }
        // Reached only if kind_ holds a value outside the enum.
        return 0;
    }

    // Unknown codes read as none.
    static constexpr SemanticContent fromCode(uint8_t code) {
        switch (code) {
        case 1: return prompt(SemanticPromptKind::initial);
        case 2: return prompt(SemanticPromptKind::right);
        case 3: return prompt(SemanticPromptKind::continuation);
        case 4: return prompt(SemanticPromptKind::secondary);
        case 5: return input();
        case 6: return output();
        default: return none();
        }
    }

private:
    constexpr SemanticContent(Kind kind, SemanticPromptKind promptKind) : kind_(kind), promptKind_(promptKind) {}
    Kind kind_;
    SemanticPromptKind promptKind_;
};

}  // namespace Tessaly
