#pragma once
// Standard input as a bounded stream of lines, and one line at a time to
// standard output. The line feed is the only delimiter; every other byte,
// carriage return and zero included, belongs to the line. While 32 lines
// wait for the consumer, standard input is not read.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace VelmarMCP {

enum class MCPFrameError {
    // Standard input failed.
    read,
};

// The end of the stream, normal or with an error.
struct MCPLineEnd {
    std::optional<MCPFrameError> error;
};

class MCPLineStream {
public:
    // Lines read and not yet taken; a complete line beyond waits in the pipe.
    static constexpr std::size_t queueLimit = 32;
    static constexpr std::size_t readSize = 4096;

    // Starts reading `fd` at once on a thread of its own, which runs until
    // the input ends or fails; the consumer cannot stop it.
    explicit MCPLineStream(int fd);
    ~MCPLineStream();
    MCPLineStream(const MCPLineStream&) = delete;
    MCPLineStream& operator=(const MCPLineStream&) = delete;

    // Blocks for the next line. Lines already waiting come before the end.
    std::variant<std::string, MCPLineEnd> next();

    // For tests: blocks until `count` lines wait for the consumer.
    void waitUntilWaiting(std::size_t count);

    struct State;

private:
    std::shared_ptr<State> state_;
};

struct MCPLineTransport {
    // Owns standard input; a process makes it once.
    static std::unique_ptr<MCPLineStream> input(int fd = 0);

    // Writes the bytes and one line feed in one piece, unbuffered; the error
    // is the system's errno.
    static std::expected<void, int> output(std::string_view data, int fd = 1);
};

}  // namespace VelmarMCP
