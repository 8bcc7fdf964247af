/*
 * Checks AppletArchive with ZIP files built in memory. The validation tests change one valid base
 * package in one way at a time and compare the message. The extraction tests unpack into a folder
 * inside a temporary home, then look at the files, their modes and the surroundings for anything
 * written elsewhere. The last test uses the system's zip program, so it also covers archives that
 * the in-memory builder did not make.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "VelmarApplets/AppletArchive.h"
#include "VelmarApplets/AppletPaths.h"
#include <sys/wait.h>
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "ZipWriter.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
namespace fs = std::filesystem;

namespace {

// The valid starting point: three entries, a file, a folder and a compressed file. Tests rely on
// this order, with entries[0] as applet.json and entries[2], also the last, as assets/index.html.
// Changing the count also changes what the rows with altered entry totals prove.
ZipArchive basePackage() {
    ZipArchive a;
    a.entries.push_back({.name = "applet.json", .data = R"({"id":"com.example","name":"E","version":"1"})"});
    a.entries.push_back({.name = "assets/", .mode = 040755});
    // Method 8 is deflate. Four thousand equal letters shrink well, so the compressed and the
    // declared size clearly differ.
    a.entries.push_back({.name = "assets/index.html", .data = std::string(4000, 'h'), .method = 8});
    return a;
}

// Gives success a text as well, so one table can hold passing and failing cases alike.
std::string messageOf(const std::string& bytes) {
    auto r = AppletArchive::validate(bytes);
    return r ? std::string("ok") : r.error().message;
}

// Runs a program in `folder` with an explicit argument vector; its exit status.
int runIn(const fs::path& folder, std::vector<std::string> argv) {
    // The folder is changed in the child only, so the test process keeps its own working
    // directory. 127 marks a failed chdir or execve.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        // The pointers borrow from argv, which must stay alive and unchanged until execve. The
        // list has to end with a null pointer.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // The environment is empty and execve does no PATH search, so argv must begin with the
        // program's full path.
        char* env[] = {nullptr};
        ::execve(args[0], args.data(), env);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for a child that did not exit normally, for example one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lists relative paths with a slash after folders, so a file and a folder of one name compare as
// different. The root must exist, because the iterator throws otherwise.
std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    // Directory iteration has no fixed order; sorting makes two trees comparable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(AppletArchive, EveryRuleOfTheCheckHasItsMessage) {
    struct Case {
        const char* what;
        // A function rather than finished bytes, so the strings of 100 MiB exist one at a time,
        // only while their own case runs.
        std::function<std::string()> build;
        const char* message;
    };
    // Wraps a change into a builder that starts from a fresh base package on each call, so no case
    // sees the changes of another. The change is captured by value because the builder outlives
    // this call.
    auto with = [](std::function<void(ZipArchive&)> change) {
        return [change] {
            ZipArchive a = basePackage();
            change(a);
            return buildZip(a);
        };
    };
    // Several rows sit right at a limit. An end record takes at least 22 bytes, so 21 cannot hold
    // one. 104,857,600 is exactly 100 MiB and passes the size check, but being all x it has no end
    // record and fails with the next message; one byte more fails on size. 65,535 is the longest
    // comment its 16-bit length field can state. 67,108,865 is 64 MiB plus one byte.
    const std::vector<Case> cases = {
        {"the base package", with([](ZipArchive&) {}), "ok"},
        {"21 bytes", [] { return std::string(21, 'x'); }, "Invalid or oversized applet archive."},
        {"over 100 MiB", [] { return std::string(104'857'601, 'x'); }, "Invalid or oversized applet archive."},
        {"exactly 100 MiB is checked further", [] { return std::string(104'857'600, 'x'); },
         "Multipart ZIP archives are not supported."},
        {"a comment of 65,535 bytes", with([](ZipArchive& a) { a.comment = std::string(65'535, 'c'); }), "ok"},
        {"bytes after the end record", with([](ZipArchive& a) { a.trailing = "junk"; }),
         "Multipart ZIP archives are not supported."},
        {"truncated, no end record", [] { auto z = buildZip(basePackage()); return z.substr(0, z.size() - 10); },
         "Multipart ZIP archives are not supported."},
        {"another disk", with([](ZipArchive& a) { a.disk = 1; }), "Multipart ZIP archives are not supported."},
        {"directory on another disk", with([](ZipArchive& a) { a.directoryDisk = 1; }),
         "Multipart ZIP archives are not supported."},
        {"no entries", [] { ZipArchive a; return buildZip(a); }, "Invalid ZIP directory."},
        {"counts disagree", with([](ZipArchive& a) { a.entriesOnDisk = 2; }), "Invalid ZIP directory."},
        {"20,001 entries", with([](ZipArchive& a) { a.totalEntries = 20'001; }), "Invalid ZIP directory."},
        {"directory not before the end", with([](ZipArchive& a) { a.directoryOffsetDelta = 1; }),
         "Invalid ZIP directory."},
        {"more entries declared than written", with([](ZipArchive& a) { a.totalEntries = 4; }), "Invalid ZIP entry."},
        {"encrypted", with([](ZipArchive& a) { a.entries[0].flags = 1; }), "Unsupported ZIP encoding or structure."},
        {"method 12", with([](ZipArchive& a) { a.entries[0].method = 12; }), "Unsupported ZIP encoding or structure."},
        {"method 14", with([](ZipArchive& a) { a.entries[0].method = 14; }), "Unsupported ZIP encoding or structure."},
        {"ZIP64 compressed size", with([](ZipArchive& a) { a.entries[0].compressedSize = 0xFFFFFFFF; }),
         "Unsupported ZIP encoding or structure."},
        {"ZIP64 uncompressed size", with([](ZipArchive& a) { a.entries[0].uncompressedSize = 0xFFFFFFFF; }),
         "Unsupported ZIP encoding or structure."},
        {"local header after the directory", with([](ZipArchive& a) { a.localOffsetOverride = 0x7FFFFFFF; }),
         "Unsupported ZIP encoding or structure."},
        {"a name that is not UTF-8", with([](ZipArchive& a) { a.entries[0].name = "a\xFF"; }),
         "ZIP filenames must use UTF-8."},
        {"an empty name", with([](ZipArchive& a) { a.entries[0].name = ""; }), "ZIP filenames must use UTF-8."},
        {"dot-dot", with([](ZipArchive& a) { a.entries[0].name = "../escape"; }), "Unsafe relative path."},
        {"absolute", with([](ZipArchive& a) { a.entries[0].name = "/etc/x"; }), "Unsafe relative path."},
        {"dot component", with([](ZipArchive& a) { a.entries[0].name = "a/./b"; }), "Unsafe relative path."},
        {"backslash", with([](ZipArchive& a) { a.entries[0].name = "a\\b"; }), "Unsafe relative path."},
        {"colon", with([](ZipArchive& a) { a.entries[0].name = "a:b"; }), "Unsafe relative path."},
        {"doubled separator", with([](ZipArchive& a) { a.entries[0].name = "a//b"; }), "Unsafe relative path."},
        {"README and readme",
         with([](ZipArchive& a) {
             // The two names differ only in case. They would be one file on a file system that
             // ignores case, so the second counts as a duplicate.
             a.entries.push_back({.name = "README", .data = "1"});
             a.entries.push_back({.name = "readme", .data = "2"});
         }),
         "Duplicate or metadata ZIP entry."},
        {"folder a/ and file a",
         with([](ZipArchive& a) {
             // The trailing slash does not make the names distinct: a folder and a file cannot
             // share one path.
             a.entries.push_back({.name = "a/", .mode = 040755});
             a.entries.push_back({.name = "a", .data = "2"});
         }),
         "Duplicate or metadata ZIP entry."},
        {"below __MACOSX", with([](ZipArchive& a) { a.entries.push_back({.name = "__MACOSX/x", .data = "2"}); }),
         "Duplicate or metadata ZIP entry."},
        {"the __MACOSX folder entry itself",
         with([](ZipArchive& a) { a.entries.push_back({.name = "__MACOSX/", .mode = 040755}); }), "ok"},
        {"a symbolic link", with([](ZipArchive& a) { a.entries.push_back({.name = "l", .data = "x", .mode = 0120777}); }),
         "Applet archives cannot contain symbolic links or special files."},
        {"a folder mode without the slash",
         with([](ZipArchive& a) { a.entries.push_back({.name = "d", .mode = 040755}); }),
         "Applet archives cannot contain symbolic links or special files."},
        {"a FIFO", with([](ZipArchive& a) { a.entries.push_back({.name = "f", .mode = 010644}); }),
         "Applet archives cannot contain symbolic links or special files."},
        {"no Unix mode", with([](ZipArchive& a) { a.entries.push_back({.name = "plain", .data = "p", .mode = 0}); }),
         "ok"},
        {"local method differs", with([](ZipArchive& a) { a.entries[0].localMethod = 8; }),
         "ZIP directory and file header disagree."},
        {"local flags differ", with([](ZipArchive& a) { a.entries[0].localFlags = 8; }),
         "ZIP directory and file header disagree."},
        {"local header names another file", with([](ZipArchive& a) { a.entries[0].localName = "applet.jsoX"; }),
         "Unsafe ZIP file header."},
        {"local name of another length", with([](ZipArchive& a) { a.entries[0].localName = "x.json"; }),
         "Unsafe ZIP file header."},
        {"a local extra field of its own length", with([](ZipArchive& a) { a.entries[0].localExtra = "abcd"; }), "ok"},
        {"data running into the directory",
         with([](ZipArchive& a) { a.entries.back().compressedSize = 1'000'000; }), "Unsafe ZIP file header."},
        {"one entry over 64 MiB", with([](ZipArchive& a) { a.entries[0].uncompressedSize = 67'108'865; }),
         "Expanded applet package exceeds its size limit."},
        {"all entries over 256 MiB",
         with([](ZipArchive& a) {
             // Each declared size of 60,000,000 stays below the 64 MiB limit for one entry, while
             // five add up to 300,000,000, above the 268,435,456 bytes of 256 MiB. Only the total
             // can therefore cause the refusal.
             for (int i = 0; i < 5; ++i)
                 a.entries.push_back(
                     {.name = "big" + std::to_string(i), .data = "b", .uncompressedSize = 60'000'000});
         }),
         "Expanded applet package exceeds its size limit."},
        {"a directory entry cut off by the end record",
         with([](ZipArchive& a) {
             // These four bytes are the signature that opens a directory entry, with none of the
             // fixed fields that must follow.
             a.directoryPadding = std::string("PK\x01\x02", 4);
             // Both counts go from 3 to 4, so the check goes on to read the cut-off entry. The
             // next row leaves the counts alone, and its extra bytes are reported as leftover
             // content instead.
             a.entriesOnDisk = a.totalEntries = static_cast<std::uint16_t>(a.entries.size() + 1);
         }),
         "Truncated ZIP."},
        {"bytes left in the directory", with([](ZipArchive& a) { a.directoryPadding = "zz"; }),
         "Unexpected ZIP directory content."},
        {"overlapping spans", with([](ZipArchive& a) { a.entries[0].compressedSize = 60; }),
         "Overlapping ZIP entries."},
        {"data before the first entry", with([](ZipArchive& a) { a.prefix = "uncovered"; }), "ok"},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rest; the label tells which
    // row failed.
    for (const auto& c : cases) EXPECT_EQ(messageOf(c.build()), c.message) << c.what;
}

// The table above compares messages only. This pins the error kind, which callers can tell apart
// without reading the text.
TEST(AppletArchive, SymbolicLinkRefusalIsDenied) {
    ZipArchive a = basePackage();
    // In octal 0120777 the leading 012 marks a symbolic link and 0777 is its permissions.
    a.entries.push_back({.name = "l", .data = "x", .mode = 0120777});
    auto r = AppletArchive::validate(buildZip(a));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppletError::Kind::denied);
}

class AppletArchiveExtraction : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    // Members are initialised in the order they are declared, so home must stay before parent and
    // parent before destination.
    fs::path parent = home.root() / "staging-parent";
    fs::path destination = parent / "dest";
    // Only the parent is created. The destination is left to extract, except in the test that
    // fills it beforehand.
    void SetUp() override { fs::create_directories(parent); }

    // Names whatever lies beside the destination, such as a leftover working folder or a file that
    // escaped one level up. It does not look into subfolders.
    std::vector<std::string> outside() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(parent))
            if (e.path() != destination) out.push_back(e.path().filename().string());
        return out;
    }
};

TEST_F(AppletArchiveExtraction, WritesExactlyTheProvedEntriesPrivately) {
    ASSERT_TRUE(AppletArchive::extract(buildZip(basePackage()), destination));
    EXPECT_EQ(treeOf(destination), (std::vector<std::string>{"applet.json", "assets/", "assets/index.html"}));
    EXPECT_EQ(VelmarTesting::readText(destination / "assets/index.html"), std::string(4000, 'h'));
    // The package gives its folder mode 0755, yet the result must be 0700 for folders and 0600 for
    // files: access is for the owner only, whatever the archive states.
    EXPECT_EQ(VelmarTesting::modeOf(destination), 0700u);
    EXPECT_EQ(VelmarTesting::modeOf(destination / "assets"), 0700u);
    EXPECT_EQ(VelmarTesting::modeOf(destination / "applet.json"), 0600u);
    EXPECT_TRUE(outside().empty());
}

// Covers two kinds of mismatch. Records placed before the first listed entry must be ignored and
// the extraction succeed, while a listed entry whose data contradicts its declared size or
// checksum must make it fail.
TEST_F(AppletArchiveExtraction, RefusesWhatTheDirectoryDoesNotProve) {
    struct Case {
        const char* what;
        std::function<void(ZipArchive&)> change;
    };
    const std::vector<Case> cases = {
        {"a hidden symbolic link before the first listed entry",
         [](ZipArchive& a) { a.prefix = localRecord({.name = "link", .data = "/etc/passwd"}); }},
        {"a hidden ../escape before the first listed entry",
         [](ZipArchive& a) { a.prefix = localRecord({.name = "../escape", .data = "out"}); }},
        {"a deflate stream longer than declared",
         [](ZipArchive& a) {
             auto& e = a.entries[2];
             // The stream really expands to 100,000 bytes while the directory declares 4,000, so
             // an extractor that trusted the stream would write 25 times too much.
             e.compressed = rawDeflate(std::string(100'000, 'h'));
             e.uncompressedSize = 4000;
         }},
        {"a wrong CRC", [](ZipArchive& a) { a.entries[0].crc = 0x12345678; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Files left by the previous case would otherwise be counted as results of this one.
        fs::remove_all(destination);
        ZipArchive a = basePackage();
        c.change(a);
        const std::string bytes = buildZip(a);
        auto r = AppletArchive::extract(bytes, destination);
        // Only the hidden-record cases set a prefix, so it also selects which outcome to expect.
        const bool hidden = !a.prefix.empty();
        if (hidden) {
            // The hidden records are bytes no span covers: the check passes
            // and the extraction takes only what the directory lists.
            ASSERT_TRUE(r) << r.error().message;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "Unable to extract applet archive.");
        }
        // Holds for failed extractions too: files may remain in the destination, but only under
        // names the directory lists.
        for (const auto& name : treeOf(destination))
            EXPECT_TRUE(name == "applet.json" || name == "assets/" || name == "assets/index.html") << name;
        EXPECT_TRUE(outside().empty());
        // outside() looks only in the parent folder. This looks one level higher, in the temporary
        // home itself.
        EXPECT_FALSE(fs::exists(home.root() / "escape"));
        if (fs::exists(destination / "assets/index.html")) {
            // A partly written file may stay after a refusal, but never with more than the
            // declared 4,000 bytes.
            EXPECT_LE(fs::file_size(destination / "assets/index.html"), 4000u);
        }
    }
}

TEST_F(AppletArchiveExtraction, NeverWritesThroughWhatTheDestinationHolds) {
    fs::create_directories(destination);
    // Following this link would put assets/index.html into the temporary home as index.html, which
    // the last check of this part looks for.
    fs::create_symlink(home.root(), destination / "assets");
    auto r = AppletArchive::extract(buildZip(basePackage()), destination);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Unable to extract applet archive.");
    EXPECT_FALSE(fs::exists(home.root() / "index.html"));

    // A link beside the package is found by the walk afterwards.
    fs::remove_all(destination);
    fs::create_directories(destination);
    // No entry's path goes through this link, so unpacking itself does not meet it. Its target
    // need not exist for the refusal.
    fs::create_symlink("/nowhere", destination / "stray");
    r = AppletArchive::extract(buildZip(basePackage()), destination);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Applet packages must not contain symbolic links.");
    // Shows that the refusal came after the files were written: a failed extract can leave a
    // filled destination behind.
    EXPECT_TRUE(fs::exists(destination / "applet.json"));
}

TEST_F(AppletArchiveExtraction, ARealPackageZippedFromAFolderExtractsByteForByte) {
    const fs::path source = home.root() / "package";
    fs::create_directories(source / "css/deep");
    VelmarTesting::writeText(source / "applet.json", R"({"id":"com.example.real","name":"R","version":"1.0"})");
    VelmarTesting::writeText(source / "index.html", "<html>\u00e9</html>");
    std::string binary;
    // 7919 is odd, so every run of 256 steps gives each byte value once, zero and line breaks
    // included: 0, 239, 222 and so on. With 70,000 bytes the file is also larger than 64 KiB.
    for (int i = 0; i < 70'000; ++i) binary.push_back(static_cast<char>((i * 7919) % 256));
    VelmarTesting::writeText(source / "css/deep/blob.bin", binary);
    // The accented name checks that a name outside ASCII, as zip stores it, is accepted and
    // restored unchanged.
    VelmarTesting::writeText(source / "caf\u00e9.txt", "accented name");

    const fs::path archive = home.root() / "package.zip";
    // Zipping "." from inside the source keeps entry names relative to the package, and the
    // archive lies outside that folder so it cannot include itself. -r takes in subfolders and -X
    // leaves out extra file attributes. Where the zip program is absent, runIn returns 127 and the
    // test stops here.
    ASSERT_EQ(runIn(source, {"/usr/bin/zip", "-q", "-r", "-X", archive.string(), "."}), 0);
    const std::string bytes = VelmarTesting::readText(archive);
    auto extracted = AppletArchive::extract(bytes, destination);
    ASSERT_TRUE(extracted) << extracted.error().message;
    // Comparing the trees finds extra or missing names; the loop below then compares the contents
    // of the four files.
    EXPECT_EQ(treeOf(destination), treeOf(source));
    for (const auto* name : {"applet.json", "index.html", "css/deep/blob.bin", "caf\u00e9.txt"})
        EXPECT_EQ(VelmarTesting::readText(destination / name), VelmarTesting::readText(source / name)) << name;
    EXPECT_EQ(AppletPaths::fingerprint(destination), AppletPaths::fingerprint(source));
}
