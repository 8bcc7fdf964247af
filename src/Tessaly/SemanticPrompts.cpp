/*
 * Tracks shell prompts, typed input and command output from OSC 133 marks, and turns mouse clicks
 * in the input into cursor movement. oscSemanticPrompt() moves the active buffer through the
 * prompt, armed and submitted states, while line advances tag rows that continue the current
 * group. Keystrokes are scanned for Enter so that an armed prompt becomes submitted before the
 * program's output says so. A click is acted on only while the input is armed: the group's rows
 * are measured in input cells, and the difference between cursor and target becomes key presses or
 * a mouse report. The state lives in the terminal's buffers, apart from the keystroke scanner and
 * the click setting.
 */
#include "Tessaly/SemanticPrompts.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Tessaly/Terminal.h"
#include "Tessaly/unicode/UnicodeUtil.h"

namespace Tessaly {
namespace {


// Returns at least one part, even for empty input, so callers may read element 0 unchecked.
// "A;;k=i" gives "A", "" and "k=i".
std::vector<std::string> splitKeepingEmpty(std::string_view s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, at - start));
        start = at + 1;
    }
}

// A count of zero or less appends nothing.
void appendBytes(std::vector<uint8_t>& out, std::string_view s, int64_t count) {
    for (int64_t i = 0; i < count; ++i) out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

// A field without '=' or with an unknown key is ignored, but a bad value for a known key voids the
// whole set. So "D;0" is accepted with its "0" skipped, while "A;k=x" yields nothing. When a key
// is repeated, the last value wins.
std::optional<SemanticPromptOptions>
SemanticPrompts::parseSemanticPromptOptions(const std::vector<std::string>& fields) {
    // Filled in place and returned as it is: one object, no copy of a
    // half-made value (a copy of the disengaged optionals inside is what
    // GCC's -O2 flow analysis reads as uninitialised).
    std::optional<SemanticPromptOptions> parsed(std::in_place);
    SemanticPromptOptions& o = *parsed;
    for (const std::string& field : fields) {
        const size_t eq = field.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = field.substr(0, eq);
        const std::string value = field.substr(eq + 1);
        if (key == "k") {
            if (value == "i") o.kind = SemanticPromptKind::initial;
            else if (value == "r") o.kind = SemanticPromptKind::right;
            else if (value == "c") o.kind = SemanticPromptKind::continuation;
            else if (value == "s") o.kind = SemanticPromptKind::secondary;
            else {
                parsed.reset();
                return parsed;
            }
        } else if (key == "cl") {
            if (value == "line") o.cl = SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::line);
            else if (value == "m") o.cl = SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::multiple);
            else if (value == "v")
                o.cl = SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::conservativeVertical);
            else if (value == "w")
                o.cl = SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::smartVertical);
            else {
                parsed.reset();
                return parsed;
            }
        } else if (key == "click_events") {
            // Zero removes an earlier click_events value, which lets a `cl` setting apply again.
            if (value == "0") o.clickEvents.reset();
            else if (value == "1") o.clickEvents = SemanticPromptClickMode::clickEventsAbsolute();
            else if (value == "2") o.clickEvents = SemanticPromptClickMode::clickEventsRelative();
            else {
                parsed.reset();
                return parsed;
            }
        } else if (key == "special_key") {
            if (value == "0") o.specialKey = false;
            else if (value == "1") o.specialKey = true;
            else {
                parsed.reset();
                return parsed;
            }
        }
    }
    return parsed;
}

// Moves to a new line only if the cursor is not already at the left edge, so a prompt following
// output without a final newline starts on its own row and no blank row is added otherwise. In
// margin mode the edge is the left margin.
void SemanticPrompts::startFreshSemanticLine() {
    Buffer& buf = terminal_.buffer();
    const int64_t left = terminal_.modes.marginMode ? buf.marginLeft() : 0;
    if (buf.x() != left) {
        terminal_.cmdCarriageReturn();
        terminal_.cmdLineFeedBasic();
    }
}

// Continuation prompts leave no mark; their rows are tied to the group by the hard-continuation
// tag instead. The mark is stored at the absolute row, so y 3 with yBase 100 marks row 103.
void SemanticPrompts::markCurrentSemanticPrompt(SemanticPromptKind kind) {
    if (kind == SemanticPromptKind::continuation) return;
    Buffer& buf = terminal_.buffer();
    buf.setSemanticMark(kind, buf.y() + buf.yBase(), buf.x());
    terminal_.updateRange(buf.y());
}

// The data starts with a one-letter command followed by options separated by semicolons. Options
// are checked before the command is looked at, so a bad value drops any command, even one that
// makes no use of options. Marks are ignored on the alternate screen.
void SemanticPrompts::oscSemanticPrompt(ByteSlice data) {
    if (terminal_.isCurrentBufferAlternate()) return;
    if (data.empty() || !UnicodeUtil::isValidUtf8(data)) return;
    const auto fields = splitKeepingEmpty(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), ';');
    if (fields[0].size() != 1) return;
    const auto options = parseSemanticPromptOptions({fields.begin() + 1, fields.end()});
    if (!options) return;
    // click_events takes precedence over `cl` when both are given.
    const SemanticPromptClickMode clickMode =
        options->clickEvents ? *options->clickEvents : options->cl ? *options->cl : SemanticPromptClickMode::none();
    Buffer& buf = terminal_.buffer();
    const char command = fields[0][0];
    const SemanticPromptKind kind = options->kind;
    auto applyClickOptions = [&] {
        buf.semanticClickMode = clickMode;
        buf.semanticUsesSpecialCursorKeys = options->specialKey;
    };
    switch (command) {
    case 'A':
    case 'N': {
        // A right-hand prompt shares the row with the main one, so it only leaves a mark: no new
        // line, no new group and no change of state.
        if (kind == SemanticPromptKind::right) return markCurrentSemanticPrompt(kind);
        startFreshSemanticLine();
        if (kind == SemanticPromptKind::continuation) {
            buf.semanticContent = SemanticContent::prompt(kind);
            buf.semanticInput = SemanticInputState::prompt;
            return;
        }
        // Read after the fresh-line step, which may have moved the cursor.
        const int64_t row = buf.y() + buf.yBase();
        bool newGroup;
        // 'N' starts a group unconditionally. A secondary prompt joins the current group if one
        // has a start row. The other kinds ask the buffer whether this row can reuse the group, so
        // that a prompt redrawn in place need not start another.
        if (command == 'N') newGroup = true;
        else if (kind == SemanticPromptKind::secondary) newGroup = !buf.semanticPromptStartRow().has_value();
        else newGroup = !buf.canReuseSemanticGroup(row);
        if (newGroup) {
            buf.beginSemanticPromptGroup(row);
            if (row >= 0 && row < buf.lines().count()) {
                // The row now heads a group of its own, so a continuation tag left by an earlier
                // line advance must go.
                BufferLine& line = *buf.lines()[row];
                if (line.semanticHardContinuationGroup()) {
                    line.setSemanticHardContinuationGroup(std::nullopt);
                    terminal_.markLineChanged(line);
                }
            }
            applyClickOptions();
        } else if (kind == SemanticPromptKind::initial) {
            // Within a reused group only an initial prompt may change the click settings; a
            // secondary prompt leaves them as they are.
            applyClickOptions();
        }
        markCurrentSemanticPrompt(kind);
        buf.semanticContent = SemanticContent::prompt(kind);
        buf.semanticInput = SemanticInputState::prompt;
        return;
    }
    case 'P':
        // Unlike 'A', this neither moves to a fresh line nor touches the input state, and only an
        // initial prompt can begin a group.
        if (kind == SemanticPromptKind::initial) {
            const int64_t row = buf.y() + buf.yBase();
            if (!buf.canReuseSemanticGroup(row)) buf.beginSemanticPromptGroup(row);
            applyClickOptions();
        }
        markCurrentSemanticPrompt(kind);
        buf.semanticContent = SemanticContent::prompt(kind);
        return;
    case 'B':
    case 'I':
        buf.semanticContent = SemanticContent::input();
        // From here on clicks can be routed and Enter counts as a submission.
        buf.semanticInput = SemanticInputState::armed;
        return;
    case 'C':
    case 'D':
        buf.semanticContent = SemanticContent::output();
        buf.semanticInput = SemanticInputState::submitted;
        // The echo of Enter may have moved the cursor while the prompt was still armed, which
        // tagged this row as continued input. Output starts here, so the tag is taken off.
        clearEchoedEnterContinuationBeforeOutput();
        return;
    case 'L': return startFreshSemanticLine();
    default: return;
    }
}

// Tags the row just entered as a hard continuation of the active group, but only while a prompt is
// being drawn or input is armed. After submission new rows belong to output and stay untagged. A
// row already tagged with this group is left alone.
void SemanticPrompts::finishSemanticLineAdvance(bool movedToNextLine) {
    if (!movedToNextLine) return;
    Buffer& buf = terminal_.buffer();
    const int64_t row = buf.y() + buf.yBase();
    if (row < 0 || row >= buf.lines().count()) return;
    if (buf.semanticInput != SemanticInputState::prompt && buf.semanticInput != SemanticInputState::armed) return;
    BufferLine& line = *buf.lines()[row];
    const uint64_t group = buf.activeSemanticGroupID;
    const auto current = line.semanticHardContinuationGroup();
    if (current == group) return;
    if (current) {
        // The row carries the tag of a different group, so its old content codes 1 to 5 are reset
        // to 0. Otherwise leftover cells could be counted as input of the new group.
        for (int64_t i = 0; i < line.count(); ++i) {
            const uint8_t code = line[i].semanticContentCode;
            if (code >= 1 && code <= 5) line.modifyCell(i, [](CharData& c) { c.semanticContentCode = 0; });
        }
    }
    line.setSemanticHardContinuationGroup(group);
    terminal_.markLineChanged(line);
}

void SemanticPrompts::clearEchoedEnterContinuationBeforeOutput() {
    Buffer& buf = terminal_.buffer();
    const int64_t row = buf.y() + buf.yBase();
    if (row < 0 || row >= buf.lines().count()) return;
    BufferLine& line = *buf.lines()[row];
    if (!line.semanticHardContinuationGroup()) return;
    line.setSemanticHardContinuationGroup(std::nullopt);
    terminal_.markLineChanged(line);
}

// Both buffers are marked submitted, so a prompt armed before the switch no longer accepts clicks.
// Content that was prompt or input becomes output, while `none` stays `none`.
void SemanticPrompts::semanticNoteAlternateScreenSwitch() {
    for (Buffer* buf : {&terminal_.normalBuffer(), &terminal_.altBuffer()}) {
        buf->semanticInput = SemanticInputState::submitted;
        const auto kind = buf->semanticContent.kind();
        if (kind != SemanticContent::Kind::none && kind != SemanticContent::Kind::output)
            buf->semanticContent = SemanticContent::output();
    }
}

// Clears the prompt state of both buffers. When screen marks are cleared too, only the rows from
// yBase to the bottom of the screen are touched, so marks in the scrollback remain.
void SemanticPrompts::resetSemanticPromptState(bool clearingScreenMarks) {
    for (Buffer* buf : {&terminal_.normalBuffer(), &terminal_.altBuffer()}) {
        buf->semanticContent = SemanticContent::none();
        buf->semanticInput = SemanticInputState::idle;
        buf->semanticClickMode = SemanticPromptClickMode::none();
        buf->semanticUsesSpecialCursorKeys = false;
        buf->semanticPromptStartLine.reset();
        if (!clearingScreenMarks) continue;
        // The buffer may hold fewer lines than a full screen, hence the second bound.
        const int64_t end = std::min(buf->yBase() + terminal_.rows(), buf->lines().count());
        for (int64_t row = buf->yBase(); row < end; ++row) {
            BufferLine& line = *buf->lines()[row];
            line.setSemanticMarks({});
            terminal_.markLineChanged(line);
            if (line.semanticHardContinuationGroup()) {
                line.setSemanticHardContinuationGroup(std::nullopt);
                terminal_.markLineChanged(line);
            }
        }
    }
    resetUserInputScanner();
}

// --- Submissions in the user's keystrokes ----------------------------------------

void SemanticPrompts::resetUserInputScanner() {
    semanticScanState = SemanticScanState::ground;
    semanticScanParams.clear();
}

// Returns true only for an Enter key reported in the CSI u form. "13" and "13;1:1" count as
// presses, while "13;1:3" is a key release and does not. Anything after a colon in the key field
// is ignored. The paste markers 200~ and 201~ only switch the paste flag and are never a
// submission themselves.
bool SemanticPrompts::interpretSemanticCSI(uint8_t final) {
    const std::string text(semanticScanParams.begin(), semanticScanParams.end());
    if (final == 'u') {
        const auto fields = splitKeepingEmpty(text, ';');
        const std::string key = fields[0].substr(0, fields[0].find(':'));
        if (key != "13") return false;
        if (fields.size() < 2) return true;
        const auto parts = splitKeepingEmpty(fields[1], ':');
        return !(parts.size() >= 2 && parts[1] == "3");
    }
    if (final == '~') {
        if (text == "200") semanticScanInPaste = true;
        else if (text == "201") semanticScanInPaste = false;
        return false;
    }
    return false;
}

// Looks for Enter in three forms: a plain CR or LF, the CSI u report, and ESC O M from the keypad.
// The scan state is kept between calls, so a sequence split over two sends is still recognised. It
// only reports the submission; the caller changes the prompt state.
bool SemanticPrompts::scanUserInputForSubmission(ByteSlice bytes) {
    bool submitted = false;
    for (uint8_t b : bytes) {
        // Checked before the state machine, so a line end also abandons an unfinished escape
        // sequence. Inside a bracketed paste it is text, not a submission.
        if (b == 0x0D || b == 0x0A) {
            semanticScanState = SemanticScanState::ground;
            if (!semanticScanInPaste) submitted = true;
            continue;
        }
        switch (semanticScanState) {
        case SemanticScanState::ground:
            if (b == 0x1B) semanticScanState = SemanticScanState::escape;
            break;
        case SemanticScanState::escape:
            if (b == '[') {
                semanticScanState = SemanticScanState::csi;
                semanticScanParams.clear();
            } else if (b == 'O') semanticScanState = SemanticScanState::ss3;
            else if (b != 0x1B) semanticScanState = SemanticScanState::ground;
            break;
        case SemanticScanState::csi:
            if (b >= 0x20 && b <= 0x3F) {
                // Bytes past the 32nd are dropped, which bounds memory, but the sequence still
                // runs on to its final byte.
                if (semanticScanParams.size() < 32) semanticScanParams.push_back(b);
            } else if (b >= 0x40 && b <= 0x7E) {
                if (interpretSemanticCSI(b)) submitted = true;
                semanticScanState = SemanticScanState::ground;
            } else {
                // An ESC inside a sequence starts a new one, so the sequence after a broken one is
                // not lost.
                semanticScanState = b == 0x1B ? SemanticScanState::escape : SemanticScanState::ground;
            }
            break;
        case SemanticScanState::ss3:
            if (b == 'M') submitted = true;
            semanticScanState = SemanticScanState::ground;
            break;
        }
    }
    return submitted;
}

void SemanticPrompts::sendUserInput(ByteSlice bytes) {
    // The state changes before the bytes go out, so the echo they cause already meets a submitted
    // prompt and its new row is not tagged as input.
    if (scanUserInputForSubmission(bytes) && terminal_.buffer().semanticInput == SemanticInputState::armed)
        terminal_.buffer().semanticInput = SemanticInputState::submitted;
    if (TerminalDelegate* d = terminal_.delegate()) d->send(terminal_, bytes);
}

// --- Queries ----------------------------------------------------------------------

std::optional<SemanticContent> SemanticPrompts::semanticContent(Position at) const {
    Buffer& buf = terminal_.buffer();
    // Rows are absolute buffer indexes, scrollback included. Positions outside the buffer or past
    // the line's own cells give nothing.
    if (at.col < 0 || at.col >= terminal_.cols() || at.row < 0 || at.row >= buf.lines().count()) return std::nullopt;
    const BufferLine& line = *buf.lines()[at.row];
    if (at.col >= line.count()) return std::nullopt;
    return line[at.col].semanticContent();
}

std::vector<SemanticPromptAnchor> SemanticPrompts::semanticPromptMarks(int64_t row) {
    return terminal_.buffer().semanticPromptMarks(row);
}
std::optional<SemanticPromptKind> SemanticPrompts::semanticRowKind(int64_t row) {
    return terminal_.buffer().semanticRowKind(row);
}
std::optional<Position> SemanticPrompts::activeSemanticPromptOrigin() {
    return terminal_.buffer().activeSemanticPromptOrigin();
}

// A changed generation means the line object has been reused for other content, so the old
// reference no longer names a row. The search compares addresses rather than text, because two
// rows may hold the same text.
std::optional<int64_t> SemanticPrompts::semanticRow(const BufferLine& line, uint64_t recycleGeneration) {
    if (line.recycleGeneration() != recycleGeneration) return std::nullopt;
    const BufferLine* wanted = &line;
    Buffer& buf = terminal_.buffer();
    return buf.findRow(buf.semanticPromptStartRowCache, [wanted](const BufferLine& l) { return &l == wanted; });
}

// The pointer is borrowed from the buffer, and null for a row out of range.
BufferLine* SemanticPrompts::bufferLine(int64_t row) const {
    Buffer& buf = terminal_.buffer();
    if (row < 0 || row >= buf.lines().count()) return nullptr;
    return buf.lines()[row].get();
}

// --- Prompt clicks -----------------------------------------------------------------

bool SemanticPrompts::clickModifiersMatch(SemanticPromptClickModifiers modifiers) const {
    switch (semanticPromptClickBehavior.kind) {
    case SemanticPromptClickBehavior::Kind::disabled: return false;
    case SemanticPromptClickBehavior::Kind::enabled: return modifiers.rawValue == 0;
    case SemanticPromptClickBehavior::Kind::requireModifier:
        // The match is exact: an extra modifier held down makes it fail.
        return modifiers.rawValue == semanticPromptClickBehavior.modifiers.rawValue;
    }
    return false;
}

// Accepts only a plain single click: a drag, a double click or a click made while a selection was
// active is left to selection handling.
static bool snapshotQualifies(const SemanticPromptPointerSnapshot& s) {
    return s.pressWasSemanticEligible && s.clickCount == 1 && !s.selectionWasActive && !s.didDrag;
}

// A quick test that needs no position. True does not promise that the click will be handled, since
// handleSemanticPromptClick() still checks the row, the input and the target.
bool SemanticPrompts::mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers,
                                             const SemanticPromptPointerSnapshot& snapshot) const {
    return snapshotQualifies(snapshot) && clickModifiersMatch(modifiers) && !terminal_.isCurrentBufferAlternate() &&
           terminal_.normalBuffer().semanticInput == SemanticInputState::armed &&
           terminal_.normalBuffer().semanticClickMode.kind() != SemanticPromptClickMode::Kind::none;
}

bool SemanticPrompts::handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers,
                                         const SemanticPromptPointerSnapshot& snapshot) {
    if (!snapshotQualifies(snapshot)) return false;
    return handleSemanticPromptClick(at, modifiers);
}

// Counts input cells (content code 5) left of column `before`, which is itself excluded. Cells of
// width 0 are skipped, so a wide character counts once, like one cursor key press: "a", a wide
// character and "b" fill four columns but count as 3. The row must exist.
int64_t SemanticPrompts::semanticInputCellCount(int64_t row, int64_t before) const {
    const BufferLine& line = *terminal_.buffer().lines()[row];
    const int64_t n = std::min({line.count(), terminal_.cols(), before});
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i)
        if (line[i].semanticContentCode == 5 && line[i].width != 0) ++count;
    return count;
}

// Lists the rows of the active group with the input offset at which each one starts. A
// soft-wrapped row goes on counting directly, while a hard continuation adds one for the line
// break and starts a new logical line. With 5 cells, a wrapped row of 3 and a hard row of 4, the
// row offsets are 0, 5 and 9, the line indexes 0, 0 and 1, and the total is 13.
std::optional<SemanticPrompts::SemanticGroupGeometry> SemanticPrompts::semanticGroupGeometry() {
    Buffer& buf = terminal_.buffer();
    const auto start = buf.semanticPromptStartRow();
    if (!start) return std::nullopt;
    SemanticGroupGeometry g;
    int64_t row = *start, offset = 0, lineIndex = 0, lineStart = 0;
    while (true) {
        g.rows.push_back(row);
        g.rowOffsets.push_back(offset);
        g.lineIndexes.push_back(lineIndex);
        g.lineStartOffsets.push_back(lineStart);
        const int64_t count = semanticInputCellCount(row, terminal_.cols());
        if (count > 0) g.hasInput = true;
        const int64_t after = offset + count;
        const int64_t next = row + 1;
        g.totalCells = after;
        if (next >= buf.lines().count()) break;
        if (buf.lines()[next]->isWrapped()) {
            offset = after;
        } else if (buf.rowContinuesActiveGroupHard(next)) {
            offset = after + 1;
            lineStart = offset;
            ++lineIndex;
        } else {
            break;
        }
        row = next;
    }
    return g;
}

// Turns a position into an offset within the whole input and within its logical line. In a row
// that starts at offset 9 and heads its line, a column with two input cells before it gives 11
// overall and 2 in the line. Rows outside the group give nothing.
std::optional<SemanticPrompts::SemanticOffset> SemanticPrompts::semanticOffset(Position p,
                                                                const SemanticGroupGeometry& g) const {
    for (size_t i = 0; i < g.rows.size(); ++i) {
        if (g.rows[i] != p.row) continue;
        const int64_t offset = g.rowOffsets[i] + semanticInputCellCount(p.row, p.col);
        return SemanticOffset{offset, g.lineIndexes[i], offset - g.lineStartOffsets[i]};
    }
    return std::nullopt;
}

// Steps back from the second half of a wide character to its first cell. Without this the
// character would be counted as lying before the target, and the cursor would end up one place too
// far right.
Position SemanticPrompts::normalizeSemanticClickTarget(Position p) const {
    const BufferLine& line = *terminal_.buffer().lines()[p.row];
    while (p.col > 0 && p.col < line.count() && line[p.col].width == 0 && line[p.col].semanticContentCode == 5)
        --p.col;
    return p;
}

void SemanticPrompts::appendSemanticCursorMovement(bool right, int64_t count, std::vector<uint8_t>& out) const {
    if (count <= 0) return;
    if (terminal_.buffer().semanticUsesSpecialCursorKeys)
        return appendBytes(out, right ? "\x1b[1u" : "\x1b[1;1u", count);
    // Application cursor mode changes the arrow keys from the ESC [ form to the ESC O form, so the
    // mode has to be looked up when the click is made.
    if (terminal_.terminalModes.applicationCursor) return appendBytes(out, right ? "\x1bOC" : "\x1bOD", count);
    appendBytes(out, right ? "\x1b[C" : "\x1b[D", count);
}

void SemanticPrompts::appendSemanticVerticalMovement(bool down, int64_t count, std::vector<uint8_t>& out) const {
    if (count <= 0) return;
    if (terminal_.terminalModes.applicationCursor) return appendBytes(out, down ? "\x1bOB" : "\x1bOA", count);
    appendBytes(out, down ? "\x1b[B" : "\x1b[A", count);
}

// Returns true when the click was turned into a report or key presses, and false when the caller
// may use it for something else. The position is an absolute buffer row. The click must fall on a
// row of the active group, and that group must already hold some input.
bool SemanticPrompts::handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers) {
    if (!clickModifiersMatch(modifiers) || terminal_.isCurrentBufferAlternate()) return false;
    Buffer& buf = terminal_.buffer();
    if (buf.semanticInput != SemanticInputState::armed) return false;
    if (at.col < 0 || at.col >= terminal_.cols() || at.row < 0 || at.row >= buf.lines().count()) return false;
    const auto geometry = semanticGroupGeometry();
    if (!geometry) return false;
    if (std::find(geometry->rows.begin(), geometry->rows.end(), at.row) == geometry->rows.end()) return false;
    if (!geometry->hasInput) return false;

    const SemanticPromptClickMode mode = buf.semanticClickMode;
    switch (mode.kind()) {
    case SemanticPromptClickMode::Kind::clickEventsAbsolute: {
        // The report uses 1-based screen coordinates: with yBase 100, column 4 of row 103 is sent
        // as 5;4. Rows outside the screen are clamped to its first or last row.
        const int64_t row = std::clamp<int64_t>(at.row - buf.yBase() + 1, 1, terminal_.rows());
        terminal_.sendResponse({"\x1b[<0;", std::to_string(at.col + 1), ";", std::to_string(row), "M"});
        return true;
    }
    case SemanticPromptClickMode::Kind::clickEventsRelative: {
        const auto origin = buf.semanticPromptRelativeOrigin(at);
        if (!origin || at.row < origin->row) return false;
        terminal_.sendResponse(
            {"\x1b[<0;", std::to_string(at.col + 1), ";", std::to_string(at.row - origin->row), "M"});
        return true;
    }
    case SemanticPromptClickMode::Kind::none: return false;
    case SemanticPromptClickMode::Kind::cursorKeys: break;
    }

    // Key presses move the program's cursor from where it is now, so the cursor too must lie
    // within the group.
    const Position cursor{buf.x(), buf.y() + buf.yBase()};
    if (std::find(geometry->rows.begin(), geometry->rows.end(), cursor.row) == geometry->rows.end()) return false;
    const auto current = semanticOffset(cursor, *geometry);
    const auto target = semanticOffset(normalizeSemanticClickTarget(at), *geometry);
    if (!current || !target) return false;
    const auto cursorMode = mode.cursorMode();
    // In `line` mode the target must be on the cursor's own logical line; soft-wrapped rows still
    // belong to the same one.
    if (cursorMode == SemanticPromptCursorClickMode::line && current->line != target->line) return false;
    if (current->offset == target->offset) return false;
    std::vector<uint8_t> bytes;
    // Vertical movement is used only between logical lines and only without special cursor keys.
    // In `multiple` mode the cursor crosses lines with left and right alone, each line break
    // costing one press.
    const bool vertical = current->line != target->line &&
                          (cursorMode == SemanticPromptCursorClickMode::conservativeVertical ||
                           cursorMode == SemanticPromptCursorClickMode::smartVertical) &&
                          !buf.semanticUsesSpecialCursorKeys;
    if (vertical) {
        appendSemanticCursorMovement(false, current->offsetInLine, bytes);
        appendSemanticVerticalMovement(target->line > current->line, std::abs(target->line - current->line), bytes);
        appendSemanticCursorMovement(true, target->offsetInLine, bytes);
    } else if (target->offset > current->offset) {
        appendSemanticCursorMovement(true, target->offset - current->offset, bytes);
    } else {
        appendSemanticCursorMovement(false, current->offset - target->offset, bytes);
    }
    if (bytes.empty()) return false;
    if (TerminalDelegate* d = terminal_.delegate()) d->send(terminal_, bytes);
    return true;
}

// --- The terminal's entry points -------------------------------------------------

SemanticPrompts& Terminal::semanticPrompts() const { return *semanticPrompts_; }
// Calling this means the cursor has already moved to the next line, so the flag is always true.
void Terminal::finishSemanticInputLineAdvance() { semanticPrompts_->finishSemanticLineAdvance(true); }

std::optional<SemanticPromptOptions> Terminal::parseSemanticPromptOptions(const std::vector<std::string>& fields) {
    return SemanticPrompts::parseSemanticPromptOptions(fields);
}
// Like the other entry points here, it only forwards to the SemanticPrompts object the terminal
// holds; the checks are made there.
void Terminal::oscSemanticPrompt(ByteSlice data) { semanticPrompts_->oscSemanticPrompt(data); }
void Terminal::markCurrentSemanticPrompt(SemanticPromptKind kind) { semanticPrompts_->markCurrentSemanticPrompt(kind); }
void Terminal::clearEchoedEnterContinuationBeforeOutput() {
    semanticPrompts_->clearEchoedEnterContinuationBeforeOutput();
}
void Terminal::semanticNoteAlternateScreenSwitch() { semanticPrompts_->semanticNoteAlternateScreenSwitch(); }
void Terminal::resetSemanticPromptState(bool clearingScreenMarks) {
    semanticPrompts_->resetSemanticPromptState(clearingScreenMarks);
}
void Terminal::resetUserInputScanner() { semanticPrompts_->resetUserInputScanner(); }
bool Terminal::interpretSemanticCSI(uint8_t final) { return semanticPrompts_->interpretSemanticCSI(final); }
// Advances the scanner's stored state, so each input byte should pass through here or
// sendUserInput() once, not both.
bool Terminal::scanUserInputForSubmission(ByteSlice bytes) {
    return semanticPrompts_->scanUserInputForSubmission(bytes);
}
void Terminal::sendUserInput(ByteSlice bytes) { semanticPrompts_->sendUserInput(bytes); }
std::optional<SemanticContent> Terminal::semanticContent(Position at) const {
    return semanticPrompts_->semanticContent(at);
}
std::vector<SemanticPromptAnchor> Terminal::semanticPromptMarks(int64_t row) {
    return semanticPrompts_->semanticPromptMarks(row);
}
std::optional<SemanticPromptKind> Terminal::semanticRowKind(int64_t row) {
    return semanticPrompts_->semanticRowKind(row);
}
std::optional<Position> Terminal::activeSemanticPromptOrigin() {
    return semanticPrompts_->activeSemanticPromptOrigin();
}
BufferLine* Terminal::bufferLine(int64_t row) const { return semanticPrompts_->bufferLine(row); }
std::optional<int64_t> Terminal::semanticRow(const BufferLine& line, uint64_t recycleGeneration) {
    return semanticPrompts_->semanticRow(line, recycleGeneration);
}
bool Terminal::mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers,
                                             const SemanticPromptPointerSnapshot& snapshot) const {
    return semanticPrompts_->mightRouteSemanticPromptClick(modifiers, snapshot);
}
bool Terminal::handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers,
                                         const SemanticPromptPointerSnapshot& snapshot) {
    return semanticPrompts_->handleSemanticPromptClick(at, modifiers, snapshot);
}
// Skips the pointer snapshot test of the overload above, so the caller must already know that this
// was a plain single click.
bool Terminal::handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers) {
    return semanticPrompts_->handleSemanticPromptClick(at, modifiers);
}

}  // namespace Tessaly
