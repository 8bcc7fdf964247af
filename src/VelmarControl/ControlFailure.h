/*
 * Holds exactly one of two error types, so that a store can return its own refusals and file
 * errors through one result type. Callers ask with is or hasCode, which answer false when the
 * other type is held.
 */
#pragma once
// What the control stores fail with: a ControlError of their own rules, or a
// ControlFileError passed on unchanged from the control files.
#include <string>
#include <string_view>
#include <variant>

#include "VelmarControl/ControlError.h"
#include "VelmarControl/ControlFileError.h"

namespace VelmarControl {

class ControlFailure {
public:
    // These two constructors are implicit so that either error can be returned through
    // std::unexpected without naming ControlFailure.
    ControlFailure(ControlError error) : value_(std::move(error)) {}
    ControlFailure(ControlFileError error) : value_(std::move(error)) {}
    ControlFailure(std::string code, std::string message) : value_(ControlError(std::move(code), std::move(message))) {}

    const ControlError* controlError() const { return std::get_if<ControlError>(&value_); }
    const ControlFileError* fileError() const { return std::get_if<ControlFileError>(&value_); }
    bool is(ControlFileErrorKind kind) const {
        auto* f = fileError();
        return f != nullptr && f->kind == kind;
    }
    bool hasCode(std::string_view code) const {
        auto* c = controlError();
        return c != nullptr && c->code == code;
    }
    std::string description() const {
        if (auto* c = controlError()) return c->code + ": " + c->message;
        return fileError()->description();
    }
    // File errors compare by kind alone, so two failures that differ only in the file error's
    // detail are equal.
    bool operator==(const ControlFailure&) const = default;

private:
    std::variant<ControlError, ControlFileError> value_;
};

}  // namespace VelmarControl
