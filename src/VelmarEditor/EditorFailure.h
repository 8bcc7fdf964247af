#pragma once
// The editor backend's one failure type: one of its own cases, a system
// error passed through, the JSON reader's error, or a cancelled walk.
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace VelmarEditor {

enum class EditorFailure { unsafePath, unavailable, binary, tooLarge, conflict, missing };

std::string_view toString(EditorFailure failure);

struct EditorSystemError {
    int code = 0;
    std::string message;
    bool operator==(const EditorSystemError&) const = default;
};

struct EditorDecodeError {
    std::string message;
    bool operator==(const EditorDecodeError&) const = default;
};

struct EditorCancelled {
    bool operator==(const EditorCancelled&) const = default;
};

class EditorError {
public:
    using Value = std::variant<EditorFailure, EditorSystemError, EditorDecodeError, EditorCancelled>;
    EditorError(EditorFailure failure) : value_(failure) {}  // NOLINT: a case reads as the error
    EditorError(EditorSystemError error) : value_(std::move(error)) {}  // NOLINT
    EditorError(EditorDecodeError error) : value_(std::move(error)) {}  // NOLINT
    EditorError(EditorCancelled cancelled) : value_(cancelled) {}  // NOLINT
    static EditorError system(int code, std::string what);

    const Value& value() const { return value_; }
    std::optional<EditorFailure> failure() const;
    bool cancelled() const { return std::holds_alternative<EditorCancelled>(value_); }
    bool decoding() const { return std::holds_alternative<EditorDecodeError>(value_); }
    std::optional<int> systemCode() const;
    // English, for logs and the text-hook error line.
    std::string description() const;
    bool operator==(const EditorError&) const = default;

private:
    Value value_;
};

template <typename T>
using EditorResult = std::expected<T, EditorError>;

}  // namespace VelmarEditor
