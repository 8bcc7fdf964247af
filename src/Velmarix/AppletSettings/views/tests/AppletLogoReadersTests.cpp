// Every place that reads a package's logo on the main thread, given a logo
// that is no regular file: a local package folder may hold anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "AppletSettingsFixture.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Applets/SecretDialogRules.h"
#include "Velmarix/Applets/views/AppletWorkspaceViews.h"
#include "Velmarix/Applets/views/SecretDialog.h"
#include "TestApplication.h"

using namespace Velmarix;
using namespace VelmarixAppletSettingsTesting;

namespace {

using VelmarixTesting::application;

// A reader that waits in open() for a writer would hold the test for good:
// after 5 s this opens the FIFO for writing, which releases such a reader
// (and only works while one has it open), and counts each time it did.
class FIFORelease {
public:
    explicit FIFORelease(fs::path fifo) : fifo_(std::move(fifo)), thread_([this] { run(); }) {}
    ~FIFORelease() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    int released() const { return released_; }

private:
    void run() {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
        while (!done_) {
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++released_;
                ::close(fd);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; });
        }
    }

    fs::path fifo_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<int> released_ = 0;
    std::thread thread_;
};

class AppletLogoReaders : public AppletSettingsFixture {
protected:
    void SetUp() override {
        application();
        writePackage("odd", manifest("com.example.odd", "Odd", {{"logo", "logo.png"}}));
        start();
        service->setEnabled(installation("com.example.odd").id, true);
        executor.runPending();
    }
    void TearDown() override {
        settings.reset();
        launcher.reset();
        AppletSettingsFixture::TearDown();
    }

    fs::path odd() const { return packages() / "odd/odd.svg"; }
    // The package names the odd file as its logo from now on.
    void pointAtOdd() {
        VelmarTesting::writeText(packages() / "odd/applet.json",
                                 manifest("com.example.odd", "Odd", {{"logo", "odd.svg"}}).dump());
        refreshed();
    }
    void refreshed() {
        service->refresh();
        for (int i = 0; i < 3; ++i) {
            executor.runPending();
            QApplication::processEvents();
        }
    }
    AppletCard* card() {
        if (!launcher) {
            launcher = std::make_unique<AppletWorkspaceView>(*model);
            launcher->resize(1000, 700);
            launcher->show();
            QApplication::processEvents();
        }
        if (!launcher->grid() || launcher->grid()->cards().size() != 1) return nullptr;
        return static_cast<AppletCard*>(launcher->grid()->cards()[0]);
    }
    // The first logo inside `holder` (AppletLogo has no meta-object of its
    // own, so findChild would take any widget).
    static bool showsImage(QWidget* holder) {
        if (!holder) return false;
        for (auto* widget : holder->findChildren<QWidget*>())
            if (auto* logo = dynamic_cast<AppletLogo*>(widget)) return logo->showsImage();
        ADD_FAILURE() << "no logo";
        return false;
    }

    std::unique_ptr<AppletWorkspaceView> launcher;
    std::unique_ptr<AppletSettingsView> settings;
};

}  // namespace

class AppletLogoReadersTable : public AppletLogoReaders {
protected:
    bool launcherCardMade() {
        pointAtOdd();
        auto* made = card();
        EXPECT_TRUE(made);
        return showsImage(made);
    }
    bool launcherCardUpdatedInPlace() {
        auto* before = card();
        EXPECT_TRUE(showsImage(before));
        pointAtOdd();
        EXPECT_EQ(card(), before);
        return showsImage(card());
    }
    bool appletToolbar() {
        pointAtOdd();
        auto* shown = card();
        if (!shown) return true;
        QTest::mouseClick(shown, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_TRUE(launcher->runningView());
        return !launcher->runningView() || showsImage(launcher->runningView());
    }
    bool settingsInstalledRow() {
        pointAtOdd();
        settings = std::make_unique<AppletSettingsView>(*model, std::vector<VelmarCore::VelmarProject>{},
                                                        [](const std::string& key) { return key; });
        settings->resize(900, 700);
        settings->show();
        for (int i = 0; i < 3; ++i) {
            executor.runPending();
            QApplication::processEvents();
        }
        settings->syncNow();
        const auto rows = settings->installedRows();
        EXPECT_EQ(rows.size(), 1u);
        if (rows.size() != 1) return true;
        EXPECT_FALSE(rows[0]->row().logo);
        return rows[0]->logo()->showsImage();
    }
    bool secretDialog() {
        pointAtOdd();
        SecretDialogRequest prompt;
        prompt.installation = installation("com.example.odd");
        prompt.label = "API key";
        const auto logo = SecretDialogRules::logoPath(prompt.installation);
        EXPECT_FALSE(logo);
        return SecretDialogController(prompt, "en", logo).hasLogo();
    }
    // The file itself handed to the image readers, as when it is swapped
    // after its path was resolved.
    bool logoGivenTheFile() { return AppletLogo(odd(), 48).showsImage(); }
    bool secretDialogGivenTheFile() {
        SecretDialogRequest prompt;
        prompt.installation = installation("com.example.odd");
        return SecretDialogController(prompt, "en", odd()).hasLogo();
    }

    // With the odd file in place, each reader from the package as it was
    // first published.
    void check(const std::function<void()>& makeOdd) {
        makeOdd();
        // Each reader gives whether it showed an image.
        using Read = bool (AppletLogoReadersTable::*)();
        const std::vector<std::pair<const char*, Read>> readers = {
            {"launcher card made", &AppletLogoReadersTable::launcherCardMade},
            {"launcher card updated in place", &AppletLogoReadersTable::launcherCardUpdatedInPlace},
            {"applet toolbar", &AppletLogoReadersTable::appletToolbar},
            {"settings installed row", &AppletLogoReadersTable::settingsInstalledRow},
            {"secret dialog", &AppletLogoReadersTable::secretDialog},
            {"logo given the file", &AppletLogoReadersTable::logoGivenTheFile},
            {"secret dialog given the file", &AppletLogoReadersTable::secretDialogGivenTheFile},
        };
        for (const auto& [name, read] : readers) {
            SCOPED_TRACE(name);
            settings.reset();
            launcher.reset();
            if (model->runtime()) model->forceClose();
            writePackage("odd", manifest("com.example.odd", "Odd", {{"logo", "logo.png"}}));
            refreshed();
            struct stat st {};
            const bool fifo = ::lstat(odd().c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
            std::optional<FIFORelease> release;
            if (fifo) release.emplace(odd());
            // The "app.dashed" symbol, and no wait for a writer.
            EXPECT_FALSE((this->*read)());
            if (release) {
                EXPECT_EQ(release->released(), 0) << "the reader waited for a writer";
            }
        }
    }
};

TEST_F(AppletLogoReadersTable, AFIFOAsTheLogoShowsTheSymbolAtOnce) {
    check([&] { ASSERT_EQ(::mkfifo(odd().c_str(), 0600), 0); });
}

TEST_F(AppletLogoReadersTable, AFolderAsTheLogoShowsTheSymbol) {
    check([&] { ASSERT_TRUE(fs::create_directories(odd())); });
}
