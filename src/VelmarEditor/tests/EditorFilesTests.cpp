/*
 * Exercises EditorFiles against real files in a temporary folder: which paths it accepts, how it
 * decodes text and encodes it again, what it refuses to read, how a save behaves while the same
 * file changes, and how far an index goes. A save is given the revision its text was based on, the
 * SHA-256 hex of the file's bytes, taken from an earlier read or hashed directly by the test. The
 * tests then look at the disk as well as at the returned value. Interference is made repeatable by
 * hooks that run a chosen writer at a named point inside the save. Work that needs lesser rights
 * runs in a forked child, so the test process stays root.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "VelmarEditor/EditorFiles.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarEditor;
namespace fs = std::filesystem;
using VelmarTesting::readText;
using VelmarTesting::writeText;

namespace {

// The project sits one level below the temporary directory, so "../project/real.txt" names a file
// that really exists and only the path rule can refuse it.
class EditorFilesTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory dir;
    fs::path root() const { return dir.path() / "project"; }
    void SetUp() override { fs::create_directories(root()); }
    // Makes missing parent folders first, so a nested path needs no preparation.
    void put(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
        fs::create_directories((root() / path).parent_path());
        writeText(root() / path, bytes, mode);
    }
    // Gives the contents, not the names, of staging files directly under the root, so a test can
    // tell whose bytes were left behind. Subfolders are not searched.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root()))
            if (e.path().filename().string().starts_with(".velmar-edit-")) out.push_back(readText(e.path()));
        return out;
    }
};

// An error need not carry an EditorFailure; the description then stands in, so an assertion still
// prints a reason.
std::string failureName(const EditorError& e) {
    if (auto f = e.failure()) return std::string(toString(*f));
    return e.description();
}

}  // namespace

TEST(EditorFilesPathRule, AcceptsOnlyPlainRelativePaths) {
    // The .git rule is about a whole component: ".git" and "a/.git/config" are refused, while
    // ".gitignore", ".github/x" and "a/.git2" pass. "node_modules/x.js" is a valid path although
    // the index leaves that folder out. The literal before "b" is split because a hex escape would
    // otherwise take the b as another digit.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.txt", true}, {"src/main.cpp", true}, {".github/x", true}, {".gitignore", true}, {"a/.git2", true},
        {"node_modules/x.js", true}, {"", false}, {"/etc/passwd", false}, {"a\\b", false}, {"a//b", false},
        {"a/", false}, {"./a", false}, {"a/./b", false}, {"../x", false}, {"a/../b", false}, {".git", false},
        {"a/.git/config", false}, {"a\tb", false}, {"a\xE2\x80\x8B" "b", false} /* U+200B, format */,
        {"bad\xFF", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(EditorFiles::valid(path), ok) << path;
}

TEST_F(EditorFilesTest, EncodingsRoundTripByteForByte) {
    // `savedBack` differs from `bytes` only in the mixed row, where the single `crlf` flag cannot
    // record which lines ended in a bare LF.
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        bool crlf, bom;
        std::string savedBack;  // the bytes saving `text` unchanged writes
    };
    // In the "CR CR LF" row only the last CR belongs to a line ending: "a\r\r\nb" reads as
    // "a\r\nb", and saving turns that LF back into CRLF, which restores both CRs. A save that left
    // an existing "\r\n" alone would lose one.
    const std::vector<Case> cases = {
        {"BOM and CRLF", "\xEF\xBB\xBF" "a\r\nb\r\n", "a\nb\n", true, true, "\xEF\xBB\xBF" "a\r\nb\r\n"},
        {"mixed endings become CRLF", "a\r\nb\nc", "a\nb\nc", true, false, "a\r\nb\r\nc"},
        {"lone CR stays", "a\rb\n", "a\rb\n", false, false, "a\rb\n"},
        {"CR CR LF", "a\r\r\nb", "a\r\nb", true, false, "a\r\r\nb"},
        {"empty", "", "", false, false, ""},
    };
    EditorFiles files(root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("f.txt", c.bytes);
        auto file = files.read("f.txt");
        ASSERT_TRUE(file) << failureName(file.error());
        EXPECT_EQ(file->text, c.text);
        EXPECT_EQ(file->crlf, c.crlf);
        EXPECT_EQ(file->bom, c.bom);
        // The revision covers the raw bytes, with BOM and CRs, not the decoded text.
        EXPECT_EQ(file->revision, VelmarPlatform::sha256Hex(c.bytes));
        auto saved = files.save("f.txt", file->text, file->revision, file->crlf, file->bom);
        ASSERT_TRUE(saved) << failureName(saved.error());
        EXPECT_EQ(readText(root() / "f.txt"), c.savedBack);
        // The returned revision describes the bytes just written, so it can serve as the base of a
        // next save without another read. In the mixed row it differs from the revision that was
        // read.
        EXPECT_EQ(saved->revision, VelmarPlatform::sha256Hex(c.savedBack));
        EXPECT_TRUE(leftovers().empty());
    }
    // Rows holding a NUL give their length explicitly; built from the bare literal, the string
    // would end at the first NUL and the row would test something else.
    const std::vector<std::pair<const char*, std::string>> binary = {
        {"invalid UTF-8", "a\xC3(b"},
        {"NUL", std::string("a\0b", 3)},
        {"UTF-16 with its BOM", std::string("\xFF\xFE" "a\0", 4)},
        {"overlong slash", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"},
    };
    for (const auto& [name, bytes] : binary) {
        put("b.bin", bytes);
        auto file = files.read("b.bin");
        ASSERT_FALSE(file) << name;
        EXPECT_EQ(file.error().failure(), EditorFailure::binary) << name;
    }
}

// Puts one of each kind of entry in the project and reads them all through the same table, so the
// failure for each kind is fixed as well as the refusal.
TEST_F(EditorFilesTest, RefusesWhatIsNotOnePlainFile) {
    put("real.txt", "x");
    put("dir/inner.txt", "x");
    fs::create_symlink("real.txt", root() / "link.txt");
    fs::create_directory_symlink("dir", root() / "dirlink");
    put("hard.txt", "x");
    fs::create_hard_link(root() / "hard.txt", root() / "hard2.txt");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // read that opened it plainly would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = (root() / "sock").string();
    // `sun_path` is a fixed array. The strict comparison leaves room for the terminator that
    // strcpy adds, and a long temporary path stops the test here.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    // Binding is what creates the socket's entry in the folder; no listener is needed.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    {
        // Sparse: the size alone refuses it, nothing is read.
        const int fd = ::open((root() / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::ftruncate(fd, 50'000'000), 0);
        ::close(fd);
    }
    // Together these two fix the bound as inclusive: exactly `maximumBytes` opens, one byte more
    // is tooLarge.
    put("exact.txt", std::string(EditorFiles::maximumBytes, 'a'));
    put("over.txt", std::string(EditorFiles::maximumBytes + 1, 'a'));

    // An empty optional means the read must succeed. An absent file in an existing folder is
    // missing, but an absent parent folder gives unsafePath. A link in the middle of a path is
    // refused like one at its end, and "hard.txt" is refused because a second name shares its
    // inode.
    const std::vector<std::pair<std::string, std::optional<EditorFailure>>> cases = {
        {"link.txt", EditorFailure::unsafePath},     {"dirlink/inner.txt", EditorFailure::unsafePath},
        {"hard.txt", EditorFailure::unsafePath},     {"fifo", EditorFailure::unsafePath},
        {"sock", EditorFailure::unsafePath},         {"sparse", EditorFailure::tooLarge},
        {"exact.txt", std::nullopt},                 {"over.txt", EditorFailure::tooLarge},
        {"nothing.txt", EditorFailure::missing},     {"nowhere/x.txt", EditorFailure::unsafePath},
        {"dir/inner.txt", std::nullopt},             {"../project/real.txt", EditorFailure::unsafePath},
    };
    EditorFiles files(root());
    for (const auto& [path, expected] : cases) {
        auto file = files.read(path);
        if (!expected) {
            EXPECT_TRUE(file) << path << ": " << failureName(file.error());
            continue;
        }
        ASSERT_FALSE(file) << path;
        EXPECT_EQ(file.error().failure(), *expected) << path;
    }
    ::close(sock);
    // Saving goes through the same read: a link is never written through.
    auto saved = files.save("link.txt", "y", VelmarPlatform::sha256Hex("x"), false, false);
    // The revision passed is that of the link's target, so a save that followed the link would
    // have found a match and gone ahead.
    ASSERT_FALSE(saved);
    EXPECT_EQ(readText(root() / "real.txt"), "x");
}

// Takes one revision and lets it go stale in two ways, by a changed file and then by a deleted
// one, to show that the two are told apart.
TEST_F(EditorFilesTest, SaveChecksTheRevisionAndNeverCreates) {
    EditorFiles files(root());
    put("a.txt", "one");
    auto file = files.read("a.txt");
    ASSERT_TRUE(file);
    // Replaces the content after the read, so `file->revision` still hashes "one" while the disk
    // holds "theirs".
    put("a.txt", "theirs");
    auto conflict = files.save("a.txt", "mine", file->revision, false, false);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().failure(), EditorFailure::conflict);
    EXPECT_EQ(readText(root() / "a.txt"), "theirs");

    fs::remove(root() / "a.txt");
    // The same old revision now gives missing, not conflict, and the save must not bring the file
    // back.
    auto missing = files.save("a.txt", "mine", file->revision, false, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().failure(), EditorFailure::missing);
    EXPECT_FALSE(fs::exists(root() / "a.txt"));

    put("b.txt", "x");
    // The revision matches here, so the NUL in the text is the only ground for refusal. On saving
    // it is reported as tooLarge, whereas a NUL met on reading is binary.
    auto nul = files.save("b.txt", std::string("a\0", 2), VelmarPlatform::sha256Hex("x"), false, false);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().failure(), EditorFailure::tooLarge);
    EXPECT_TRUE(leftovers().empty());
}

namespace {

// The ways the file can change under a save: a new inode under the name, new bytes in the same
// inode, no name at all, or a link in its place.
enum class Writer { renameOver, inPlace, remove, symlink };

// Carries out one change synchronously, so it is complete before the save goes on. `content` is
// used only by the two writers that leave a regular file.
void runWriter(Writer writer, const fs::path& file, const std::string& content) {
    switch (writer) {
        case Writer::renameOver: {
            // Staged in the same folder so that the rename stays on one filesystem and replaces
            // the name in a single step. The staging name lacks the ".velmar-edit-" prefix, so
            // `leftovers` would not count it.
            const fs::path staging = file.parent_path() / "staging.tmp";
            writeText(staging, content, 0644);
            fs::rename(staging, file);
            break;
        }
        case Writer::inPlace: {
            // Truncates and rewrites the same inode, which a comparison of inode numbers alone
            // would not notice. The stream is closed, and so flushed, on leaving this block.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << content;
            break;
        }
        case Writer::remove: fs::remove(file); break;
        case Writer::symlink: {
            const fs::path staging = file.parent_path() / "staging.lnk";
            // A link cannot be created over an existing name, so it is made beside the file and
            // renamed over it. The rename moves the link itself and does not touch its target.
            fs::create_symlink("/etc/hostname", staging);
            fs::rename(staging, file);
            break;
        }
    }
}

const char* writerName(Writer w) {
    switch (w) {
        case Writer::renameOver: return "rename over";
        case Writer::inPlace: return "write in place";
        case Writer::remove: return "delete";
        case Writer::symlink: return "symbolic link";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "";
}

}  // namespace

// Crosses three points of the save with four kinds of writer. A change before the exchange must
// fail the save. After the exchange the editor's bytes were already in place, so the save counts
// as done and the later change simply stands on top of it.
TEST_F(EditorFilesTest, AnotherWriterDuringTheSaveIsNeverLost) {
    struct Row {
        EditorSavePoint point;
        Writer writer;
        std::optional<EditorFailure> outcome;  // none: saved
    };
    using P = EditorSavePoint;
    using W = Writer;
    const EditorFailure C = EditorFailure::conflict;
    // A removal before the exchange is unavailable, not conflict: there is no longer a file under
    // the name to exchange with.
    const std::vector<Row> rows = {
        {P::beforeExchange, W::renameOver, C},   {P::beforeExchange, W::inPlace, C},
        {P::beforeExchange, W::remove, EditorFailure::unavailable}, {P::beforeExchange, W::symlink, C},
        {P::afterExchange, W::renameOver, {}},   {P::afterExchange, W::inPlace, {}},
        {P::afterExchange, W::remove, {}},       {P::afterExchange, W::symlink, {}},
        {P::afterDisplacedRead, W::renameOver, {}}, {P::afterDisplacedRead, W::inPlace, {}},
        {P::afterDisplacedRead, W::remove, {}},  {P::afterDisplacedRead, W::symlink, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(writerName(row.writer)) + " at " + std::to_string(static_cast<int>(row.point)));
        // Starts each row from an empty folder, so a staging file left by one row cannot be blamed
        // on the next.
        fs::remove_all(root());
        fs::create_directories(root());
        put("f.txt", "base");
        EditorFiles files(root());
        // The hook is called with the point the save has reached, and the writer acts only at the
        // row's own point. The captured references stay valid because `files` does not outlive the
        // iteration.
        files.setSaveHook([&](EditorSavePoint point) {
            if (point == row.point) runWriter(row.writer, root() / "f.txt", "theirs");
        });
        // The revision matches the "base" written above, so any conflict can only come from the
        // hook.
        auto saved = files.save("f.txt", "mine", VelmarPlatform::sha256Hex("base"), false, false);
        if (row.outcome) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().failure(), *row.outcome);
        } else {
            EXPECT_TRUE(saved) << failureName(saved.error());
        }
        // The other writer's change is what stands under the name.
        const fs::path f = root() / "f.txt";
        switch (row.writer) {
            case W::renameOver:
            case W::inPlace: EXPECT_EQ(readText(f), "theirs"); break;
            // symlink_status does not follow links, so even a dangling link would count as
            // something still standing under the name.
            case W::remove: EXPECT_FALSE(fs::exists(fs::symlink_status(f))); break;
            case W::symlink: EXPECT_TRUE(fs::is_symlink(f)); break;
        }
        // No leftover holds anything but the base the other writer replaced.
        for (const auto& left : leftovers()) EXPECT_NE(left, "theirs");
    }
}

// Two changes meet one save. "second" replaces "base" before the exchange, so the exchange
// displaces "second" where the save expected "base" and has to be undone. Just before it is
// undone, the third writer changes the name again. Undoing it blindly would put "second" back at
// the cost of the third writer's work.
TEST_F(EditorFilesTest, AThirdWriterBeforeTheExchangeBackIsKept) {
    for (Writer third : {Writer::renameOver, Writer::inPlace, Writer::remove, Writer::symlink}) {
        SCOPED_TRACE(writerName(third));
        fs::remove_all(root());
        fs::create_directories(root());
        put("f.txt", "base");
        EditorFiles files(root());
        files.setSaveHook([&](EditorSavePoint point) {
            if (point == EditorSavePoint::beforeExchange) runWriter(Writer::renameOver, root() / "f.txt", "second");
            if (point == EditorSavePoint::beforeExchangeBack) runWriter(third, root() / "f.txt", "third");
        });
        auto saved = files.save("f.txt", "mine", VelmarPlatform::sha256Hex("base"), false, false);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().failure(), EditorFailure::conflict);
        // Both other writers' work survives, under the name or beside it.
        std::vector<std::string> found = leftovers();
        const fs::path f = root() / "f.txt";
        // Read only if it is a regular file: after the symlink writer, reading through the name
        // would return the content of a file outside the project.
        if (fs::is_regular_file(fs::symlink_status(f))) found.push_back(readText(f));
        EXPECT_NE(std::find(found.begin(), found.end(), "second"), found.end());
        // The other two writers leave no "third" bytes, so there is nothing to look for.
        if (third == Writer::renameOver || third == Writer::inPlace) {
            EXPECT_NE(std::find(found.begin(), found.end(), "third"), found.end());
        }
        if (third == Writer::symlink) {
            bool link = fs::is_symlink(f);
            // The exchange back may have moved the link to another name, so the whole folder is
            // searched, without following links.
            for (const auto& e : fs::directory_iterator(root())) link = link || fs::is_symlink(e.symlink_status());
            EXPECT_TRUE(link);
        }
    }
}

namespace {
// The seam's callbacks capture nothing and reach their state through these variables, which must
// therefore be set before the save runs.
Writer fallbackWriter;
fs::path fallbackFile;
int fallbackStep = 0;
}  // namespace

// Runs the save with the exchange reported as unsupported and lets another writer in at each of
// the fallback's three steps in turn. "theirs" must be found in every case, under the name or in a
// staging file.
TEST_F(EditorFilesTest, TheExchangeFallbackKeepsEveryWriter) {
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        fs::remove_all(root());
        fs::create_directories(root());
        put("f.txt", "base");
        fallbackWriter = Writer::renameOver;
        fallbackFile = root() / "f.txt";
        fallbackStep = step;
        // The first callback supplies the error that sends the save to its fallback; the second is
        // told each step's number and runs the writer at the chosen one.
        VelmarPlatform::setExchangeSeam({[] { return EINVAL; },
                                         [](int s) {
                                             if (s == fallbackStep) runWriter(fallbackWriter, fallbackFile, "theirs");
                                         }});
        EditorFiles files(root());
        auto saved = files.save("f.txt", "mine", VelmarPlatform::sha256Hex("base"), false, false);
        // Cleared straight after the save and before any check, because the seam is not tied to
        // this `files` object and would otherwise reach later saves.
        VelmarPlatform::setExchangeSeam({});
        std::vector<std::string> found = leftovers();
        // Looks for the name by listing the folder, since after a failed fallback "f.txt" may not
        // be there to read.
        for (const auto& e : fs::directory_iterator(root()))
            if (e.path().filename() == "f.txt") found.push_back(readText(e.path()));
        EXPECT_NE(std::find(found.begin(), found.end(), "theirs"), found.end());
        // At step 3 our bytes were in place and "theirs" came after them.
        EXPECT_EQ(saved.has_value(), step == 3);
    }
}

// The expected order lists a whole level before the contents of its folders, with files and
// folders mixed. Names compare without regard to case and digits by value: "File2.txt" precedes
// "file10.txt" because 2 is less than 10, where a plain comparison of characters would put "1"
// first.
TEST_F(EditorFilesTest, IndexWalksInFileBrowserOrderWithinItsBounds) {
    put("file10.txt", "");
    put("File2.txt", "");
    put("b/inner.txt", "");
    put("a/z.txt", "");
    put(".gitignore", "");
    put(".github/ci.yml", "");
    // "venv" and "vendor" are made as plain files here, so they are left out by name, whatever
    // kind of entry bears it.
    for (const char* skipped : {".git/HEAD", "node_modules/x.js", "venv", "vendor", ".velmarix/y", "DerivedData/z"})
        put(skipped, "");
    {
        // Names that no path may carry, made from raw bytes.
        writeText(root() / "tab\tname", "");
        writeText(root() / "zw\xE2\x80\x8Bname", "");
        writeText(root() / "back\\slash", "");
    }
    // Links to a folder and to a file are both absent from the expected list, so the walk neither
    // follows nor names them.
    fs::create_directory_symlink("a", root() / "alink");
    fs::create_symlink("file10.txt", root() / "flink");
    EditorFiles files(root());
    auto index = files.index();
    ASSERT_TRUE(index);
    std::vector<std::string> paths;
    // The added slash makes the comparison check the `directory` flag along with the path.
    for (const auto& e : index->entries) paths.push_back(e.path + (e.directory ? "/" : ""));
    const std::vector<std::string> expected = {".github/", ".gitignore", "a/",         "b/",
                                               "File2.txt", "file10.txt", ".github/ci.yml", "a/z.txt",
                                               "b/inner.txt"};
    EXPECT_EQ(paths, expected);
    // Entries left out by rule do not set `limited`, which stands for the depth and count bounds.
    EXPECT_FALSE(index->limited);

    std::stop_source stop;
    // Stopped before the walk begins, so the outcome does not depend on timing.
    stop.request_stop();
    auto cancelled = files.index(stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().cancelled());

    // A root that does not exist is an error, not an empty index.
    EXPECT_EQ(EditorFiles(root() / "absent").index().error().failure(), EditorFailure::unavailable);
}

TEST_F(EditorFilesTest, IndexBoundsDepthAndCount) {
    std::string deep;
    // Builds "d1/d2/…/d24", so "below.txt" would be a path of 25 components.
    for (int i = 1; i <= 24; ++i) deep += (i > 1 ? "/d" : "d") + std::to_string(i);
    fs::create_directories(root() / deep);
    writeText(root() / deep / "below.txt", "");
    {
        EditorFiles files(root());
        auto index = files.index();
        ASSERT_TRUE(index);
        EXPECT_TRUE(index->limited);
        // The folder of 24 components is listed, not entered.
        EXPECT_EQ(index->entries.back().path, deep);
        // One folder for each level and nothing else: "below.txt" is not counted.
        EXPECT_EQ(index->entries.size(), 24u);
    }
    fs::remove_all(root());
    fs::create_directories(root() / "many");
    for (int i = 0; i < 19'999; ++i) writeText(root() / "many" / ("f" + std::to_string(i)), "");
    EditorFiles files(root());
    auto index = files.index();
    ASSERT_TRUE(index);
    // One folder and 19,999 files: exactly 20,000, and limited all the same.
    EXPECT_EQ(index->entries.size(), 20'000u);
    EXPECT_TRUE(index->limited);
}

// Replacing a file creates a new inode, which would by default belong to the saving user, so each
// attribute has to be carried over. Root is needed to give the file to another owner first.
TEST_F(EditorFilesTest, KeepsOwnerGroupModeAndACL) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    put("team.txt", "old", 0640);
    const fs::path f = root() / "team.txt";
    ASSERT_EQ(::chown(f.c_str(), 1234, 1234), 0);
    // An access ACL granting user 4321 read: user::rw-, user:4321:r--, group::r--, mask::r--, other::---.
    struct Entry {
        // Two 16-bit fields and one 32-bit field fill 8 bytes without padding, so entries can be
        // appended as raw memory: 4 bytes of header and 5 entries make 44 bytes.
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    std::string acl(4, '\0');
    const std::uint32_t version = 2;
    std::memcpy(acl.data(), &version, 4);
    for (Entry e : {Entry{0x01, 6, 0xFFFFFFFF}, Entry{0x02, 4, 4321}, Entry{0x04, 4, 0xFFFFFFFF},
                    Entry{0x10, 4, 0xFFFFFFFF}, Entry{0x20, 0, 0xFFFFFFFF}})
        acl.append(reinterpret_cast<const char*>(&e), sizeof e);
    // Not every filesystem takes ACLs. Without them only the final comparison is dropped and the
    // other checks still run.
    const bool hasACL = ::setxattr(f.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    // Taken after the ACL is set, because on a file with an ACL the group bits of the mode show
    // the mask entry.
    struct stat before {};
    ::stat(f.c_str(), &before);
    EditorFiles files(root());
    auto saved = files.save("team.txt", "new", VelmarPlatform::sha256Hex("old"), false, false);
    ASSERT_TRUE(saved) << failureName(saved.error());
    struct stat after {};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    EXPECT_EQ(readText(f), "new");
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 1234u);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    if (hasACL) {
        std::string got(256, '\0');
        const ssize_t n = ::getxattr(f.c_str(), "system.posix_acl_access", got.data(), got.size());
        ASSERT_GT(n, 0);
        // Cut to the length returned, so an entry added or lost would also fail the comparison.
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, acl);
    }
}

namespace {

// Runs `work` as nobody in a child; its exit status.
int asNobody(const std::function<int()>& work) {
    // The child works on a copy of this process's memory: whatever `work` assigns is lost to the
    // parent, and only the exit status comes back.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. _exit keeps the child from running the test program's exit handlers and flushing
        // its inherited buffers a second time.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 101 stands for a child that did not exit normally and 100 for rights that could not be
    // dropped, both apart from the small values `work` returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Runs the command-line tool and returns nonzero for any failure, including a tool that is not
// installed, so a caller can skip its test.
int chattr(const char* flag, const fs::path& file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("chattr", "chattr", flag, file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

TEST_F(EditorFilesTest, ASaveNeverTakesWhatTheUserMayNotWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // A folder everyone may write, on a path nobody can reach.
    char pattern[] = "/tmp/velmar-editor-rights-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path shared = pattern;
    // mkdtemp makes the folder private to its owner. Opened to everyone, it lets nobody create and
    // rename files inside it, so the folder's rights alone would allow replacing "readonly.txt";
    // the refusal has to come from the file's own mode.
    fs::permissions(shared, fs::perms::all);
    writeText(shared / "readonly.txt", "keep", 0444);
    writeText(shared / "group.txt", "old", 0664);
    // Nobody is not the owner and may write only through group 65534. An unprivileged process
    // cannot give a new file to user 1234, so replacing this file would lose its owner.
    ASSERT_EQ(::chown((shared / "group.txt").c_str(), 1234, 65534), 0);
    // Sets the bits outright, so that a umask at creation cannot decide whether the group may
    // write.
    ASSERT_EQ(::chmod((shared / "group.txt").c_str(), 0664), 0);

    const int readonly = asNobody([&] {
        EditorFiles files(shared);
        auto saved = files.save("readonly.txt", "mine", VelmarPlatform::sha256Hex("keep"), false, false);
        return !saved && saved.error().failure() == EditorFailure::unavailable ? 0 : 1;
    });
    EXPECT_EQ(readonly, 0);
    EXPECT_EQ(readText(shared / "readonly.txt"), "keep");

    // The last argument is asked before the file is changed in a way that cannot keep its owner by
    // replacement. Answering false ends the save with the old content untouched.
    const int refusedFirst = asNobody([&] {
        EditorFiles files(shared);
        auto saved = files.save("group.txt", "new", VelmarPlatform::sha256Hex("old"), false, false, [] { return false; });
        return !saved && saved.error().failure() == EditorFailure::unavailable ? 0 : 1;
    });
    EXPECT_EQ(refusedFirst, 0);
    EXPECT_EQ(readText(shared / "group.txt"), "old");
    const int group = asNobody([&] {
        EditorFiles files(shared);
        // Lives in the child, so it is folded into the exit status: 0 also proves that the
        // callback was asked.
        bool kept = false;
        auto saved = files.save("group.txt", "new", VelmarPlatform::sha256Hex("old"), false, false, [&] {
            kept = true;
            return true;
        });
        return saved && saved->revision == VelmarPlatform::sha256Hex("new") && kept ? 0 : 1;
    });
    EXPECT_EQ(group, 0);
    struct stat st {};
    ASSERT_EQ(::stat((shared / "group.txt").c_str(), &st), 0);
    EXPECT_EQ(readText(shared / "group.txt"), "new");
    // Owner and group are unchanged although the saver could not have set them on a new file.
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    // `leftovers` looks only in the fixture's project folder, so this folder is searched here
    // directly.
    for (const auto& e : fs::directory_iterator(shared))
        EXPECT_FALSE(e.path().filename().string().starts_with(".velmar-edit-")) << e.path();

    // A folder the user cannot read is left out of the index, nothing more.
    fs::create_directories(shared / "locked");
    writeText(shared / "locked" / "hidden.txt", "", 0644);
    // Leaves access to root alone, so nobody sees the folder's name in its parent but cannot list
    // what is inside.
    fs::permissions(shared / "locked", fs::perms::owner_all);
    fs::create_directories(shared / "open");
    writeText(shared / "open" / "x.txt", "", 0644);
    // 1 means the index failed as a whole, 2 that it listed the wrong entries.
    const int index = asNobody([&] {
        auto listed = EditorFiles(shared).index();
        if (!listed) return 1;
        bool locked = false, hidden = false, inner = false;
        for (const auto& e : listed->entries) {
            locked = locked || e.path == "locked";
            hidden = hidden || e.path == "locked/hidden.txt";
            inner = inner || e.path == "open/x.txt";
        }
        return locked && !hidden && inner ? 0 : 2;
    });
    EXPECT_EQ(index, 0);
    // This folder lies outside the fixture's directory, so nothing else removes it.
    fs::remove_all(shared);
}

// The immutable flag binds root as well, so unlike a mode it makes the save fail whoever runs the
// test.
TEST_F(EditorFilesTest, AnImmutableFileFailsCleanly) {
    put("frozen.txt", "ice");
    const fs::path f = root() / "frozen.txt";
    if (chattr("+i", f) != 0) GTEST_SKIP() << "no immutable flag here";
    EditorFiles files(root());
    auto saved = files.save("frozen.txt", "water", VelmarPlatform::sha256Hex("ice"), false, false);
    // Cleared before the first assertion: a failed ASSERT returns at once, and the fixture could
    // not delete a file that is still immutable.
    chattr("-i", f);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().failure(), EditorFailure::unavailable);
    EXPECT_EQ(readText(f), "ice");
    EXPECT_TRUE(leftovers().empty());
}
