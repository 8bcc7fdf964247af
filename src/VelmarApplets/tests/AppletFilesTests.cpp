/*
 * Drives the applet file methods through the service and checks the reply, the stored grants and
 * the files on disk together. The fixture starts the service with two applets and answers its
 * panels and permission questions from scripted values. A test queues a panel answer, makes the
 * call that shows the panel, and passes the token from the reply to later reads, writes and
 * listings. That token is the id of a grant in the applet's registry record, so tests can compare
 * the two directly. Answers are used up in the order they were queued, and a panel with nothing
 * queued counts as cancelled.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>

#include "ServiceFixture.h"
#include "VelmarApplets/AppletFiles.h"
#include "VelmarPlatform/Base64.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
using nlohmann::json;

namespace {

// The panels as the user would answer them, one scripted answer per panel.
struct ScriptedPanels : AppletFilePanels {
    // Each panel takes its answer from the front. A queued nullopt and an empty queue both mean
    // that the user cancelled, so a test that wants a cancel simply queues nothing.
    std::deque<std::optional<std::vector<fs::path>>> opens;
    std::deque<std::optional<fs::path>> saves;
    // The options of each panel shown, kept so that tests can check titles, filters and suggested
    // names, and can tell that no panel was shown at all.
    std::vector<AppletOpenPanelOptions> openAsked;
    std::vector<AppletSavePanelOptions> saveAsked;

    std::optional<std::vector<fs::path>> open(const AppletOpenPanelOptions& options) override {
        // Recorded before the answer is looked up, so a cancelled panel leaves its options behind
        // as well.
        openAsked.push_back(options);
        if (opens.empty()) return std::nullopt;
        // Copied out before pop_front() destroys the element. The empty check above has to come
        // first, because front() on an empty deque is undefined.
        auto answer = opens.front();
        opens.pop_front();
        return answer;
    }
    std::optional<fs::path> save(const AppletSavePanelOptions& options) override {
        saveAsked.push_back(options);
        if (saves.empty()) return std::nullopt;
        auto answer = saves.front();
        saves.pop_front();
        return answer;
    }
};

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next line runs. An existing file is truncated in place and keeps its inode and mode,
// which the tests on replaced files rely on.
void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Uses lstat, so for a link this is the inode of the link and not of its target.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_ino;
}

// The applet com.example.p makes the calls unless a test names another caller; com.example.q is
// there to try tokens that belong to somebody else.
class FilesTest : public ServiceFixture {
protected:
    void SetUp() override {
        // Both packages are written before start(), because their installations are looked up by
        // identifier right after it.
        writePackage(root / "packages/p", manifestJSON("com.example.p", "Pager", "1"));
        writePackage(root / "packages/q", manifestJSON("com.example.q", "Other", "1"));
        start();
        id = installation("com.example.p")->id;
        service->setEnabled(id, true);
        service->setEnabled(installation("com.example.q")->id, true);
        // The service points at the fixture's own member, so a test can queue answers at any time,
        // or set the pointer to nullptr to run without panels.
        service->filePanels = &panels;
        // Title and message are joined by "|" so that one comparison covers both. The answer is
        // read from allow when the question is asked, which lets a test change its mind between
        // two calls.
        service->permissionDecision = [this](const std::string& title, const std::string& message) {
            questions.push_back(title + "|" + message);
            return allow;
        };
        user = home.root() / "user";
        fs::create_directories(user);
    }

    // Sends one method to the service and returns its reply. The callback writes to a local
    // variable, so the reply has to arrive before handle() returns; if none has, the result is the
    // error "no reply".
    std::expected<json, AppletError> call(const std::string& method, const json& params,
                                          std::optional<VelmarCore::UUID> caller = std::nullopt) {
        std::optional<std::expected<json, AppletError>> out;
        service->handle(method, params, caller.value_or(id), [&](auto r) { out = std::move(r); });
        if (!out) return std::unexpected(AppletError::invalid("no reply"));
        return *out;
    }
    // Reduces a reply to one string, "ok" or the error text, so that tables can list successes and
    // failures side by side.
    static std::string message(const std::expected<json, AppletError>& r) { return r ? "ok" : r.error().message; }

    // A folder grant through "files.grant".
    std::string grantFolder(const fs::path& folder, bool write) {
        // Queues the folder and then asks for it, so no older answer may still be waiting in the
        // queue. With write set, the permission question is asked too and allow must be true. A
        // refused grant gives an empty token, which is why callers check for that before they go
        // on.
        panels.opens.push_back(std::vector<fs::path>{folder});
        auto entry = call("files.grant", {{"write", write}});
        return entry ? entry->at("token").get<std::string>() : "";
    }
    // Reads the registry in memory, not the stored file. The reference leads into the live record,
    // and a call that adds a grant can move the elements, so don't hold on to one across such a
    // call.
    const std::vector<AppletGrant>& grants() const {
        return service->registry().records[*service->recordIndex(id)].grants;
    }

    ScriptedPanels panels;
    std::vector<std::string> questions;
    bool allow = true;
    VelmarCore::UUID id;
    fs::path user;
};

}  // namespace

// Grants add up through this test: two from the chosen files, a third from the folder and a fourth
// from the writable folder. The refused write, the cancelled panel, the missing panels and the
// chosen link must add none, so the count is still four at the end.
TEST_F(FilesTest, OpenAndGrantFollowThePanelsAndStoreBookmarks) {
    writeFile(user / "a.log", "hello");
    // 0xff cannot occur in UTF-8, so this file has no text form. The colon in its name is an
    // ordinary character that must not upset the handling of the path.
    writeFile(user / "b:c.bin", std::string("\xff\xfe", 2));

    panels.opens.push_back(std::vector<fs::path>{user / "a.log", user / "b:c.bin"});
    // Shows how the filter is built. ".log" and "Txt." lose their dots and are put in lower case,
    // then each gives a lower and an upper case pattern. "" and ".." have nothing left after that
    // and drop out, as does the 3, which is not text; the other entries still count.
    auto opened = call("files.open", {{"multiple", true}, {"extensions", {".log", "Txt.", "", "..", 3}}});
    ASSERT_TRUE(opened) << message(opened);
    EXPECT_EQ(panels.openAsked.back(),
              (AppletOpenPanelOptions{false, true, {"*.log", "*.LOG", "*.txt", "*.TXT"}, "Pager: choose files to open"}));
    ASSERT_EQ(opened->size(), 2u);
    EXPECT_EQ((*opened)[0]["name"], "a.log");
    EXPECT_EQ((*opened)[0]["path"], (user / "a.log").string());
    EXPECT_EQ((*opened)[0]["text"], "hello");
    EXPECT_EQ((*opened)[0]["base64"], "aGVsbG8=");
    EXPECT_EQ((*opened)[0]["size"], 5);
    EXPECT_EQ((*opened)[0]["directory"], false);
    EXPECT_FALSE((*opened)[1].contains("text"));  // not UTF-8
    EXPECT_EQ((*opened)[1]["size"], 2);

    ASSERT_EQ(grants().size(), 2u);
    const auto& grant = grants()[0];
    EXPECT_EQ(grant.id, (*opened)[0]["token"]);
    EXPECT_EQ(grant.kind, "file");
    EXPECT_EQ(grant.label, "Read \u00B7 " + (user / "a.log").string());
    EXPECT_FALSE(grant.writable);
    // Device and inode are read from the file system here, so the bookmark is compared with the
    // real identity of the file. The bookmark itself is JSON stored as bytes.
    struct stat st {};
    ::stat((user / "a.log").c_str(), &st);
    EXPECT_EQ(json::parse(grant.bookmark->begin(), grant.bookmark->end()),
              json({{"path", (user / "a.log").string()}, {"device", st.st_dev}, {"inode", st.st_ino}, {"kind", "file"}}));
    // Stored at once.
    auto stored = json::parse(VelmarTesting::readText(root / "registry.json"));
    // The order of the two applets in the stored file is not assumed, so both are added up. The
    // second applet has no grants, which leaves the two files.
    EXPECT_EQ(stored["records"][0]["grants"].size() + stored["records"][1]["grants"].size(), 2u);

    // Folder mode ignores "multiple" and "extensions" and carries no content.
    fs::create_directory(user / "logs");
    panels.opens.push_back(std::vector<fs::path>{user / "logs"});
    auto folder = call("files.open", {{"directory", true}, {"multiple", true}, {"extensions", {"log"}}});
    ASSERT_TRUE(folder) << message(folder);
    EXPECT_EQ(panels.openAsked.back(), (AppletOpenPanelOptions{true, false, {}, "Pager: choose a folder to grant access to"}));
    // A folder entry has no size, text or base64, and gives the same flag under two names,
    // "directory" and "isDirectory".
    EXPECT_EQ(*folder, json::array({{{"name", "logs"},
                                     {"path", (user / "logs").string()},
                                     {"token", grants().back().id},
                                     {"directory", true},
                                     {"isDirectory", true}}}));

    // Writing needs consent; a refusal stores nothing.
    allow = false;
    panels.opens.push_back(std::vector<fs::path>{user / "logs"});
    // The panel comes first and the question after it, since the question names the chosen folder.
    // The refusal therefore uses up the queued answer, and the next attempt has to queue the
    // folder again.
    EXPECT_EQ(message(call("files.grant", {{"write", true}})), "Write access cancelled.");
    EXPECT_EQ(questions.back(), "Allow writing to this folder?|Pager will be able to create and change files in " +
                                    (user / "logs").string() + ".");
    allow = true;
    panels.opens.push_back(std::vector<fs::path>{user / "logs"});
    auto writable = call("files.grant", {{"write", true}});
    ASSERT_TRUE(writable);
    EXPECT_EQ((*writable)["directory"], true);
    EXPECT_TRUE(grants().back().writable);
    EXPECT_EQ(grants().back().label, "Read/write \u00B7 " + (user / "logs").string());
    // Two files, the read-only folder and the writable one. A grant left behind by the refusal
    // would make it five.
    EXPECT_EQ(grants().size(), 4u);

    // Cancelled panels, no panels and chosen links.
    EXPECT_EQ(message(call("files.open", json::object())), "File selection cancelled.");
    // Without panels the applet gets the same reply as for a cancelled one. The pointer is put
    // back straight after, because the link case below needs a panel.
    service->filePanels = nullptr;
    EXPECT_EQ(message(call("files.grant", json::object())), "File selection cancelled.");
    service->filePanels = &panels;
    fs::create_symlink(user / "a.log", user / "link.log");
    panels.opens.push_back(std::vector<fs::path>{user / "link.log"});
    EXPECT_EQ(message(call("files.open", json::object())), "Select the original file instead of a symbolic link.");
    EXPECT_EQ(grants().size(), 4u);
}

// A single read-only folder grant is tried on ten paths. The reply depends on what is found there:
// links are refused anywhere in the path and not just at its end, and anything that is not a
// regular file gets the same message as a file that is too large.
TEST_F(FilesTest, ReadsGoThroughTheCheckedDescriptor) {
    fs::create_directories(user / "dir/sub");
    writeFile(user / "dir/plain.txt", "plain");
    writeFile(user / "outside.txt", "secret");
    fs::create_symlink(user / "outside.txt", user / "dir/link.txt");
    // This link stays inside the granted folder, yet reading through it must fail. The same
    // inner.txt can be read as "sub/inner.txt" and not as "linked/inner.txt".
    fs::create_directory_symlink(user / "dir/sub", user / "dir/linked");
    writeFile(user / "dir/sub/inner.txt", "inner");
    ASSERT_EQ(::mkfifo((user / "dir/fifo").c_str(), 0600), 0);
    // 32 * 1024 * 1024 is 33,554,432, the largest size allowed, and the second file is one byte
    // over. Files are created empty and then stretched, so the test need not write all those bytes
    // itself.
    for (auto [name, size] : {std::pair{"exact", 33'554'432}, std::pair{"over", 33'554'433}}) {
        std::ofstream(user / "dir" / name).close();
        fs::resize_file(user / "dir" / name, static_cast<std::uintmax_t>(size));
    }
    const auto token = grantFolder(user / "dir", false);
    ASSERT_FALSE(token.empty());

    const std::string tooLarge = "Only regular files up to 32 MB may be read.";
    struct Case {
        std::string path;
        std::string reply;
    };
    for (const auto& c : std::vector<Case>{{"plain.txt", "ok"},
                                           {"sub/inner.txt", "ok"},
                                           {"link.txt", "Symbolic links are not accessible to applets."},
                                           {"linked/inner.txt", "Symbolic links are not accessible to applets."},
                                           {"fifo", tooLarge},  // answers at once: never opened for blocking
                                           {"sub", tooLarge},
                                           {"exact", "ok"},
                                           {"over", tooLarge},
                                           {"missing.txt", "File does not exist."},
                                           {"../outside.txt", "Unsafe relative path."}}) {
        auto read = call("files.read", {{"token", token}, {"path", c.path}});
        EXPECT_EQ(message(read), c.reply) << c.path;
        if (read && c.path == "exact") {
            EXPECT_EQ((*read)["size"], 33'554'432);
        }
        // A read gives back the token it was called with and, unlike files.open, no path.
        if (read && c.path == "plain.txt") {
            EXPECT_EQ(*read, json({{"name", "plain.txt"}, {"token", token}, {"base64", "cGxhaW4="}, {"size", 5}, {"text", "plain"}}));
        }
    }

    // A file that grows after its size was checked is cut off at the limit.
    writeFile(user / "grows", "small");
    VelmarPlatform::FileDescriptor fd(::open((user / "grows").c_str(), O_RDONLY | O_CLOEXEC));
    // The function passed in runs after the size check and stretches the file from 5 bytes to 40 *
    // 1,048,576 = 41,943,040. A check of the size alone would let that through, so the reading has
    // to keep count as well, and it ends in the same error as a file that was too large from the
    // start.
    auto grown = fileContent(fd, [&] { fs::resize_file(user / "grows", 40u << 20); });
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().message, tooLarge);

    // The oversized file opened through the panel: the grant was stored first.
    const auto before = grants().size();
    panels.opens.push_back(std::vector<fs::path>{user / "dir/over"});
    EXPECT_EQ(message(call("files.open", json::object())), tooLarge);
    // The applet never learns the token, since the call failed, but the grant stays in its record.
    EXPECT_EQ(grants().size(), before + 1);
}

// Content is written to a new file that then takes the place of the old one. The test follows what
// this means for inode, mode and leftover files, and then goes through the forms and sizes of
// content that are accepted.
TEST_F(FilesTest, WritesReplaceTheFileAndLeaveModesAlone) {
    fs::create_directories(user / "project/sub");
    ::chmod((user / "project").c_str(), 0755);
    writeFile(user / "project/notes.txt", "old");
    ::chmod((user / "project/notes.txt").c_str(), 0644);
    const auto oldInode = inodeOf(user / "project/notes.txt");
    const auto token = grantFolder(user / "project", true);
    ASSERT_FALSE(token.empty());

    ASSERT_EQ(message(call("files.write", {{"token", token}, {"path", "notes.txt"}, {"text", "new"}})), "ok");
    EXPECT_EQ(VelmarTesting::readText(user / "project/notes.txt"), "new");
    EXPECT_NE(inodeOf(user / "project/notes.txt"), oldInode);  // replaced, not rewritten in place
    EXPECT_EQ(VelmarTesting::modeOf(user / "project"), 0755u);
    EXPECT_EQ(VelmarTesting::modeOf(user / "project/notes.txt"), 0644u);
    ::chmod((user / "project/notes.txt").c_str(), 04755);
    // The replacement takes over the permission bits but not the set-user-ID bit, so 04755 becomes
    // 0755, while the plain 0644 above came through unchanged.
    ASSERT_EQ(message(call("files.write", {{"token", token}, {"path", "notes.txt"}, {"text", "new"}})), "ok");
    EXPECT_EQ(VelmarTesting::modeOf(user / "project/notes.txt"), 0755u);  // no set-user-ID on rewritten content

    // A new file gets 0666 less the umask; no folders are made on the way.
    const mode_t previous = ::umask(027);
    // "aGk=" is "hi". With both fields present base64 wins, and "no" must not appear in the file.
    auto created = call("files.write", {{"token", token}, {"path", "sub/new.txt"}, {"base64", "aGk="}, {"text", "no"}});
    ::umask(previous);
    ASSERT_EQ(message(created), "ok");
    EXPECT_EQ(VelmarTesting::readText(user / "project/sub/new.txt"), "hi");
    EXPECT_EQ(VelmarTesting::modeOf(user / "project/sub/new.txt"), 0640u);
    EXPECT_EQ(message(call("files.write", {{"token", token}, {"path", "none/new.txt"}, {"text", "x"}})), "File does not exist.");

    struct Case {
        json params;
        std::string reply;
    };
    // 64 * 1024 * 1024 bytes, the largest content accepted. One more "a" is refused, and the file
    // size checked below shows that the refused write left the earlier content alone.
    const std::string limit(67'108'864, 'a');
    // Rows run in order on the same files. Base64 that does not decode is an error even though
    // valid text stands beside it, while a base64 field that is not text is ignored and the text
    // is used. That second row leaves "from text" in notes.txt, and the failing row after it must
    // not change it.
    for (const auto& c : std::vector<Case>{
             {{{"path", "notes.txt"}, {"base64", "aGk\n"}, {"text", "valid"}}, "Invalid base64 file content."},
             {{{"path", "notes.txt"}, {"base64", 3}, {"text", "from text"}}, "ok"},
             {{{"path", "notes.txt"}}, "File content is required."},
             {{{"path", "big"}, {"text", limit}}, "ok"},
             {{{"path", "big"}, {"text", limit + "a"}}, "File exceeds 64 MB."},
             {{{"path", "sub"}, {"text", "x"}}, "Is a directory."},
         }) {
        json params = c.params;
        params["token"] = token;
        // The parameters are cut to 80 characters, or a failure in the large rows would print 64
        // MB.
        EXPECT_EQ(message(call("files.write", params)), c.reply) << c.params.dump().substr(0, 80);
    }
    EXPECT_EQ(VelmarTesting::readText(user / "project/notes.txt"), "from text");
    EXPECT_EQ(fs::file_size(user / "project/big"), limit.size());
    // Nothing of the temporary files stays behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(user / "project")) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared. A
    // temporary file left by any of the writes, failed ones included, would show up as an extra
    // name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big", "notes.txt", "sub"}));

    // Read-only grants, and a file grant from "files.open".
    const auto readOnly = grantFolder(user / "project", false);
    EXPECT_EQ(message(call("files.write", {{"token", readOnly}, {"path", "notes.txt"}, {"text", "x"}})),
              "This file grant is read-only.");
    panels.opens.push_back(std::vector<fs::path>{user / "project/notes.txt"});
    auto opened = call("files.open", json::object());
    ASSERT_TRUE(opened);
    // A file grant already names its file, so no path is passed.
    EXPECT_EQ(message(call("files.write", {{"token", (*opened)[0]["token"]}, {"text", "x"}})), "This file grant is read-only.");
}

// Content is checked before the panel is shown, so a call that could not succeed does not bother
// the user. The first call proves it: it fails and no panel has been recorded.
TEST_F(FilesTest, SaveWritesThroughThePanelAndGrantsTheFile) {
    EXPECT_EQ(message(call("files.save", {{"name", "x.json"}})), "File content is required.");
    EXPECT_TRUE(panels.saveAsked.empty());

    EXPECT_EQ(message(call("files.save", {{"text", "{}"}})), "Save cancelled.");
    // Without a name the panel suggests "export.json".
    EXPECT_EQ(panels.saveAsked.back(), (AppletSavePanelOptions{"export.json", "Save a file from Pager"}));

    writeFile(user / "report.txt", "old");
    ::chmod((user / "report.txt").c_str(), 0604);
    panels.saves.push_back(user / "report.txt");
    // Only the last part of the name reaches the panel; the folders in front of it are dropped.
    // Where the file really goes is decided by the panel's answer.
    auto saved = call("files.save", {{"name", "deep/folders/report.txt"}, {"text", "new"}});
    ASSERT_TRUE(saved) << message(saved);
    EXPECT_EQ(panels.saveAsked.back().name, "report.txt");
    EXPECT_EQ(VelmarTesting::readText(user / "report.txt"), "new");
    // 0604 is an unlikely mode for a new file, so finding it again shows that it was taken over
    // from the old one.
    EXPECT_EQ(VelmarTesting::modeOf(user / "report.txt"), 0604u);
    EXPECT_EQ(*saved, json({{"name", "report.txt"}, {"path", (user / "report.txt").string()}, {"token", grants().back().id}}));
    EXPECT_EQ(grants().back().kind, "file");
    EXPECT_TRUE(grants().back().writable);
    // The saved file's grant reads and writes it.
    EXPECT_EQ(message(call("files.write", {{"token", (*saved)["token"]}, {"text", "again"}})), "ok");
    // The write before this one replaced the file as well, so the grant has to go on working for a
    // file that is no longer the one it was made for.
    EXPECT_EQ(call("files.read", {{"token", (*saved)["token"]}})->at("text"), "again");
}

// File and folder grants age differently. A file grant lives on when another regular file is
// renamed into its place, and fails when the path is empty or holds a folder or a link. A folder
// grant expires as soon as a different folder has the name, even with the same content.
TEST_F(FilesTest, GrantsGoStaleWhenTheirItemIsReplaced) {
    const std::string expired = "Folder permission expired. Select it again in applet settings.";
    fs::create_directory(user / "folder");
    writeFile(user / "folder/a", "a");
    writeFile(user / "file.txt", "one");
    const auto folderToken = grantFolder(user / "folder", true);
    panels.opens.push_back(std::vector<fs::path>{user / "file.txt"});
    const auto fileToken = call("files.open", json::object())->at(0).at("token").get<std::string>();

    // An editor's atomic save keeps the file's grant.
    writeFile(user / ".file.txt.swp", "two");
    // The rename puts a different file, with its own inode, under the granted name. Insisting on
    // the inode in the bookmark would end the grant at the first save in such an editor.
    fs::rename(user / ".file.txt.swp", user / "file.txt");
    EXPECT_EQ(call("files.read", {{"token", fileToken}})->at("text"), "two");
    // The granted folder replaced by another of the same name.
    fs::rename(user / "folder", user / "old-folder");
    fs::create_directory(user / "folder");
    writeFile(user / "folder/a", "a");
    // All three methods get the same parameters, so the only thing that can decide the reply is
    // the state of the grant.
    for (const char* method : {"files.read", "files.write", "files.list"})
        EXPECT_EQ(message(call(method, {{"token", folderToken}, {"path", "a"}, {"text", "x"}})), expired) << method;
    // The folder that was granted still exists under its new name, and the refused write must not
    // have reached it there.
    EXPECT_EQ(VelmarTesting::readText(user / "old-folder/a"), "a");

    fs::remove(user / "file.txt");
    EXPECT_EQ(message(call("files.read", {{"token", fileToken}})), expired);
    fs::create_directory(user / "file.txt");
    EXPECT_EQ(message(call("files.read", {{"token", fileToken}})), expired);
    // A link where the file was: a link target is never followed.
    fs::remove(user / "file.txt");
    writeFile(user / "elsewhere.txt", "x");
    fs::create_symlink(user / "elsewhere.txt", user / "file.txt");
    EXPECT_EQ(message(call("files.read", {{"token", fileToken}})), "Symbolic links cannot be followed.");
}

// Listings leave out links, include hidden files and sort by byte value; after that the test turns
// to which error wins when a token or method is wrong, and to the limit on entries.
TEST_F(FilesTest, ListingsAndTokens) {
    fs::create_directories(user / "root/sub/deeper");
    writeFile(user / "root/b.txt", "bb");
    writeFile(user / "root/B.txt", "B");
    writeFile(user / "root/.hidden", "");
    writeFile(user / "root/sub/x", "xyz");
    fs::create_symlink(user / "root/b.txt", user / "root/a-link");
    const auto token = grantFolder(user / "root", false);

    auto listing = call("files.list", {{"token", token}});
    ASSERT_TRUE(listing) << message(listing);
    std::vector<std::string> names;
    for (const auto& e : *listing) names.push_back(e["name"]);
    // "." comes before "B" and "B" before "b", as in ASCII. The link a-link is missing.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B.txt", "b.txt", "sub"}));
    EXPECT_EQ((*listing)[2], json({{"name", "b.txt"}, {"path", "b.txt"}, {"directory", false}, {"isDirectory", false},
                                   {"token", token}, {"size", 2}}));
    EXPECT_EQ((*listing)[3]["size"], 0);
    EXPECT_EQ((*listing)[3]["directory"], true);
    auto sub = call("files.list", {{"token", token}, {"path", "sub"}});
    ASSERT_TRUE(sub);
    // Paths start at the granted folder and not at the one listed, so an applet can pass them back
    // unchanged with the same token.
    EXPECT_EQ((*sub)[0]["path"], "sub/deeper");
    EXPECT_EQ((*sub)[1]["path"], "sub/x");

    // Token rules, before and after the method name.
    const auto other = installation("com.example.q")->id;
    struct Case {
        std::string method;
        json params;
        std::string reply;
        std::optional<VelmarCore::UUID> caller;
    };
    panels.opens.push_back(std::vector<fs::path>{user / "root/b.txt"});
    const auto fileToken = call("files.open", json::object())->at(0).at("token").get<std::string>();
    // The token is checked before the method name: an unknown method without a token gets the
    // grant error, and only with a valid token is it called unknown. A token also works for its
    // own applet alone, so the other one is told the same as if it had sent none.
    for (const auto& c : std::vector<Case>{
             {"files.list", {{"token", token}}, "A valid file or folder grant is required.", other},
             {"files.list", json::object(), "A valid file or folder grant is required.", {}},
             {"files.list", {{"token", 5}}, "A valid file or folder grant is required.", {}},
             {"files.nonsense", json::object(), "A valid file or folder grant is required.", {}},
             {"files.nonsense", {{"token", token}}, "Unknown file method.", {}},
             {"files.read", {{"token", fileToken}, {"path", "x"}}, "This permission covers one file only.", {}},
             {"files.list", {{"token", fileToken}}, "A folder grant is required.", {}},
             {"files.list", {{"token", token}, {"path", "missing"}}, "File does not exist.", {}},
         })
        EXPECT_EQ(message(call(c.method, c.params, c.caller)), c.reply) << c.method << " " << c.params.dump();

    // 10,000 entries list; one more fails, links included in the count.
    fs::create_directory(user / "many");
    // 9,999 files and one link make 10,000 entries, of which 9,999 are listed. The second link
    // brings the folder to 10,001, and the call fails although no more files would be listed than
    // before.
    for (int i = 0; i < 9'999; ++i) writeFile(user / "many" / std::to_string(i), "");
    fs::create_symlink(user / "many/0", user / "many/link");
    const auto many = grantFolder(user / "many", false);
    auto full = call("files.list", {{"token", many}});
    ASSERT_TRUE(full) << message(full);
    EXPECT_EQ(full->size(), 9'999u);
    fs::create_symlink(user / "many/0", user / "many/link2");
    EXPECT_EQ(message(call("files.list", {{"token", many}})), "Directory contains too many entries.");
}

TEST_F(FilesTest, AFailedRegistryWriteFailsTheCallButKeepsTheGrant) {
    fs::create_directory(user / "folder");
    writeFile(user / "folder/a", "kept");
    // A folder where the registry file goes: every write fails.
    fs::remove(root / "registry.json");
    fs::create_directory(root / "registry.json");
    panels.opens.push_back(std::vector<fs::path>{user / "folder"});
    auto failed = call("files.grant", json::object());
    EXPECT_FALSE(failed);
    ASSERT_EQ(grants().size(), 1u);
    // The failed call gave the applet no token, so the test takes it from the registry in memory.
    // The grant works there even though it could not be stored.
    EXPECT_EQ(message(call("files.read", {{"token", grants()[0].id}, {"path", "a"}})), "ok");

    // A grant already there is not appended twice.
    std::vector<AppletGrant> list{grants()[0]};
    EXPECT_FALSE(appendGrantOnce(list, grants()[0]));
    AppletGrant fresh = grants()[0];
    // Only the id differs from the grant already in the list, and that is enough for it to be
    // added.
    fresh.id = "another";
    EXPECT_TRUE(appendGrantOnce(list, fresh));
    EXPECT_EQ(list.size(), 2u);
}
