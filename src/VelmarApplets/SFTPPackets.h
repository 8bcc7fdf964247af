#pragma once
// SFTP version 3 payloads: a writer for the read-only requests and a reader
// that takes responses apart with strict bounds checks. No input or output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarApplets/SFTPRecords.h"
#include "VelmarCore/Text.h"

namespace VelmarApplets {

namespace SFTPPacketType {
inline constexpr std::uint8_t init = 1, version = 2, open = 3, close = 4, read = 5, lstat = 7, fstat = 8,
                              opendir = 11, readdir = 12, realpath = 16, stat = 17, status = 101, handle = 102,
                              data = 103, name = 104, attrs = 105;
}

inline constexpr std::size_t sftpPacketLimit = 1'048'576;

class SFTPPacketWriter {
public:
    void byte(std::uint8_t value) { buffer_.push_back(value); }
    void uint32(std::uint32_t value);
    void uint64(std::uint64_t value);
    // A length-prefixed string of bytes.
    void bytes(std::string_view value);
    // A remote path: non-empty, no NUL, at most 65,536 UTF-8 bytes.
    SFTPResult<void> path(std::string_view value);
    const std::vector<std::uint8_t>& data() const { return buffer_; }

private:
    std::vector<std::uint8_t> buffer_;
};

class SFTPPacketReader {
public:
    explicit SFTPPacketReader(std::vector<std::uint8_t> payload) : payload_(std::move(payload)) {}

    SFTPResult<std::uint8_t> byte();
    SFTPResult<std::string> bytes(std::int64_t count);
    SFTPResult<std::uint32_t> uint32();
    SFTPResult<std::uint64_t> uint64();
    // A length-prefixed UTF-8 text without NUL.
    SFTPResult<std::string> string();
    // A length-prefixed opaque string.
    SFTPResult<std::string> opaque();
    SFTPResult<SFTPAttributes> attributes();
    SFTPResult<void> end() const;
    std::size_t position() const { return position_; }

private:
    std::vector<std::uint8_t> payload_;
    std::size_t position_ = 0;
};

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
using VelmarCore::isValidUTF8;

}  // namespace VelmarApplets
