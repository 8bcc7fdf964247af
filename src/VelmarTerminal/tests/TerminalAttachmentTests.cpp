/*
 * Checks how files and images get into a terminal: a store validates dropped paths and writes
 * image bytes to private PNG files, and input helpers turn attachments into quoted text for a
 * harness. The store tests use real files in a temporary home, which has to be created before the
 * store because the default root lies inside it. A refusal is a variant that can hold a failure, a
 * file error or a cancellation, and failureOf unpacks the first kind. The images are generated in
 * memory, some with altered headers or cut short.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarTerminal/TerminalAttachmentInput.h"
#include "VelmarTerminal/TerminalAttachmentStore.h"

using namespace VelmarTerminal;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

// Builds a repeatable RGBA image, with seed shifting the pixel bytes. For 3 by 2 pixels the buffer
// has 24 bytes, and byte 9 is 9 * 31 = 279, cut to 23 in eight bits.
std::string makePNG(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 0) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 31 + seed);
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
    out.resize(size);
    return out;
}

// A PNG whose header claims another size (CRC kept valid): identifies but
// never needs decoding.
std::string withClaimedSize(std::string png, std::uint32_t width, std::uint32_t height) {
    // Writes the highest byte first, as PNG requires: 9000 becomes 00 00 23 28 in hex.
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) png[at + std::size_t(k)] = char((v >> (24 - 8 * k)) & 0xFF);
    };
    // Eight signature bytes, four of length and four of chunk type put the width at offset 16 and
    // the height at 20.
    put(16, width);
    put(20, height);
    // The checksum covers the four type bytes and the 13 data bytes, 17 in all from offset 12, and
    // is stored right after them at 29.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    put(29, std::uint32_t(crc));
    return png;
}

// lstat looks at the entry itself, not at a link's target. The mask keeps the setuid, setgid and
// sticky bits, so a match with 0600 rules those out too.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

void touch(const fs::path& p, std::string_view content = "x") {
    std::ofstream(p, std::ios::binary) << content;
}

TerminalAttachmentFailure failureOf(const TerminalAttachmentError& error) {
    return std::get<TerminalAttachmentFailure>(error);
}

}  // namespace

TEST(TerminalAttachmentStore, ChecksDroppedFiles) {
    VelmarTesting::TemporaryHome home;
    TerminalAttachmentStore store;
    EXPECT_EQ(store.root(), home.dataHome() / "Velmarix/Attachments");
    const fs::path dir = home.root() / "drop";
    // A directory with an image name must not count as an image. Shot.PNG below must, although it
    // holds just an "x": the name decides, whatever its case.
    fs::create_directories(dir / "folder.png");
    touch(dir / "caf\u00e9 \u65e5\u672c.txt");
    touch(dir / "notes.txt");
    touch(dir / "Shot.PNG");
    fs::create_symlink(dir / "notes.txt", dir / "link.txt");

    EXPECT_TRUE(store.files({dir / "caf\u00e9 \u65e5\u672c.txt"}));  // other scripts are fine
    auto ok = store.files({dir / "notes.txt", dir / "folder.png", dir / "Shot.PNG", dir / "link.txt"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (std::vector<TerminalAttachment>{{dir / "notes.txt", false},
                                                     {dir / "folder.png", false},
                                                     {dir / "Shot.PNG", true},
                                                     {dir / "link.txt", false}}));

    // The limit is 16 entries, repeats included: 16 copies pass and one more tips it over. An
    // empty list gets the same failure.
    std::vector<fs::path> sixteen(16, dir / "notes.txt");
    EXPECT_TRUE(store.files(sixteen));
    sixteen.push_back(dir / "notes.txt");
    EXPECT_EQ(failureOf(store.files(sixteen).error()), TerminalAttachmentFailure::tooManyFiles);
    EXPECT_EQ(failureOf(store.files({}).error()), TerminalAttachmentFailure::tooManyFiles);
}

TEST(TerminalAttachmentStore, RefusesPathsThatCannotBeTypedSafely) {
    VelmarTesting::TemporaryHome home;
    TerminalAttachmentStore store;
    const fs::path dir = home.root() / "drop";
    fs::create_directories(dir);
    // Control characters from ASCII and the C1 range, backslashes, a byte that is not valid UTF-8,
    // a direction override and a zero-width space. Each name is tried separately, next to a good
    // file.
    const std::vector<std::string> names = {"line\nfeed.txt", "tab\there", "bell\x07", "del\x7f", "c1\xc2\x85next",
                                            "back\\slash.txt", "bad\xff utf8", "\\'",
                                            "rlo\u202etxt.exe", "zero\u200bwidth"};
    touch(dir / "ok.txt");
    for (const auto& name : names) {
        // The file has to exist for the refusal to be about its name, because a missing file gives
        // the same failure.
        touch(dir / name);
        auto result = store.files({dir / "ok.txt", dir / name});
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(failureOf(result.error()), TerminalAttachmentFailure::invalidFile) << name;
    }
    ::mkfifo((dir / "fifo").c_str(), 0600);
    for (const fs::path& p : {fs::path("relative.txt"), fs::path(), dir / "missing.txt", dir / "fifo"})
        EXPECT_EQ(failureOf(store.files({p}).error()), TerminalAttachmentFailure::invalidFile) << p;
    // Every refusal rejects the whole list, even after good entries.
    EXPECT_FALSE(store.files({dir / "ok.txt", dir / "missing.txt"}));

    // The path is a good one, so the error can only stem from the stop token.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(std::holds_alternative<TerminalAttachmentCancelled>(store.files({dir / "ok.txt"}, stop.get_token()).error()));
}

TEST(TerminalAttachmentStore, StoresImagesAsPrivatePNGFiles) {
    VelmarTesting::TemporaryHome home;
    TerminalAttachmentStore store;
    const auto session = UUID::random();
    auto stored = store.image(makePNG(3, 2), session);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isImage);
    const fs::path folder = home.dataHome() / "Velmarix/Attachments" / session.lowercaseString();
    EXPECT_EQ(stored->url.parent_path(), folder);
    EXPECT_EQ(stored->url.extension(), ".png");
    EXPECT_TRUE(UUID::fromString(stored->url.stem().string()));
    EXPECT_EQ(stored->url.stem().string(), UUID::fromString(stored->url.stem().string())->lowercaseString());
    EXPECT_EQ(modeOf(stored->url), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700);
    auto bytes = VelmarPlatform::readFile(stored->url, 1 << 20);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->starts_with("\x89PNG\r\n\x1a\n"));

    // The same picture for the same session is stored again under a new name.
    auto second = store.image(makePNG(3, 2), session);
    ASSERT_TRUE(second);
    EXPECT_NE(second->url, stored->url);
}

TEST(TerminalAttachmentStore, RefusesImagesItCannotTake) {
    VelmarTesting::TemporaryHome home;
    TerminalAttachmentStore store;
    const auto session = UUID::random();
    EXPECT_EQ(failureOf(store.image("", session).error()), TerminalAttachmentFailure::imageTooLarge);
    // These bytes are no image either, so this failure shows that the size is judged before the
    // format.
    EXPECT_EQ(failureOf(store.image(std::string(TerminalAttachmentStore::maximumImageBytes + 1, 'x'), session).error()),
              TerminalAttachmentFailure::imageTooLarge);
    EXPECT_EQ(failureOf(store.image("plain text", session).error()), TerminalAttachmentFailure::invalidImage);
    const auto png = makePNG(4, 4);
    // 9000 * 5000 claims 45,000,000 pixels, over the limit, while 8000 * 5000 below claims
    // 40,000,000. Both end in the same failure.
    EXPECT_EQ(failureOf(store.image(withClaimedSize(png, 9000, 5000), session).error()),
              TerminalAttachmentFailure::invalidImage);
    // Within the pixel limit, but the pixels are not there to decode.
    EXPECT_EQ(failureOf(store.image(withClaimedSize(png, 8000, 5000), session).error()),
              TerminalAttachmentFailure::invalidImage);
    EXPECT_EQ(failureOf(store.image(png.substr(0, png.size() / 2), session).error()),
              TerminalAttachmentFailure::invalidImage);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(std::holds_alternative<TerminalAttachmentCancelled>(store.image(png, session, stop.get_token()).error()));
    // Nothing was written by any refusal.
    EXPECT_FALSE(fs::exists(store.root() / session.lowercaseString()));
}

TEST(TerminalAttachmentStore, BoundsEachSessionFolder) {
    VelmarTesting::TemporaryHome home;
    TerminalAttachmentStore store(home.root() / "attachments");
    const auto png = makePNG(2, 2);
    // The byte budget below needs the size as stored, which need not equal png.size(). The probe
    // has its own session, so it fills neither of the folders under test.
    const auto probe = store.image(png, UUID::random());
    ASSERT_TRUE(probe);
    const auto pngSize = fs::file_size(probe->url);

    // 255 entries already: stored; 256: full.
    const auto crowded = UUID::random();
    const fs::path crowdedFolder = store.root() / crowded.lowercaseString();
    ASSERT_TRUE(VelmarPlatform::ensurePrivateDirectory(crowdedFolder));
    // 254 files plus one hidden directory make 255, so hidden entries and directories count as
    // well. The next image becomes entry 256 and the one after it is refused.
    for (int i = 0; i < 254; ++i) touch(crowdedFolder / std::to_string(i), "");
    fs::create_directory(crowdedFolder / ".hidden");
    EXPECT_TRUE(store.image(png, crowded));
    EXPECT_EQ(failureOf(store.image(png, crowded).error()), TerminalAttachmentFailure::storageFull);

    // Byte budget: exactly full passes, one byte over is refused.
    const auto heavy = UUID::random();
    const fs::path heavyFolder = store.root() / heavy.lowercaseString();
    ASSERT_TRUE(VelmarPlatform::ensurePrivateDirectory(heavyFolder));
    const fs::path ballast = heavyFolder / "ballast";
    touch(ballast, "");
    // Ballast plus image comes to the limit plus one byte. The file is extended without writing
    // its content, so its length is what counts, not the disk blocks it uses.
    fs::resize_file(ballast, TerminalAttachmentStore::maximumFolderBytes - pngSize + 1);
    EXPECT_EQ(failureOf(store.image(png, heavy).error()), TerminalAttachmentFailure::storageFull);
    // Now the sum is exactly the limit, which passes only if the refused attempt left nothing in
    // the folder.
    fs::resize_file(ballast, TerminalAttachmentStore::maximumFolderBytes - pngSize);
    EXPECT_TRUE(store.image(png, heavy));

    // A session folder that is not private is an error passed on.
    const auto open = UUID::random();
    fs::create_directories(store.root() / open.lowercaseString());
    // Set explicitly so that the umask has no say. The store reports the wrong mode instead of
    // tightening it, and as a file error, so failureOf would not fit here.
    fs::permissions(store.root() / open.lowercaseString(), fs::perms(0755));
    EXPECT_TRUE(std::holds_alternative<VelmarPlatform::FileError>(store.image(png, open).error()));
}

TEST(TerminalAttachmentInput, QuotesChunksAndFrames) {
    using namespace TerminalAttachmentInput;
    EXPECT_EQ(quote("/tmp/it's here.png"), "'/tmp/it'\\''s here.png'");
    EXPECT_EQ(chunks({{"/tmp/it's here.png", true}}, "claude"), std::vector<std::string>{"'/tmp/it'\\''s here.png' "});
    const std::vector<TerminalAttachment> two = {{"/a b", false}, {"/c", false}};
    // These three harnesses get one chunk per file, while gemini or no harness gets the paths in a
    // single chunk. Each path is followed by a space either way.
    for (const char* harness : {"claude", "codex", "opencode"})
        EXPECT_EQ(chunks(two, harness), (std::vector<std::string>{"'/a b' ", "'/c' "})) << harness;
    EXPECT_EQ(chunks(two, "gemini"), std::vector<std::string>{"'/a b' '/c' "});
    EXPECT_EQ(chunks(two, std::nullopt), std::vector<std::string>{"'/a b' '/c' "});
    EXPECT_TRUE(chunks({}, "claude").empty());
    // Without a harness an empty list still leaves the closing space, whereas claude gets no
    // chunk.
    EXPECT_EQ(chunks({}, std::nullopt), std::vector<std::string>{" "});
    // The added sequences are the bracketed paste markers, and the trailing space goes inside
    // them.
    EXPECT_EQ(framed("'/c' ", true), "\x1b[200~'/c' \x1b[201~");
    EXPECT_EQ(framed("'/c' ", false), "'/c' ");
}

TEST(TerminalAttachmentInput, FeedbackKeys) {
    using TerminalAttachmentInput::feedbackKey;
    const std::vector<TerminalAttachment> files = {{"/a", false}};
    const std::vector<TerminalAttachment> image = {{"/a", false}, {"/b.png", true}};
    EXPECT_EQ(feedbackKey(files, "opencode", true), "terminal.input.files_inserted");
    // For opencode the last argument decides between two messages; claude gets the paste message
    // even when it is true.
    EXPECT_EQ(feedbackKey(image, "opencode", true), "terminal.input.local_image");
    EXPECT_EQ(feedbackKey(image, "opencode", false), "terminal.input.image_paste");
    EXPECT_EQ(feedbackKey(image, "claude", true), "terminal.input.image_paste");
    EXPECT_EQ(feedbackKey(image, "gemini", false), "terminal.input.image_path");
    EXPECT_EQ(feedbackKey(image, std::nullopt, false), "terminal.input.image_path");
    const std::vector<std::pair<TerminalAttachmentFailure, std::string>> keys = {
        {TerminalAttachmentFailure::unavailable, "terminal.input.unavailable"},
        {TerminalAttachmentFailure::invalidFile, "terminal.input.invalid_file"},
        {TerminalAttachmentFailure::tooManyFiles, "terminal.input.too_many"},
        {TerminalAttachmentFailure::imageTooLarge, "terminal.input.image_too_large"},
        {TerminalAttachmentFailure::invalidImage, "terminal.input.invalid_image"},
        {TerminalAttachmentFailure::storageFull, "terminal.input.storage_full"}};
    for (const auto& [failure, key] : keys) EXPECT_EQ(localizationKey(failure), key);
}
