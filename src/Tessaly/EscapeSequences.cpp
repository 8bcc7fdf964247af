/*
 * Keeps the process-wide byte sequences that bracket pasted text, ESC [ 200 ~ and ESC [ 201 ~
 * until a setter replaces them. One mutex guards both, and getters return copies made under it.
 */
#include "Tessaly/EscapeSequences.h"

#include <mutex>

namespace Tessaly {
namespace {

std::mutex& pasteMutex() {
    static std::mutex m;
    return m;
}

EscapeSequences::Bytes& pasteStart() {
    static EscapeSequences::Bytes bytes{0x1B, '[', '2', '0', '0', '~'};
    return bytes;
}

EscapeSequences::Bytes& pasteEnd() {
    static EscapeSequences::Bytes bytes{0x1B, '[', '2', '0', '1', '~'};
    return bytes;
}

}  // namespace

EscapeSequences::Bytes EscapeSequences::bracketedPasteStart() {
    std::lock_guard lock(pasteMutex());
    return pasteStart();
}

EscapeSequences::Bytes EscapeSequences::bracketedPasteEnd() {
    std::lock_guard lock(pasteMutex());
    return pasteEnd();
}

// Start and end are replaced separately, so a reader between two setter calls sees a mixed pair.
void EscapeSequences::setBracketedPasteStart(Bytes bytes) {
    std::lock_guard lock(pasteMutex());
    pasteStart() = std::move(bytes);
}

void EscapeSequences::setBracketedPasteEnd(Bytes bytes) {
    std::lock_guard lock(pasteMutex());
    pasteEnd() = std::move(bytes);
}

}  // namespace Tessaly
