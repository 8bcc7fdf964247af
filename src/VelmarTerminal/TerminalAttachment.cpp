/*
 * Turns an attachment failure into the key of the text shown for it.
 */
#include "VelmarTerminal/TerminalAttachment.h"

namespace VelmarTerminal {

std::string_view localizationKey(TerminalAttachmentFailure failure) {
    switch (failure) {
    case TerminalAttachmentFailure::unavailable: return "terminal.input.unavailable";
    case TerminalAttachmentFailure::invalidFile: return "terminal.input.invalid_file";
    case TerminalAttachmentFailure::tooManyFiles: return "terminal.input.too_many";
    case TerminalAttachmentFailure::imageTooLarge: return "terminal.input.image_too_large";
    case TerminalAttachmentFailure::invalidImage: return "terminal.input.invalid_image";
    case TerminalAttachmentFailure::storageFull: return "terminal.input.storage_full";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    // Without a default case, compilers can warn when a new enumerator is not handled above.
    return "terminal.input.failed";
}

}  // namespace VelmarTerminal
