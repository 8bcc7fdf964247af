#pragma once
// Links under a position (OSC 8 hyperlinks and URLs or paths written in the
// text) and the text around a position for text hooks. Owned by a terminal
// and reading it and its buffers; keeps no state of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tessaly/screen/Position.h"

namespace Tessaly {

class Buffer;
class BufferLine;
class Terminal;
struct LinkMatch;
struct TerminalTextHookHit;

class TerminalLinks {
public:
    struct LinkLookupLocation {
        enum class Kind { buffer, screen };
        Kind kind = Kind::buffer;
        Position position;
        static LinkLookupLocation buffer(Position p) { return {Kind::buffer, p}; }
        static LinkLookupLocation screen(Position p) { return {Kind::screen, p}; }
    };
    enum class LinkLookupMode { explicitOnly, explicitAndImplicit };
    struct ImplicitCellRef {
        int64_t row = 0, col = 0, width = 1;
        int64_t utf16Location = 0, utf16Length = 0;
    };
    // The rows of one logical line joined into one text, with the cell each
    // character came from.
    struct ImplicitLineMap {
        std::u16string text;
        std::vector<ImplicitCellRef> cells;
        int64_t targetRow = 0, targetColumn = 0;
    };
    struct LinkRowEdgeInfo {
        int64_t firstColumn = 0;
        std::u32string firstCharacter;
        int64_t lastColumn = 0;
        std::u32string lastCharacter;
    };

    explicit TerminalLinks(const Terminal& terminal) : terminal_(terminal) {}
    TerminalLinks(const TerminalLinks&) = delete;
    TerminalLinks& operator=(const TerminalLinks&) = delete;

    // On the active buffer.
    std::optional<std::string> link(const LinkLookupLocation& location, LinkLookupMode mode) const;
    std::optional<TerminalTextHookHit> textHookHit(Position at) const;

    std::optional<Position> resolveLinkLocation(const LinkLookupLocation& location, Buffer& buffer) const;
    std::optional<LinkMatch> explicitLinkMatch(Position at, Buffer& buffer) const;
    std::optional<LinkMatch> implicitLinkMatch(Position at, Buffer& buffer) const;
    std::optional<uint16_t> payloadCode(Position at, Buffer& buffer) const;
    std::optional<ImplicitLineMap> buildImplicitLineMap(Position at, Buffer& buffer, bool forTextHook) const;
    bool isImplicitContinuationRow(int64_t row, int64_t startRow, Buffer& buffer) const;
    std::optional<std::pair<int64_t, int64_t>> heuristicImplicitGroup(int64_t row, Buffer& buffer) const;
    bool canJoinImplicitRows(int64_t upper, int64_t lower, Buffer& buffer) const;
    std::optional<LinkRowEdgeInfo> linkRowEdgeInfo(int64_t row, Buffer& buffer) const;
    bool seamContainsImplicitLink(int64_t upper, int64_t lower, int64_t upperLastCol, int64_t lowerFirstCol,
                                  Buffer& buffer) const;
    std::u16string implicitLineSegmentText(const BufferLine& line, int64_t startCol, int64_t endCol) const;

private:
    int64_t usableWidth(const BufferLine& line) const;
    bool isRightHalf(const BufferLine& line, int64_t col) const;
    std::u32string cellCharacter(const BufferLine& line, int64_t col) const;
    bool rowsPassJoinTests(int64_t upper, int64_t lower, Buffer& buffer) const;

    const Terminal& terminal_;
};

}  // namespace Tessaly
