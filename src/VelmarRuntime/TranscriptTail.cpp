/*
 * Reads the end of a line-based file and picks the JSON objects out of such text. read yields the
 * bytes and objects splits and parses them; processIdentifier is a separate strict number parser.
 */
#include "VelmarRuntime/TranscriptTail.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "VelmarPlatform/FileDescriptor.h"

namespace VelmarRuntime {

std::optional<std::string> TranscriptTail::read(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    VelmarPlatform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) return std::nullopt;
    // With a limit of 100, a file of 250 bytes is read from 150 and one of 80 from 0.
    const off_t start = static_cast<std::size_t>(size) < limit ? 0 : size - static_cast<off_t>(limit);
    if (::lseek(fd.get(), start, SEEK_SET) < 0) return std::nullopt;
    auto bytes = fd.readUpTo(limit);
    if (!bytes) return std::nullopt;
    // A tail cut from a larger file starts at its first whole line.
    if (static_cast<std::size_t>(size) > limit) {
        if (auto newline = bytes->find('\n'); newline != std::string::npos) bytes->erase(0, newline + 1);
    }
    return bytes;
}

std::vector<VelmarCore::JSON> TranscriptTail::objects(std::string_view lines) {
    std::vector<VelmarCore::JSON> result;
    while (!lines.empty()) {
        const auto end = lines.find('\n');
        const auto line = lines.substr(0, end);
        // Blank, malformed and non-object lines are passed over, so one bad line does not lose the
        // others.
        if (!line.empty())
            if (auto parsed = VelmarCore::parseJSON(line); parsed && parsed->is_object()) result.push_back(*parsed);
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 1);
    }
    return result;
}

std::optional<long long> TranscriptTail::processIdentifier(std::string_view text, long long maximum) {
    // std::from_chars takes no plus sign. The digit check after it refuses "++5" and "+-5".
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > maximum) return std::nullopt;
    return value;
}

}  // namespace VelmarRuntime
