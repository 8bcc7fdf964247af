/*
 * Builds editor errors from system codes and turns them into names, optional parts and English
 * sentences. An error holds exactly one alternative of its variant, so the accessors give nullopt
 * when it holds another kind.
 */
#include "VelmarEditor/EditorFailure.h"

#include <cstring>

namespace VelmarEditor {

std::string_view toString(EditorFailure failure) {
    switch (failure) {
        case EditorFailure::unsafePath: return "unsafePath";
        case EditorFailure::unavailable: return "unavailable";
        case EditorFailure::binary: return "binary";
        case EditorFailure::tooLarge: return "tooLarge";
        case EditorFailure::conflict: return "conflict";
        case EditorFailure::missing: return "missing";
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new case is not handled above.
    return "unavailable";
}

EditorError EditorError::system(int code, std::string what) {
    // With "open" and ENOENT the message becomes "open: " followed by the system's text; an empty
    // prefix leaves the system's text alone.
    std::string message = std::move(what);
    if (!message.empty()) message += ": ";
    message += std::strerror(code);
    return EditorError(EditorSystemError{code, std::move(message)});
}

std::optional<EditorFailure> EditorError::failure() const {
    if (const auto* f = std::get_if<EditorFailure>(&value_)) return *f;
    return std::nullopt;
}

std::optional<int> EditorError::systemCode() const {
    if (const auto* s = std::get_if<EditorSystemError>(&value_)) return s->code;
    return std::nullopt;
}

std::string EditorError::description() const {
    struct Visitor {
        std::string operator()(EditorFailure f) const {
            switch (f) {
                case EditorFailure::unsafePath: return "The path is not safe to open.";
                case EditorFailure::unavailable: return "The file is not available.";
                case EditorFailure::binary: return "The file is not text.";
                case EditorFailure::tooLarge: return "The file is too large.";
                case EditorFailure::conflict: return "The file changed on disk.";
                case EditorFailure::missing: return "The file does not exist.";
            }
            return "The file is not available.";
        }
        std::string operator()(const EditorSystemError& e) const { return e.message; }
        std::string operator()(const EditorDecodeError& e) const { return e.message; }
        std::string operator()(const EditorCancelled&) const { return "Cancelled."; }
    };
    // std::visit needs an overload for each alternative, so a new error kind does not compile
    // until the visitor covers it.
    return std::visit(Visitor{}, value_);
}

}  // namespace VelmarEditor
