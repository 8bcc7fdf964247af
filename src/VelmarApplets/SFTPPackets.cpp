/*
 * Encodes integers, strings and paths into SFTP request bytes and decodes response bytes back into
 * values. The writer only appends to one growing buffer. The reader moves one cursor forward over
 * the payload it owns, and its composite reads (opaque, string, attributes) are built on uint32
 * and bytes, so the bounds check in bytes covers them too. Reads must follow the order of the wire
 * format, since nothing moves the cursor back.
 */
#include "VelmarApplets/SFTPPackets.h"

namespace VelmarApplets {

namespace {
const char* const truncated = "Truncated SFTP packet.";
const char* const notUTF8 = "The SFTP server returned a filename or message that is not valid UTF-8.";
}  // namespace

void SFTPPacketWriter::uint32(std::uint32_t v) {
    // Most significant byte first, as SFTP requires: 260 (0x00000104) is appended as 00 00 01 04.
    for (int shift = 24; shift >= 0; shift -= 8) buffer_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void SFTPPacketWriter::uint64(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) buffer_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void SFTPPacketWriter::bytes(std::string_view value) {
    uint32(static_cast<std::uint32_t>(value.size()));
    buffer_.insert(buffer_.end(), value.begin(), value.end());
}

SFTPResult<void> SFTPPacketWriter::path(std::string_view value) {
    // The checks come before anything is appended, so a refused path leaves the buffer as it was.
    if (value.empty() || value.size() > 65'536 || value.find('\0') != std::string_view::npos)
        return std::unexpected(SFTPError::invalid("The remote path is empty or too long."));
    bytes(value);
    return {};
}

SFTPResult<std::uint8_t> SFTPPacketReader::byte() {
    if (position_ >= payload_.size()) return std::unexpected(SFTPError::protocolFailure(truncated));
    return payload_[position_++];
}

SFTPResult<std::string> SFTPPacketReader::bytes(std::int64_t count) {
    // position_ never passes the payload size, so the subtraction cannot wrap. Comparing with what
    // is left also avoids the overflow that position_ + count could have.
    if (count < 0 || static_cast<std::uint64_t>(count) > payload_.size() - position_)
        return std::unexpected(SFTPError::protocolFailure(truncated));
    std::string out(reinterpret_cast<const char*>(payload_.data() + position_), static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return out;
}

SFTPResult<std::uint32_t> SFTPPacketReader::uint32() {
    auto raw = bytes(4);
    if (!raw) return std::unexpected(raw.error());
    std::uint32_t v = 0;
    // The loop variable is unsigned because a plain char of 0x80 or more could sign-extend and
    // spoil the upper bits. The bytes 00 00 01 04 give 0, 0, 1 and then 260.
    for (unsigned char c : *raw) v = (v << 8) | c;
    return v;
}

SFTPResult<std::uint64_t> SFTPPacketReader::uint64() {
    auto raw = bytes(8);
    if (!raw) return std::unexpected(raw.error());
    std::uint64_t v = 0;
    for (unsigned char c : *raw) v = (v << 8) | c;
    return v;
}

SFTPResult<std::string> SFTPPacketReader::opaque() {
    auto length = uint32();
    if (!length) return std::unexpected(length.error());
    return bytes(*length);
}

SFTPResult<std::string> SFTPPacketReader::string() {
    auto text = opaque();
    if (!text) return text;
    if (!isValidUTF8(*text) || text->find('\0') != std::string::npos)
        return std::unexpected(SFTPError::protocolFailure(notUTF8));
    return text;
}

// Optional fields follow the flags in a fixed order, so even those not kept must be read to leave
// the cursor on the next field.
SFTPResult<SFTPAttributes> SFTPPacketReader::attributes() {
    auto flags = uint32();
    if (!flags) return std::unexpected(flags.error());
    // Only bits 0 to 3 and bit 31 are known. An unknown bit could announce a field of unknown
    // length, after which nothing could be located.
    if ((*flags & 0x7FFFFFF0u) != 0) return std::unexpected(SFTPError::protocolFailure("Unsupported SFTP file attributes."));
    SFTPAttributes result;
    std::optional<std::uint32_t> permissions;
    if (*flags & 0x1) {
        auto size = uint64();
        if (!size) return std::unexpected(size.error());
        // A size of 2^63 or more would turn negative in the signed field.
        if (*size >= (std::uint64_t{1} << 63)) return std::unexpected(SFTPError::sizeLimit());
        result.size = static_cast<std::int64_t>(*size);
        result.hasSize = true;
    }
    if (*flags & 0x2) {
        // The numeric user and group ids, four bytes each, are skipped.
        if (auto ids = bytes(8); !ids) return std::unexpected(ids.error());
    }
    if (*flags & 0x4) {
        auto p = uint32();
        if (!p) return std::unexpected(p.error());
        permissions = *p;
    }
    if (*flags & 0x8) {
        auto atime = uint32();
        if (!atime) return std::unexpected(atime.error());
        auto mtime = uint32();
        if (!mtime) return std::unexpected(mtime.error());
        result.modifiedAt = static_cast<double>(*mtime);
    }
    if (*flags & 0x80000000u) {
        auto count = uint32();
        if (!count) return std::unexpected(count.error());
        // Bounds the loop below, whatever count the server sends.
        if (*count > 1024) return std::unexpected(SFTPError::protocolFailure("Too many SFTP extended attributes."));
        for (std::uint32_t i = 0; i < *count; ++i) {
            if (auto type = opaque(); !type) return std::unexpected(type.error());
            if (auto data = opaque(); !data) return std::unexpected(data.error());
        }
    }
    if (permissions) {
        // The top four bits of the 16-bit mode hold the file type: 0x81A4 (octal 0100644) masks to
        // 0x8000, a file. Without permissions the type stays "other".
        switch (*permissions & 0xF000) {
        case 0x8000: result.type = "file"; break;
        case 0x4000: result.type = "directory"; break;
        case 0xA000: result.type = "symlink"; break;
        default: result.type = "other";
        }
    }
    return result;
}

SFTPResult<void> SFTPPacketReader::end() const {
    if (position_ != payload_.size())
        return std::unexpected(SFTPError::protocolFailure("Unexpected trailing SFTP packet data."));
    return {};
}

}  // namespace VelmarApplets
