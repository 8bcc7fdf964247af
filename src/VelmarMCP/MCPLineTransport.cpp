#include "VelmarMCP/MCPLineTransport.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "VelmarMCP/MCPJSON.h"

namespace VelmarMCP {

struct MCPLineStream::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool ended = false;
    std::optional<MCPFrameError> error;
    bool abandoned = false;

    // Waits while 32 lines wait: the reader stops reading, and the pipe
    // holds the writer back, so a burst is neither lost nor stored whole.
    void deliver(std::string line) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return abandoned || lines.size() < queueLimit; });
        if (abandoned) return;
        lines.push_back(std::move(line));
        changed.notify_all();
    }

    void end(std::optional<MCPFrameError> failure) {
        std::lock_guard lock(mutex);
        ended = true;
        error = failure;
        changed.notify_all();
    }
};

namespace {

void readLoop(int fd, const std::shared_ptr<MCPLineStream::State>& state) {
    std::string accumulator;
    bool overlong = false;
    char buffer[MCPLineStream::readSize];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            state->end(MCPFrameError::read);
            return;
        }
        if (n == 0) {
            if (!accumulator.empty()) state->deliver(std::move(accumulator));
            else if (overlong) state->deliver(std::string());
            state->end(std::nullopt);
            return;
        }
        const char* cursor = buffer;
        const char* const end = buffer + n;
        while (cursor < end) {
            if (overlong) {
                const void* feed = std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor));
                if (feed == nullptr) break;  // dropped byte by byte until the feed
                cursor = static_cast<const char*>(feed);
            }
            const void* found = std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor));
            const char* stop = found ? static_cast<const char*>(found) : end;
            if (!overlong) {
                const std::size_t room = MCPJSON::lineLimit - accumulator.size();
                const auto length = static_cast<std::size_t>(stop - cursor);
                if (length > room) {
                    accumulator.clear();
                    overlong = true;
                } else {
                    accumulator.append(cursor, length);
                }
            }
            if (found == nullptr) break;
            // The line feed ends the line; an overlong line arrives empty.
            std::string line = overlong ? std::string() : std::move(accumulator);
            state->deliver(std::move(line));
            accumulator = std::string();
            overlong = false;
            cursor = stop + 1;
        }
    }
}

}  // namespace

MCPLineStream::MCPLineStream(int fd) : state_(std::make_shared<State>()) {
    std::thread([fd, state = state_] { readLoop(fd, state); }).detach();
}

MCPLineStream::~MCPLineStream() {
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    state_->lines.clear();
    // A reader waiting for room reads on, discarding, until its input ends.
    state_->changed.notify_all();
}

std::variant<std::string, MCPLineEnd> MCPLineStream::next() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->lines.empty() || state_->ended; });
    if (!state_->lines.empty()) {
        std::string line = std::move(state_->lines.front());
        state_->lines.pop_front();
        state_->changed.notify_all();  // room for a reader that waits
        return line;
    }
    return MCPLineEnd{state_->error};
}

void MCPLineStream::waitUntilWaiting(std::size_t count) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->lines.size() >= count || state_->ended; });
}

std::unique_ptr<MCPLineStream> MCPLineTransport::input(int fd) { return std::make_unique<MCPLineStream>(fd); }

std::expected<void, int> MCPLineTransport::output(std::string_view data, int fd) {
    std::string line;
    line.reserve(data.size() + 1);
    line.append(data);
    line.push_back('\n');
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace VelmarMCP
