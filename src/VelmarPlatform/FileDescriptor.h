#pragma once
// An owned POSIX file descriptor, closed when the value goes away.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace VelmarPlatform {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the result (a deferred write error shows here).
    bool close() {
        if (fd_ < 0) return true;
        return ::close(std::exchange(fd_, -1)) == 0;
    }

    // Writes every byte, continuing after partial writes and interruptions.
    // False with errno set on failure (EIO when the system wrote nothing).
    bool writeAll(std::string_view data) const { return writeAll(fd_, data); }
    static bool writeAll(int fd, std::string_view data);

    // Reads from the current position until `limit` bytes or the end;
    // nothing (errno set) when a read fails.
    std::optional<std::string> readUpTo(std::size_t limit) const;

private:
    int fd_ = -1;
};

}  // namespace VelmarPlatform
