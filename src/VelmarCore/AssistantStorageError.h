#pragma once
// Failures of the persona assistant's file and voice exchange.
#include <string>

namespace VelmarCore {

// Compared by case only; callers turn it into their own message.
enum class AssistantStorageError { unavailable, invalidFile, invalidCommand };

// What an assistant file operation reports: one of the storage cases, or an
// error of the file system (errno) or of JSON decoding met on the way and
// passed on as it was.
struct AssistantFileError {
    enum class Kind { storage, system, decoding };
    Kind kind = Kind::storage;
    AssistantStorageError storage = AssistantStorageError::unavailable;
    int code = 0;
    std::string message;

    AssistantFileError() = default;
    AssistantFileError(AssistantStorageError e) : kind(Kind::storage), storage(e) {}  // NOLINT: implicit by design
    static AssistantFileError system(int code, std::string message) {
        AssistantFileError e;
        e.kind = Kind::system;
        e.code = code;
        e.message = std::move(message);
        return e;
    }
    static AssistantFileError decoding(std::string message) {
        AssistantFileError e;
        e.kind = Kind::decoding;
        e.message = std::move(message);
        return e;
    }

    bool operator==(AssistantStorageError e) const { return kind == Kind::storage && storage == e; }
};

}  // namespace VelmarCore
