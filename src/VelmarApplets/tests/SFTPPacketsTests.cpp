/*
 * Checks the SFTP packet writer and reader byte by byte, without a server. Blocks are built with
 * SFTPPacketWriter or from listed bytes and handed to SFTPPacketReader, and the tests compare the
 * decoded value or the error text. A last test covers the JSON form of a connection and the text
 * of a remote error.
 */
#include <gtest/gtest.h>

#include "VelmarApplets/SFTPPackets.h"

using namespace VelmarApplets;

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// rest is appended as it is, without a length or a check against flags, so a test can make a block
// that ends too early.
std::vector<std::uint8_t> attrs(std::uint32_t flags, std::vector<std::uint8_t> rest = {}) {
    SFTPPacketWriter w;
    w.uint32(flags);
    auto out = w.data();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::vector<std::uint8_t> permissions(std::uint32_t mode) {
    SFTPPacketWriter w;
    w.uint32(0x4);
    w.uint32(mode);
    return w.data();
}

}  // namespace

TEST(SFTPPackets, RequestsHaveTheirWireBytes) {
    SFTPPacketWriter init;
    // The writer does not work out the packet length; the caller writes it first. It counts the
    // bytes after itself: 1 for the type and 4 for the number make 5.
    init.uint32(5);
    init.byte(SFTPPacketType::init);
    init.uint32(3);
    EXPECT_EQ(init.data(), bytes({0, 0, 0, 5, 1, 0, 0, 0, 3}));

    SFTPPacketWriter lstat;
    // 1 type byte, 4 for the identifier, 4 for the string length and 2 for "/a" make 11.
    lstat.uint32(11);
    lstat.byte(SFTPPacketType::lstat);
    lstat.uint32(1);
    ASSERT_TRUE(lstat.path("/a"));
    EXPECT_EQ(lstat.data(), bytes({0, 0, 0, 0x0B, 7, 0, 0, 0, 1, 0, 0, 0, 2, 0x2F, 0x61}));
}

TEST(SFTPPackets, PathsAreBounded) {
    SFTPPacketWriter w;
    EXPECT_TRUE(w.path(std::string(65'536, 'a')));
    // The explicit 3 keeps the text after the NUL; without it the string would be just "a", a
    // valid path.
    for (const std::string& bad : {std::string(65'537, 'a'), std::string(), std::string("a\0b", 3)}) {
        auto result = w.path(bad);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), SFTPError::invalid("The remote path is empty or too long."));
    }
}

TEST(SFTPPackets, AttributesDecode) {
    struct Case {
        std::vector<std::uint8_t> block;
        std::string type;
    };
    for (const auto& [block, type] : std::vector<Case>{{permissions(0100644), "file"},
                                                       {permissions(0040755), "directory"},
                                                       {permissions(0120777), "symlink"},
                                                       {permissions(0060660), "other"}}) {
        SFTPPacketReader r(block);
        auto a = r.attributes();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->type, type);
        EXPECT_TRUE(r.end());
    }
    SFTPPacketReader empty(attrs(0));
    auto none = empty.attributes();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, (SFTPAttributes{0, std::nullopt, "other", false}));

    SFTPPacketWriter full;
    full.uint32(0x1 | 0x2 | 0x4 | 0x8);
    full.uint64(70'000);
    // The order is owner, group, mode, access time and modification time. Of the two times the
    // result keeps the last, 1,700,000,000, and not 5.
    full.uint32(1), full.uint32(2), full.uint32(0100600), full.uint32(5), full.uint32(1'700'000'000);
    SFTPPacketReader fullReader(full.data());
    EXPECT_EQ(*fullReader.attributes(), (SFTPAttributes{70'000, 1'700'000'000.0, "file", true}));
}

TEST(SFTPPackets, AttributeFaults) {
    auto failure = [](std::vector<std::uint8_t> block) {
        SFTPPacketReader r(std::move(block));
        auto a = r.attributes();
        return a ? std::string("ok") : a.error().description();
    };
    SFTPPacketWriter huge;
    huge.uint32(0x1);
    // 2^63 is one more than a signed 64-bit number can hold, so such a size must be refused and
    // not turn negative.
    huge.uint64(std::uint64_t{1} << 63);
    auto extended = [](std::uint32_t count) {
        SFTPPacketWriter w;
        w.uint32(0x80000000u);
        w.uint32(count);
        // Both strings of each pair are present, so 1,025 fails for its count and not for missing
        // data.
        for (std::uint32_t i = 0; i < count; ++i) w.bytes("t"), w.bytes("d");
        return w.data();
    };
    EXPECT_EQ(failure(attrs(0x10)), "Unsupported SFTP file attributes.");
    EXPECT_EQ(failure(huge.data()), "The remote file exceeds the allowed download size.");
    EXPECT_EQ(failure(extended(1024)), "ok");
    EXPECT_EQ(failure(extended(1025)), "Too many SFTP extended attributes.");
    // The size flag calls for 8 bytes and only 3 follow.
    EXPECT_EQ(failure(attrs(0x1, {0, 0, 0})), "Truncated SFTP packet.");
}

TEST(SFTPPackets, StringsAreStrictUTF8WithoutNUL) {
    auto read = [](std::vector<std::uint8_t> body) {
        SFTPPacketWriter w;
        w.bytes(std::string(body.begin(), body.end()));
        SFTPPacketReader r(w.data());
        auto s = r.string();
        return s ? *s : s.error().description();
    };
    const std::string bad = "The SFTP server returned a filename or message that is not valid UTF-8.";
    EXPECT_EQ(read(bytes({'a', 0xFF})), bad);
    EXPECT_EQ(read(bytes({'a', 0, 'b'})), bad);
    EXPECT_EQ(read(bytes({0xC3, 0xA9})), "\xC3\xA9");
    SFTPPacketReader past(bytes({0, 0, 0, 9, 'a'}));
    EXPECT_EQ(past.string().error().description(), "Truncated SFTP packet.");

    // opaque() takes the one byte h, and the x left over must make end() fail.
    SFTPPacketReader handle(bytes({0, 0, 0, 1, 'h', 'x'}));
    ASSERT_TRUE(handle.opaque());
    EXPECT_EQ(handle.end().error().description(), "Unexpected trailing SFTP packet data.");
}

TEST(SFTPRecords, ConnectionJSONAndErrorTexts) {
    SFTPConnection bare{"example.com", std::nullopt, std::nullopt, std::nullopt};
    // Unset fields are left out of the JSON rather than written as null.
    EXPECT_EQ(bare.toJSON(), nlohmann::json({{"host", "example.com"}}));
    EXPECT_EQ(SFTPConnection::fromJSON(bare.toJSON()), bare);
    SFTPConnection full{"h", "u", 22, "1password"};
    EXPECT_EQ(SFTPConnection::fromJSON(full.toJSON()), full);
    EXPECT_FALSE(SFTPConnection::fromJSON({{"user", "u"}}));
    EXPECT_EQ(SFTPError::remote(2, "No such file").description(), "SFTP 2: No such file");
}
