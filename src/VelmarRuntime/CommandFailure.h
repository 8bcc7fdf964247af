#pragma once
// The error value of runtime operations: one message for the user. Failures
// the system reports (a file that cannot be read, a program that cannot be
// started) travel in the same value, marked by their origin, with the message
// the system gave.
#include <string>
#include <utility>

namespace VelmarRuntime {

struct CommandFailure {
    enum class Origin {
        runtime,    // the runtime's own failure: the message is the whole story
        system,     // passed on from the system; `code` holds its errno (0 when none)
        cancelled,  // the caller cancelled before anything started
    };

    std::string message;
    Origin origin = Origin::runtime;
    int code = 0;

    CommandFailure() = default;
    explicit CommandFailure(std::string text) : message(std::move(text)) {}

    static CommandFailure system(int code, std::string text) {
        CommandFailure failure(std::move(text));
        failure.origin = Origin::system;
        failure.code = code;
        return failure;
    }
    static CommandFailure cancellation() {
        CommandFailure failure("The operation was cancelled.");
        failure.origin = Origin::cancelled;
        return failure;
    }

    const std::string& errorDescription() const { return message; }

    bool operator==(const CommandFailure&) const = default;
};

}  // namespace VelmarRuntime
