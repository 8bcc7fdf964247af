// OSC 133 semantic prompts: the prompt, input and output zones the shell
// announces, prompt groups, submissions typed by the user, and clicks that
// move the shell's cursor inside its input.
#include <algorithm>
#include <string>
#include <vector>

#include "Tessaly/Terminal.h"
#include "Tessaly/unicode/UnicodeUtil.h"

namespace Tessaly {
namespace {


std::vector<std::string> splitKeepingEmpty(std::string_view s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            // The text after the last separator is added even if empty, so there is at least one
            // part and callers may read the first without a check. "a;;b" gives "a", "" and "b".
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, at - start));
        start = at + 1;
    }
}

void appendBytes(std::vector<uint8_t>& out, std::string_view s, int64_t count) {
    for (int64_t i = 0; i < count; ++i) out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

// Returns nothing if a known key has an unknown value, which makes the caller ignore the whole
// sequence. Unknown keys are skipped, and a repeated key takes its last value.
std::optional<Terminal::SemanticPromptOptions>
Terminal::parseSemanticPromptOptions(const std::vector<std::string>& fields) {
    SemanticPromptOptions o;
    for (const std::string& field : fields) {
        const size_t eq = field.find('=');
        // Fields without an equals sign are passed over, such as the 0 in "D;0".
        if (eq == std::string::npos) continue;
        const std::string key = field.substr(0, eq);
        const std::string value = field.substr(eq + 1);
        if (key == "k") {
            if (value == "i") o.kind = SemanticPromptKind::initial;
            else if (value == "r") o.kind = SemanticPromptKind::right;
            else if (value == "c") o.kind = SemanticPromptKind::continuation;
            else if (value == "s") o.kind = SemanticPromptKind::secondary;
            else return std::nullopt;
        } else if (key == "cl") {
            if (value == "line") o.cl = SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::line);
            else if (value == "m") o.cl = SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::multiple);
            else if (value == "v")
                o.cl = SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::conservativeVertical);
            else if (value == "w")
                o.cl = SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::smartVertical);
            else return std::nullopt;
        } else if (key == "click_events") {
            // Zero withdraws an earlier click_events field, so that the cl option can apply again.
            if (value == "0") o.clickEvents.reset();
            else if (value == "1") o.clickEvents = SemanticPromptClickMode::clickEventsAbsolute();
            else if (value == "2") o.clickEvents = SemanticPromptClickMode::clickEventsRelative();
            else return std::nullopt;
        } else if (key == "special_key") {
            if (value == "0") o.specialKey = false;
            else if (value == "1") o.specialKey = true;
            else return std::nullopt;
        }
    }
    return o;
}

void Terminal::startFreshSemanticLine() {
    Buffer& buf = *buffer_;
    const int64_t left = modes.marginMode ? buf.marginLeft() : 0;
    // At the left edge already, no line is added; otherwise the prompt would be preceded by an
    // empty row.
    if (buf.x() != left) {
        cmdCarriageReturn();
        cmdLineFeedBasic();
    }
}

void Terminal::markCurrentSemanticPrompt(SemanticPromptKind kind) {
    // A continuation prompt changes the current zone but leaves no mark on the row.
    if (kind == SemanticPromptKind::continuation) return;
    Buffer& buf = *buffer_;
    buf.setSemanticMark(kind, buf.y() + buf.yBase(), buf.x());
    updateRange(buf.y());
}

void Terminal::oscSemanticPrompt(ByteSlice data) {
    // Prompt tracking stops on the alternate screen, so everything below works on the normal
    // buffer.
    if (isCurrentBufferAlternate()) return;
    if (data.empty() || !UnicodeUtil::isValidUtf8(data)) return;
    const auto fields = splitKeepingEmpty(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), ';');
    // The command must be a single character, so a first field of "AB" is ignored.
    if (fields[0].size() != 1) return;
    const auto options = parseSemanticPromptOptions({fields.begin() + 1, fields.end()});
    // Options are checked before any state is touched, so a rejected sequence leaves the buffer as
    // it was.
    if (!options) return;
    // click_events wins over cl if both are given; with neither, clicks are turned off.
    const SemanticPromptClickMode clickMode =
        options->clickEvents ? *options->clickEvents : options->cl ? *options->cl : SemanticPromptClickMode::none();
    Buffer& buf = *buffer_;
    const char command = fields[0][0];
    const SemanticPromptKind kind = options->kind;
    // Replaces both settings even if the sequence named neither, so options of an earlier prompt
    // do not linger.
    auto applyClickOptions = [&] {
        buf.semanticClickMode = clickMode;
        buf.semanticUsesSpecialCursorKeys = options->specialKey;
    };
    switch (command) {
    case 'A':
    case 'N': {
        // A right prompt shares its row with the main one, so it only sets a mark: no fresh line,
        // no change of zone.
        if (kind == SemanticPromptKind::right) return markCurrentSemanticPrompt(kind);
        startFreshSemanticLine();
        // Stays in the current group and sets no mark or click options.
        if (kind == SemanticPromptKind::continuation) {
            buf.semanticContent = SemanticContent::prompt(kind);
            buf.semanticInput = SemanticInputState::prompt;
            return;
        }
        const int64_t row = buf.y() + buf.yBase();
        bool newGroup;
        // N always opens a group. A secondary prompt opens one only if no prompt start is known,
        // and the other kinds do so unless the buffer says this row can be reused.
        if (command == 'N') newGroup = true;
        else if (kind == SemanticPromptKind::secondary) newGroup = !buf.semanticPromptStartRow().has_value();
        else newGroup = !buf.canReuseSemanticGroup(row);
        if (newGroup) {
            buf.beginSemanticPromptGroup(row);
            if (row >= 0 && row < buf.lines().count()) {
                BufferLine& line = *buf.lines()[row];
                // The first row of a new group must not keep a link that marks it as the
                // continuation of an older one.
                if (line.semanticHardContinuationGroup()) {
                    line.setSemanticHardContinuationGroup(std::nullopt);
                    markLineChanged(line);
                }
            }
            applyClickOptions();
        } else if (kind == SemanticPromptKind::initial) {
            // When the group is reused, only an initial prompt renews the click options; a
            // secondary one leaves them in force.
            applyClickOptions();
        }
        markCurrentSemanticPrompt(kind);
        buf.semanticContent = SemanticContent::prompt(kind);
        buf.semanticInput = SemanticInputState::prompt;
        return;
    }
    case 'P':
        // Unlike A, P marks the prompt where the cursor stands: it starts no fresh line and leaves
        // the input state alone.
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
        // Arming is what allows clicks to be routed and a typed Enter to count as a submission.
        buf.semanticInput = SemanticInputState::armed;
        return;
    case 'C':
    case 'D':
        buf.semanticContent = SemanticContent::output();
        buf.semanticInput = SemanticInputState::submitted;
        // The cursor may stand on a row that was linked to the input when Enter was echoed; the
        // link has to go before output fills that row.
        clearEchoedEnterContinuationBeforeOutput();
        return;
    case 'L': return startFreshSemanticLine();
    default: return;
    }
}

void Terminal::finishSemanticLineAdvance(bool movedToNextLine) {
    if (!movedToNextLine) return;
    Buffer& buf = *buffer_;
    const int64_t row = buf.y() + buf.yBase();
    if (row < 0 || row >= buf.lines().count()) return;
    // Only a line break inside a prompt or its input continues the group; output rows stay
    // unlinked.
    if (buf.semanticInput != SemanticInputState::prompt && buf.semanticInput != SemanticInputState::armed) return;
    BufferLine& line = *buf.lines()[row];
    const uint64_t group = buf.activeSemanticGroupID;
    const auto current = line.semanticHardContinuationGroup();
    if (current == group) return;
    // A link to another group means the row is being reused. Its old zone codes are cleared, or
    // leftover cells with code 5 would be counted as input of the active group.
    if (current) {
        for (int64_t i = 0; i < line.count(); ++i) {
            const uint8_t code = line[i].semanticContentCode;
            if (code >= 1 && code <= 5) line.modifyCell(i, [](CharData& c) { c.semanticContentCode = 0; });
        }
    }
    line.setSemanticHardContinuationGroup(group);
    markLineChanged(line);
}

// Undoes the link that finishSemanticLineAdvance set, on the cursor's row only, so earlier rows of
// a multi-line input remain in the group.
void Terminal::clearEchoedEnterContinuationBeforeOutput() {
    Buffer& buf = *buffer_;
    const int64_t row = buf.y() + buf.yBase();
    if (row < 0 || row >= buf.lines().count()) return;
    BufferLine& line = *buf.lines()[row];
    if (!line.semanticHardContinuationGroup()) return;
    line.setSemanticHardContinuationGroup(std::nullopt);
    markLineChanged(line);
}

void Terminal::semanticNoteAlternateScreenSwitch() {
    for (Buffer* buf : {normalBuffer_.get(), altBuffer_.get()}) {
        // Both buffers leave the armed state, so a click after the switch cannot act on an input
        // line from before it.
        buf->semanticInput = SemanticInputState::submitted;
        const auto kind = buf->semanticContent.kind();
        // A buffer that was never marked stays at none; an open prompt or input zone becomes
        // output so later text is not tagged as typed.
        if (kind != SemanticContent::Kind::none && kind != SemanticContent::Kind::output)
            buf->semanticContent = SemanticContent::output();
    }
}

void Terminal::resetSemanticPromptState(bool clearingScreenMarks) {
    for (Buffer* buf : {normalBuffer_.get(), altBuffer_.get()}) {
        buf->semanticContent = SemanticContent::none();
        buf->semanticInput = SemanticInputState::idle;
        buf->semanticClickMode = SemanticPromptClickMode::none();
        buf->semanticUsesSpecialCursorKeys = false;
        buf->semanticPromptStartLine.reset();
        // Without this flag only the running state is reset, and marks already on the rows stay.
        if (!clearingScreenMarks) continue;
        // Covers only the rows from yBase on, so marks in the scrollback survive. The minimum
        // guards against a buffer with fewer lines than the screen.
        const int64_t end = std::min(buf->yBase() + rows_, buf->lines().count());
        for (int64_t row = buf->yBase(); row < end; ++row) {
            BufferLine& line = *buf->lines()[row];
            line.setSemanticMarks({});
            markLineChanged(line);
            if (line.semanticHardContinuationGroup()) {
                line.setSemanticHardContinuationGroup(std::nullopt);
                markLineChanged(line);
            }
        }
    }
    resetUserInputScanner();
}

// --- Submissions in the user's keystrokes ----------------------------------------

void Terminal::resetUserInputScanner() {
    semanticScanState = SemanticScanState::ground;
    semanticScanParams.clear();
}

// Judges a complete CSI sequence by its final byte and the collected parameters. It returns true
// only for an Enter key sent in the u form; for the ~ form it just switches the paste flag and
// returns false.
bool Terminal::interpretSemanticCSI(uint8_t final) {
    const std::string text(semanticScanParams.begin(), semanticScanParams.end());
    if (final == 'u') {
        const auto fields = splitKeepingEmpty(text, ';');
        // The key code is the part before any colon. "13" and "13;5" count as Enter, while
        // "13;1:3" does not, since event type 3 is the key's release and would count the same
        // press twice.
        const std::string key = fields[0].substr(0, fields[0].find(':'));
        if (key != "13") return false;
        if (fields.size() < 2) return true;
        const auto parts = splitKeepingEmpty(fields[1], ':');
        return !(parts.size() >= 2 && parts[1] == "3");
    }
    if (final == '~') {
        // These two codes bracket pasted text, in which line breaks are content and not
        // submissions.
        if (text == "200") semanticScanInPaste = true;
        else if (text == "201") semanticScanInPaste = false;
        return false;
    }
    return false;
}

// Runs the bytes through a small state machine whose state lives in the terminal, so a sequence
// split over two calls is still recognised. It reads to the end even after finding a submission,
// to keep that state in step.
bool Terminal::scanUserInputForSubmission(ByteSlice bytes) {
    bool submitted = false;
    for (uint8_t b : bytes) {
        // A carriage return or line feed also abandons any sequence in progress.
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
                // Drops parameters of the previous sequence, which would otherwise be read as part
                // of this one.
                semanticScanParams.clear();
            } else if (b == 'O') semanticScanState = SemanticScanState::ss3;
            else if (b != 0x1B) semanticScanState = SemanticScanState::ground;
            break;
        case SemanticScanState::csi:
            if (b >= 0x20 && b <= 0x3F) {
                // Bytes past 32 are dropped but the sequence is still followed to its final byte,
                // so its tail is not mistaken for typed text.
                if (semanticScanParams.size() < 32) semanticScanParams.push_back(b);
            } else if (b >= 0x40 && b <= 0x7E) {
                if (interpretSemanticCSI(b)) submitted = true;
                semanticScanState = SemanticScanState::ground;
            } else {
                // An ESC inside a sequence starts a new one; any other stray byte ends it.
                semanticScanState = b == 0x1B ? SemanticScanState::escape : SemanticScanState::ground;
            }
            break;
        case SemanticScanState::ss3:
            // ESC O M is the keypad's Enter in application mode.
            if (b == 'M') submitted = true;
            semanticScanState = SemanticScanState::ground;
            break;
        }
    }
    return submitted;
}

// Passes the bytes on unchanged. The scan stands first in the condition so that it runs even while
// no input is armed; swapping the operands would let the scanner lose its place. The state is
// updated before send, so code run by the delegate already sees the submission.
void Terminal::sendUserInput(ByteSlice bytes) {
    if (scanUserInputForSubmission(bytes) && buffer_->semanticInput == SemanticInputState::armed)
        buffer_->semanticInput = SemanticInputState::submitted;
    if (tdel_) tdel_->send(*this, bytes);
}

// --- Queries ----------------------------------------------------------------------

std::optional<SemanticContent> Terminal::semanticContent(Position at) const {
    // The row counts from the start of the line buffer, scrollback included, not from the top of
    // the screen.
    if (at.col < 0 || at.col >= cols_ || at.row < 0 || at.row >= buffer_->lines().count()) return std::nullopt;
    const BufferLine& line = *buffer_->lines()[at.row];
    // A line may hold fewer cells than the screen is wide.
    if (at.col >= line.count()) return std::nullopt;
    return line[at.col].semanticContent();
}

std::vector<SemanticPromptAnchor> Terminal::semanticPromptMarks(int64_t row) { return buffer_->semanticPromptMarks(row); }
std::optional<SemanticPromptKind> Terminal::semanticRowKind(int64_t row) { return buffer_->semanticRowKind(row); }
std::optional<Position> Terminal::activeSemanticPromptOrigin() { return buffer_->activeSemanticPromptOrigin(); }

std::optional<int64_t> Terminal::semanticRow(const BufferLine& line, uint64_t recycleGeneration) {
    // The line is looked up by address, so a line object whose generation has changed since the
    // caller noted it must be refused first: the address would match but the content would not.
    if (line.recycleGeneration() != recycleGeneration) return std::nullopt;
    const BufferLine* wanted = &line;
    return buffer_->findRow(buffer_->semanticPromptStartRowCache,
                            [wanted](const BufferLine& l) { return &l == wanted; });
}

// The pointer is borrowed from the buffer, and is null for a row out of range.
BufferLine* Terminal::bufferLine(int64_t row) const {
    if (row < 0 || row >= buffer_->lines().count()) return nullptr;
    return buffer_->lines()[row].get();
}

// --- Prompt clicks -----------------------------------------------------------------

bool Terminal::clickModifiersMatch(SemanticPromptClickModifiers modifiers) const {
    switch (semanticPromptClickBehavior.kind) {
    case SemanticPromptClickBehavior::Kind::disabled: return false;
    // Enabled means a click with no modifier held. With a required modifier the match is exact, so
    // an additional one makes it fail.
    case SemanticPromptClickBehavior::Kind::enabled: return modifiers.rawValue == 0;
    case SemanticPromptClickBehavior::Kind::requireModifier:
        return modifiers.rawValue == semanticPromptClickBehavior.modifiers.rawValue;
    }
    return false;
}

// Accepts only a single click without a drag or an active selection, so selecting text does not
// move the shell's cursor.
static bool snapshotQualifies(const SemanticPromptPointerSnapshot& s) {
    return s.pressWasSemanticEligible && s.clickCount == 1 && !s.selectionWasActive && !s.didDrag;
}

bool Terminal::mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers,
                                             const SemanticPromptPointerSnapshot& snapshot) const {
    // A cheap forecast that has no position to test. It can be true for a click that
    // handleSemanticPromptClick then declines, for example one on a row outside the prompt group.
    return snapshotQualifies(snapshot) && clickModifiersMatch(modifiers) && !isCurrentBufferAlternate() &&
           normalBuffer_->semanticInput == SemanticInputState::armed &&
           normalBuffer_->semanticClickMode.kind() != SemanticPromptClickMode::Kind::none;
}

bool Terminal::handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers,
                                         const SemanticPromptPointerSnapshot& snapshot) {
    if (!snapshotQualifies(snapshot)) return false;
    return handleSemanticPromptClick(at, modifiers);
}

int64_t Terminal::semanticInputCellCount(int64_t row, int64_t before) const {
    const BufferLine& line = *buffer_->lines()[row];
    const int64_t n = std::min({line.count(), cols_, before});
    int64_t count = 0;
    // Counts input cells left of the given column. The zero-width second half of a wide character
    // is left out, because the shell steps over the character with one key: widths 1, 2, 0, 1
    // count as 3.
    for (int64_t i = 0; i < n; ++i)
        if (line[i].semanticContentCode == 5 && line[i].width != 0) ++count;
    return count;
}

std::optional<Terminal::SemanticGroupGeometry> Terminal::semanticGroupGeometry() {
    Buffer& buf = *buffer_;
    const auto start = buf.semanticPromptStartRow();
    if (!start) return std::nullopt;
    SemanticGroupGeometry g;
    // The offset counts cursor steps from the start of the input, while lineStart is the offset at
    // which the current logical line begins.
    int64_t row = *start, offset = 0, lineIndex = 0, lineStart = 0;
    while (true) {
        g.rows.push_back(row);
        g.rowOffsets.push_back(offset);
        g.lineIndexes.push_back(lineIndex);
        g.lineStartOffsets.push_back(lineStart);
        const int64_t count = semanticInputCellCount(row, cols_);
        if (count > 0) g.hasInput = true;
        const int64_t after = offset + count;
        const int64_t next = row + 1;
        g.totalCells = after;
        if (next >= buf.lines().count()) break;
        if (buf.lines()[next]->isWrapped()) {
            // A soft-wrapped row continues the same logical line, so no step is added.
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

std::optional<Terminal::SemanticOffset> Terminal::semanticOffset(Position p, const SemanticGroupGeometry& g) const {
    for (size_t i = 0; i < g.rows.size(); ++i) {
        if (g.rows[i] != p.row) continue;
        // Only input cells count, so a click on the prompt lands at the start of that row's input
        // and a click past the text at its end. With a two-cell prompt followed by ls, column 20
        // gives offset 2.
        const int64_t offset = g.rowOffsets[i] + semanticInputCellCount(p.row, p.col);
        return SemanticOffset{offset, g.lineIndexes[i], offset - g.lineStartOffsets[i]};
    }
    return std::nullopt;
}

Position Terminal::normalizeSemanticClickTarget(Position p) const {
    const BufferLine& line = *buffer_->lines()[p.row];
    // Moves from the second half of a wide character back to its first cell. Otherwise the cells
    // before the click would include that character and the cursor would land after it.
    while (p.col > 0 && p.col < line.count() && line[p.col].width == 0 && line[p.col].semanticContentCode == 5)
        --p.col;
    return p;
}

void Terminal::appendSemanticCursorMovement(bool right, int64_t count, std::vector<uint8_t>& out) const {
    if (count <= 0) return;
    // The special key form takes precedence over application cursor mode.
    if (buffer_->semanticUsesSpecialCursorKeys) return appendBytes(out, right ? "\x1b[1u" : "\x1b[1;1u", count);
    if (terminalModes.applicationCursor) return appendBytes(out, right ? "\x1bOC" : "\x1bOD", count);
    appendBytes(out, right ? "\x1b[C" : "\x1b[D", count);
}

// There is no special key form for vertical steps, which is why the caller avoids this path when
// special keys are in use.
void Terminal::appendSemanticVerticalMovement(bool down, int64_t count, std::vector<uint8_t>& out) const {
    if (count <= 0) return;
    if (terminalModes.applicationCursor) return appendBytes(out, down ? "\x1bOB" : "\x1bOA", count);
    appendBytes(out, down ? "\x1b[B" : "\x1b[A", count);
}

// True means the click was consumed; each refusal returns false before anything is sent, so the
// caller can treat the click in another way.
bool Terminal::handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers) {
    if (!clickModifiersMatch(modifiers) || isCurrentBufferAlternate()) return false;
    Buffer& buf = *buffer_;
    if (buf.semanticInput != SemanticInputState::armed) return false;
    if (at.col < 0 || at.col >= cols_ || at.row < 0 || at.row >= buf.lines().count()) return false;
    const auto geometry = semanticGroupGeometry();
    if (!geometry) return false;
    if (std::find(geometry->rows.begin(), geometry->rows.end(), at.row) == geometry->rows.end()) return false;
    if (!geometry->hasInput) return false;

    const SemanticPromptClickMode mode = buf.semanticClickMode;
    switch (mode.kind()) {
    case SemanticPromptClickMode::Kind::clickEventsAbsolute: {
        // Rows are reported relative to the screen and 1-based: row 105 with yBase 100 becomes 6.
        // Rows in the scrollback are clamped to 1.
        const int64_t row = std::clamp<int64_t>(at.row - buf.yBase() + 1, 1, rows_);
        sendResponse({"\x1b[<0;", std::to_string(at.col + 1), ";", std::to_string(row), "M"});
        return true;
    }
    case SemanticPromptClickMode::Kind::clickEventsRelative: {
        const auto origin = buf.semanticPromptRelativeOrigin(at);
        // A row above the origin would give a negative number, so the click is declined.
        if (!origin || at.row < origin->row) return false;
        sendResponse({"\x1b[<0;", std::to_string(at.col + 1), ";", std::to_string(at.row - origin->row), "M"});
        return true;
    }
    case SemanticPromptClickMode::Kind::none: return false;
    case SemanticPromptClickMode::Kind::cursorKeys: break;
    }

    const Position cursor{buf.x(), buf.y() + buf.yBase()};
    // Steps are counted from the cursor, so it has to lie within the group just like the click.
    if (std::find(geometry->rows.begin(), geometry->rows.end(), cursor.row) == geometry->rows.end()) return false;
    const auto current = semanticOffset(cursor, *geometry);
    const auto target = semanticOffset(normalizeSemanticClickTarget(at), *geometry);
    if (!current || !target) return false;
    const auto cursorMode = mode.cursorMode();
    // In line mode the click must stay on the cursor's logical line; wrapped rows belong to the
    // same line.
    if (cursorMode == SemanticPromptCursorClickMode::line && current->line != target->line) return false;
    // The cursor is already there, so no keys are needed and the click is not consumed.
    if (current->offset == target->offset) return false;
    std::vector<uint8_t> bytes;
    const bool vertical = current->line != target->line &&
                          (cursorMode == SemanticPromptCursorClickMode::conservativeVertical ||
                           cursorMode == SemanticPromptCursorClickMode::smartVertical) &&
                          !buf.semanticUsesSpecialCursorKeys;
    if (vertical) {
        appendSemanticCursorMovement(false, current->offsetInLine, bytes);
        appendSemanticVerticalMovement(target->line > current->line, std::abs(target->line - current->line), bytes);
        appendSemanticCursorMovement(true, target->offsetInLine, bytes);
    } else if (target->offset > current->offset) {
        // Other modes cross line breaks with horizontal keys alone, each break being one step:
        // from offset 4 to 11 takes seven rights.
        appendSemanticCursorMovement(true, target->offset - current->offset, bytes);
    } else {
        appendSemanticCursorMovement(false, current->offset - target->offset, bytes);
    }
    if (bytes.empty()) return false;
    // Goes straight to the delegate and not through sendUserInput, so these generated keys do not
    // pass through the submission scanner.
    if (tdel_) tdel_->send(*this, bytes);
    return true;
}

}  // namespace Tessaly
