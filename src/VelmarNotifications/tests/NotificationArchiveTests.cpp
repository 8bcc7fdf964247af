/*
 * Tests the notification archive on real files in a temporary home. Saves are read back through
 * load or straight from disk, and damaged, oversized or special files are put at the archive's
 * path to see how load answers. A missing file and a refused one give different errors, and a
 * refused file leaves its path, so tests that refuse several files count what was moved aside.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include <fstream>

#include "ToastTestSupport.h"
#include "VelmarNotifications/NotificationArchive.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/SystemLog.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarNotificationsTesting;
namespace fs = std::filesystem;

namespace {

// Directory order is unspecified, so callers use the number of paths or search the contents, not a
// position.
std::vector<std::string> asideFiles(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("notifications.json.refused-")) out.push_back(e.path().string());
    return out;
}

class Archive : public ::testing::Test {
protected:
    // Must stay ahead of file: members are built in declaration order, and defaultFile() has to
    // run with the temporary home in place for the path to lie under home.dataHome().
    VelmarTesting::TemporaryHome home;
    fs::path file = NotificationArchive::defaultFile();
    NotificationArchive archive{file};
    VelmarProject p = project(2);
};

}  // namespace

TEST_F(Archive, FirstSaveMakesTheFolderAndAPrivateFile) {
    EXPECT_EQ(file, home.dataHome() / "Velmarix/notifications.json");
    EXPECT_EQ(archive.load().error().kind, NotificationArchiveError::Kind::missing);
    archive.save({});
    EXPECT_EQ(VelmarPlatform::readFile(file, 100).value(), R"({"acknowledged":[],"notifications":[]})");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so nothing beyond
    // owner read and write may be set.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    auto empty = archive.load().value();
    EXPECT_TRUE(empty.notifications.empty());
    EXPECT_TRUE(empty.acknowledged.empty());
}

TEST_F(Archive, RoundTripWithAcknowledgementsAndAQuestion) {
    AgentToast asking(p, p.sessions[0], AgentStatus::question, questionFor(p.sessions[0]));
    AgentToast done(p, p.sessions[1], AgentStatus::completed);
    archive.save({{asking, done}, {{p.sessions[0].id(), AgentStatus::completed}, {p.sessions[1].id(), AgentStatus::completed}}});
    auto json = VelmarCore::parseJSON(VelmarPlatform::readFile(file, 1 << 20).value()).value();
    // Acknowledgements are one flat array of id, status, id, status: two entries give four
    // elements, and index 1 is a status.
    ASSERT_EQ(json["acknowledged"].size(), 4u);
    EXPECT_EQ(json["acknowledged"][1], "completed");
    auto loaded = archive.load().value();
    ASSERT_EQ(loaded.notifications.size(), 2u);
    EXPECT_EQ(loaded.notifications[0].id, asking.id);
    EXPECT_EQ(loaded.notifications[0].question, asking.question);
    EXPECT_EQ(loaded.acknowledged.size(), 2u);

    json["extra"] = "ignored";
    ASSERT_TRUE(VelmarPlatform::writeFileAtomically(file, VelmarCore::encodeJSON(json), {.mode = 0600}));
    EXPECT_EQ(archive.load().value().notifications.size(), 2u);
}

TEST_F(Archive, ARefusedFileLoadsNothingAndIsMovedAside) {
    archive.save({{AgentToast(p, p.sessions[0], AgentStatus::completed)}, {}});
    const auto good = VelmarCore::parseJSON(VelmarPlatform::readFile(file, 1 << 20).value()).value();
    std::vector<std::pair<const char*, std::string>> cases;
    JSON noAck = good;
    noAck.erase("acknowledged");
    JSON odd = good;
    // An id without its status leaves an odd number of elements.
    odd["acknowledged"] = JSON::array({p.sessions[0].id().uuidString()});
    JSON badStatus = good;
    badStatus["acknowledged"] = JSON::array({p.sessions[0].id().uuidString(), "finished"});
    cases = {{"no acknowledgements", VelmarCore::encodeJSON(noAck)},
             {"odd", VelmarCore::encodeJSON(odd)},
             {"bad status", VelmarCore::encodeJSON(badStatus)},
             {"not json", "{\"notifications\":["}};
    int moved = 0;
    for (const auto& [name, text] : cases) {
        VelmarPlatform::LogCapture capture;
        // Each load moves the refused file away, so the next case writes to a free path and the
        // count of files aside grows by one, from 1 to 4.
        ASSERT_TRUE(VelmarPlatform::writeFileAtomically(file, text, {.mode = 0600}));
        auto loaded = archive.load();
        ASSERT_FALSE(loaded) << name;
        EXPECT_EQ(loaded.error().kind, NotificationArchiveError::Kind::refused);
        EXPECT_FALSE(fs::exists(file)) << name;
        auto aside = asideFiles(file.parent_path());
        ASSERT_EQ(aside.size(), static_cast<std::size_t>(++moved)) << name;
        EXPECT_TRUE(capture.contains("aside")) << name;
    }
    // the refused content is kept whole
    bool found = false;
    // Looks for the exact text of the last case, the cut-off JSON.
    for (const auto& path : asideFiles(file.parent_path()))
        found |= VelmarPlatform::readFile(path, 1 << 20).value() == "{\"notifications\":[";
    EXPECT_TRUE(found);
}

TEST_F(Archive, ReadsAreBoundedAndNeverWaitOnAFifo) {
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        out << "{\"notifications\":[],\"acknowledged\":[]}";
        // Trailing spaces keep the JSON valid, so the size alone is the ground for refusal.
        out << std::string(NotificationArchive::maximumFileBytes, ' ');
    }
    EXPECT_EQ(archive.load().error().kind, NotificationArchiveError::Kind::refused);
    // The path is free again because the oversized file was moved aside; mkfifo fails on an
    // existing name. A plain blocking open for reading would wait for a writer, and none comes
    // here.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(archive.load().error().kind, NotificationArchiveError::Kind::refused);
    EXPECT_EQ(asideFiles(file.parent_path()).size(), 2u);
}

TEST_F(Archive, AFailedWriteKeepsThePreviousFile) {
    archive.save({{AgentToast(p, p.sessions[0], AgentStatus::completed)}, {}});
    const auto before = VelmarPlatform::readFile(file, 1 << 20).value();
    std::vector<AgentToast> many;
    for (int i = 0; i < 20; ++i) many.emplace_back(p, p.sessions[1], AgentStatus::completed);
    // A file-size limit makes the write fail, for root as well.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ ends the process by default; when it is ignored, a write past the limit fails with
    // EFBIG instead.
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. Ten bytes more
    // than the one-toast file is too little for twenty toasts.
    small.rlim_cur = before.size() + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    archive.save({many, {}});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(VelmarPlatform::readFile(file, 1 << 20).value(), before);
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path().filename(), "notifications.json");  // no temporary file left
}

TEST_F(Archive, LoadSweepsTheLeftoversOfKilledSaves) {
    archive.save({});
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(6);
    const fs::path leftover = file.parent_path() / "5d0c8a9e-3f1b-4c2d-9e8f-7a6b5c4d3e2f.tmp";
    const fs::path recent = file.parent_path() / "6e1d9b0f-4a2c-4d3e-8f90-8b7c6d5e4f30.tmp";
    for (const auto& f : {leftover, recent}) std::ofstream(f) << "{";
    // Set after the stream has closed, since writing would renew the time. Six minutes is old
    // enough to be swept.
    fs::last_write_time(leftover, old);
    ASSERT_TRUE(archive.load().has_value());
    EXPECT_FALSE(fs::exists(leftover));
    // A save in progress in another thread may still own a young one.
    EXPECT_TRUE(fs::exists(recent));
}
