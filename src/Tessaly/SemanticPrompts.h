#pragma once
// OSC 133 semantic prompts: the prompt, input and output zones the shell
// announces, prompt groups, submissions typed by the user, and clicks that
// move the shell's cursor inside its input. The per-buffer prompt data lives
// in the buffers; this keeps what belongs to the terminal as a whole.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tessaly/screen/Position.h"
#include "Tessaly/screen/SemanticContent.h"
#include "Tessaly/screen/SemanticPromptAnchor.h"
#include "Tessaly/screen/SemanticPromptClickBehavior.h"
#include "Tessaly/screen/SemanticPromptClickMode.h"
#include "Tessaly/screen/SemanticPromptClickModifiers.h"
#include "Tessaly/screen/SemanticPromptKind.h"
#include "Tessaly/screen/SemanticPromptPointerSnapshot.h"

namespace Tessaly {

class BufferLine;
class Terminal;

// The key=value fields after the command letter of an OSC 133 sequence.
struct SemanticPromptOptions {
    SemanticPromptKind kind = SemanticPromptKind::initial;
    std::optional<SemanticPromptClickMode> clickEvents;
    std::optional<SemanticPromptClickMode> cl;
    bool specialKey = false;
    bool operator==(const SemanticPromptOptions&) const = default;
};

class SemanticPrompts {
public:
    using ByteSlice = std::span<const uint8_t>;
    enum class SemanticScanState { ground, escape, csi, ss3 };

    explicit SemanticPrompts(Terminal& terminal) : terminal_(terminal) {}
    SemanticPrompts(const SemanticPrompts&) = delete;
    SemanticPrompts& operator=(const SemanticPrompts&) = delete;

    // None when a known key has a value it does not know.
    static std::optional<SemanticPromptOptions> parseSemanticPromptOptions(const std::vector<std::string>& fields);
    void oscSemanticPrompt(ByteSlice data);
    void markCurrentSemanticPrompt(SemanticPromptKind kind);
    void finishSemanticLineAdvance(bool movedToNextLine);
    void clearEchoedEnterContinuationBeforeOutput();
    void semanticNoteAlternateScreenSwitch();
    void resetSemanticPromptState(bool clearingScreenMarks);

    // Submissions in the user's keystrokes; the scanner keeps its state
    // between calls, so a sequence may arrive split.
    void resetUserInputScanner();
    bool interpretSemanticCSI(uint8_t final);
    bool scanUserInputForSubmission(ByteSlice bytes);
    void sendUserInput(ByteSlice bytes);

    // Queries of the active buffer.
    std::optional<SemanticContent> semanticContent(Position at) const;
    std::vector<SemanticPromptAnchor> semanticPromptMarks(int64_t row);
    std::optional<SemanticPromptKind> semanticRowKind(int64_t row);
    std::optional<Position> activeSemanticPromptOrigin();
    BufferLine* bufferLine(int64_t row) const;
    std::optional<int64_t> semanticRow(const BufferLine& line, uint64_t recycleGeneration);

    // Clicks inside the prompt's input.
    bool mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers,
                                       const SemanticPromptPointerSnapshot& snapshot) const;
    bool handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers,
                                   const SemanticPromptPointerSnapshot& snapshot);
    bool handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers);

    SemanticPromptClickBehavior semanticPromptClickBehavior = SemanticPromptClickBehavior::enabled();
    SemanticScanState semanticScanState = SemanticScanState::ground;
    bool semanticScanInPaste = false;
    std::vector<uint8_t> semanticScanParams;

private:
    struct SemanticGroupGeometry {
        std::vector<int64_t> rows, rowOffsets, lineIndexes, lineStartOffsets;
        int64_t totalCells = 0;
        bool hasInput = false;
    };
    struct SemanticOffset {
        int64_t offset, line, offsetInLine;
    };
    void startFreshSemanticLine();
    bool clickModifiersMatch(SemanticPromptClickModifiers modifiers) const;
    std::optional<SemanticGroupGeometry> semanticGroupGeometry();
    int64_t semanticInputCellCount(int64_t row, int64_t before) const;
    std::optional<SemanticOffset> semanticOffset(Position p, const SemanticGroupGeometry& g) const;
    Position normalizeSemanticClickTarget(Position p) const;
    void appendSemanticCursorMovement(bool right, int64_t count, std::vector<uint8_t>& out) const;
    void appendSemanticVerticalMovement(bool down, int64_t count, std::vector<uint8_t>& out) const;

    Terminal& terminal_;
};

}  // namespace Tessaly
