/*
 * Tests loading and saving of the background mode kept in a small private JSON file. Most tests
 * plant a file by hand, with chosen text and permissions, and check whether load accepts it; the
 * others write through save and read back. A missing file means the automatic mode, while a
 * damaged one is an error for load. Save replaces such a file but keeps the old content under
 * another name.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "VelmarControl/ControlBackgroundSettings.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarControl;

namespace {

class BackgroundSettingsTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory temp;
    std::filesystem::path root = temp.path() / "Control";
    PrivateControlFiles files{root};
    ControlBackgroundSettingsStore store{root};

    void plant(const std::string& text) {
        // Asking for the directory creates it when it is missing, which the plain stream below
        // would not do. The call hands back an open descriptor that has to be closed here.
        auto dir = files.directory();
        ASSERT_TRUE(dir);
        ::close(*dir);
        const auto path = root / "background-settings.json";
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
        ::chmod(path.c_str(), 0600);
    }
};

}  // namespace

// Absence is a normal state: load answers with the default and must not write it to disk as a side
// effect.
TEST_F(BackgroundSettingsTest, NothingSavedMeansAutomaticAndCreatesNoFile) {
    auto loaded = store.load();
    ASSERT_TRUE(loaded) << loaded.error().description();
    EXPECT_EQ(loaded->mode, ControlBackgroundMode::automatic);
    EXPECT_FALSE(std::filesystem::exists(root / "background-settings.json"));
    EXPECT_EQ(ControlBackgroundSettings{}.mode, ControlBackgroundMode::automatic);
}

TEST_F(BackgroundSettingsTest, ReadsOnlyTheThreeRawValues) {
    // Matching is exact and case sensitive, and a missing or null mode is an error rather than the
    // default. Unknown keys beside a valid mode are ignored.
    struct Case {
        const char* text;
        std::optional<ControlBackgroundMode> mode;  // none: load fails
    } cases[] = {
        {R"({"mode":"notifyOnly"})", ControlBackgroundMode::notifyOnly},
        {R"({"mode":"off","colour":"blue"})", ControlBackgroundMode::off},
        {R"({"mode":"automatic"})", ControlBackgroundMode::automatic},
        {R"({"mode":"notify_only"})", std::nullopt},
        {R"({"mode":"disabled"})", std::nullopt},
        {R"({"mode":"Automatic"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"mode":null})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        plant(c.text);
        auto loaded = store.load();
        if (c.mode) {
            ASSERT_TRUE(loaded) << loaded.error().description();
            EXPECT_EQ(loaded->mode, *c.mode);
        } else {
            EXPECT_FALSE(loaded);
        }
    }
}

TEST_F(BackgroundSettingsTest, SizeLimitAndPrivateFileRules) {
    const std::string head = R"({"mode":"off","pad":")", tail = "\"}";
    // The head has 21 characters and the tail 2, so 65,513 fillers give a file of exactly 65,536
    // bytes, the largest accepted. The next one is a byte longer and fails.
    plant(head + std::string(65536 - head.size() - tail.size(), 'x') + tail);
    EXPECT_TRUE(store.load());
    plant(head + std::string(65537 - head.size() - tail.size(), 'x') + tail);
    EXPECT_FALSE(store.load());
    plant(R"({"mode":"off"})");
    ::chmod((root / "background-settings.json").c_str(), 0644);
    // The content is valid, so the permissions alone cause the refusal: a file others can read is
    // not used.
    EXPECT_TRUE(!store.load() && store.load().error().is(ControlFileErrorKind::fileReadNoPermission));
}

TEST_F(BackgroundSettingsTest, SavesReplaceTheFileAndReadBack) {
    for (auto mode : allBackgroundModes) {
        ASSERT_TRUE(store.save({.mode = mode}));
        EXPECT_EQ(store.load()->mode, mode);
    }
    // After several saves the directory must hold the settings file alone, with no temporary file
    // and no set-aside copy of a healthy one.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root)) ++entries;
    EXPECT_EQ(entries, 1u);
    // The last mode in the list is "off", and the file holds nothing but that key.
    EXPECT_EQ(files.readJSON("background-settings.json", 65536).value(), VelmarCore::JSON({{"mode", "off"}}));
}

TEST_F(BackgroundSettingsTest, SaveReplacesADamagedFileAndKeepsItAside) {
    const std::string head = R"({"mode":"off","pad":")", tail = "\"}";
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"not JSON", "not json", 0600},
        {"an unknown mode", R"({"mode":"notify_only"})", 0600},
        {"no mode", "{}", 0600},
        {"too large", head + std::string(65537 - head.size() - tail.size(), 'x') + tail, 0600},
        {"open to others", R"({"mode":"off"})", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from an empty directory keeps copies set aside by earlier cases out of the
        // count below.
        std::filesystem::remove_all(root);
        plant(c.text);
        ::chmod((root / "background-settings.json").c_str(), c.mode);
        // The case is only meaningful if load refuses the planted file; otherwise save would be
        // replacing a healthy one.
        ASSERT_FALSE(store.load());
        auto saved = store.save({.mode = ControlBackgroundMode::notifyOnly});
        ASSERT_TRUE(saved) << saved.error().description();
        EXPECT_EQ(store.load()->mode, ControlBackgroundMode::notifyOnly);
        std::vector<std::string> aside;
        for (const auto& e : std::filesystem::directory_iterator(root))
            if (e.path().filename().string().starts_with("background-settings.json.refused-"))
                aside.push_back(e.path().string());
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream in(aside[0], std::ios::binary);
        // The copy must match byte for byte, including the oversized text, so nothing of the
        // user's file is lost.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
    }
}
