#pragma once
// A small ZIP writer for the archive tests: every header field can be set
// by hand, so each rule of the checker has an archive that breaks it alone.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VelmarAppletsTesting {

struct ZipEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t mode = 0100644;  // the Unix mode in the external attributes' high half
    std::optional<std::string> localName;
    std::optional<std::string> compressed;  // the stored bytes as written, in place of data's
    std::optional<std::uint32_t> crc, compressedSize, uncompressedSize;
    std::optional<std::uint16_t> localFlags, localMethod;
    std::string localExtra, centralExtra, comment;
};

struct ZipArchive {
    std::vector<ZipEntry> entries;
    std::string prefix;  // bytes before the first entry's local header
    std::string comment;
    std::string trailing;  // bytes after the end record
    std::string directoryPadding;  // inside the directory, after the last entry
    std::uint16_t disk = 0, directoryDisk = 0;
    std::optional<std::uint16_t> entriesOnDisk, totalEntries;
    std::optional<std::uint32_t> directoryOffsetDelta;  // added to the true offset
    std::optional<std::uint32_t> localOffsetOverride;   // for the first entry
};

inline void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline std::string rawDeflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::uint32_t crcOf(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// One local header with its data, for bytes that the directory does not list.
inline std::string localRecord(const ZipEntry& e) {
    std::string stored = e.compressed ? *e.compressed : (e.method == 8 ? rawDeflate(e.data) : e.data);
    std::string out;
    const std::string& name = e.localName ? *e.localName : e.name;
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, e.localFlags.value_or(e.flags));
    put16(out, e.localMethod.value_or(e.method));
    put16(out, 0);
    put16(out, 0);
    put32(out, e.crc.value_or(crcOf(e.data)));
    put32(out, e.compressedSize.value_or(static_cast<std::uint32_t>(stored.size())));
    put32(out, e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size())));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, static_cast<std::uint32_t>(e.localExtra.size()));
    out += name;
    out += e.localExtra;
    out += stored;
    return out;
}

inline std::string buildZip(const ZipArchive& a) {
    std::string out = a.prefix;
    std::vector<std::uint32_t> offsets;
    for (const auto& e : a.entries) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += localRecord(e);
    }
    if (a.localOffsetOverride && !offsets.empty()) offsets[0] = *a.localOffsetOverride;
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const auto& e = a.entries[i];
        std::string stored = e.compressed ? *e.compressed : (e.method == 8 ? rawDeflate(e.data) : e.data);
        put32(out, 0x02014B50);
        put16(out, 0x031E);  // made by Unix
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, 0);
        put16(out, 0);
        put32(out, e.crc.value_or(crcOf(e.data)));
        put32(out, e.compressedSize.value_or(static_cast<std::uint32_t>(stored.size())));
        put32(out, e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size())));
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, static_cast<std::uint32_t>(e.centralExtra.size()));
        put16(out, static_cast<std::uint32_t>(e.comment.size()));
        put16(out, 0);
        put16(out, 0);
        put32(out, e.mode << 16);
        put32(out, offsets[i]);
        out += e.name;
        out += e.centralExtra;
        out += e.comment;
    }
    out += a.directoryPadding;
    const auto directorySize = static_cast<std::uint32_t>(out.size()) - directoryOffset;
    const auto count = static_cast<std::uint16_t>(a.entries.size());
    put32(out, 0x06054B50);
    put16(out, a.disk);
    put16(out, a.directoryDisk);
    put16(out, a.entriesOnDisk.value_or(a.totalEntries.value_or(count)));
    put16(out, a.totalEntries.value_or(count));
    put32(out, directorySize);
    put32(out, directoryOffset + a.directoryOffsetDelta.value_or(0));
    put16(out, static_cast<std::uint32_t>(a.comment.size()));
    out += a.comment;
    out += a.trailing;
    return out;
}

}  // namespace VelmarAppletsTesting
