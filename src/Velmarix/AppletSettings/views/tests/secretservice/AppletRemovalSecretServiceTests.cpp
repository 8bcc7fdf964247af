// Removing an applet from the page with the desktop's Secret Service behind
// it: a gnome-keyring daemon per test on the private session bus that the
// test main sets up. With data the applet's secrets and data folder go;
// without, both stay.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "AppletSettingsFixture.h"
#include "VelmarPlatform/secretservice/SecretServiceStore.h"
#include "VelmarPlatform/secretservice/testing/TestKeyring.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"

using namespace Velmarix;
using namespace VelmarixAppletSettingsTesting;

namespace {

QApplication& application() {
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
    // too. The instance is made on the first call, shared by later tests and never deleted.
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

class AppletRemovalSecretService : public AppletSettingsFixture {
protected:
    // The initializer runs before SetUp, which can therefore already check that the daemon is up.
    VelmarSecretServiceTesting::TestKeyring keyring{home.root()};
    std::unique_ptr<AppletSettingsView> view;

    void SetUp() override {
        application();
        // A fatal failure here skips the test body, and the keyring's log says why.
        ASSERT_TRUE(keyring.running()) << keyring.log();
    }
    void TearDown() override {
        // The view was built on *model, so it goes before the base class tears down.
        view.reset();
        AppletSettingsFixture::TearDown();
    }
    // Gives up silently after 600 rounds, about 30 seconds if each takes its full 0.05, so callers
    // must check the condition again afterwards.
    void settleUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 600 && !done(); ++i) {
            executor.waitAndRun(0.05);
            QApplication::processEvents();
            if (view) view->syncNow();
        }
    }
    // An enabled applet holding one secret and one file in its data folder.
    std::pair<VelmarCore::UUID, std::string> storedApplet() {
        writePackage("p", manifest("com.example.p", "Pad"));
        start();
        // Has to be in place before secrets.set, so that the token lands in the keyring the tests
        // later read.
        service->secretStore = std::make_shared<VelmarSecretService::SecretServiceStore>();
        const auto id = installation("com.example.p").id;
        service->setEnabled(id, true);
        // An empty optional means no reply, as distinct from an error reply. Nothing runs the
        // executor before the check, so the reply must come within handle().
        std::optional<std::expected<json, VelmarApplets::AppletError>> set;
        service->handle("secrets.set", {{"name", "Token"}, {"value", "kept-in-the-keyring"}}, id,
                        [&](auto r) { set = std::move(r); });
        EXPECT_TRUE(set && *set) << (set ? set->error().message : "no reply");
        fs::create_directories(dataFolder(id));
        VelmarTesting::writeText(dataFolder(id) / "notes.txt", "saved by the applet");
        // After a failed set the ref is empty, which the tests assert against before going on.
        return {id, set && *set ? (*set)->at("ref").get<std::string>() : ""};
    }
    fs::path dataFolder(const VelmarCore::UUID& id) const { return root / "data" / id.uuidString(); }
    // Opens the removal sheet from the row's menu and answers it.
    void removeFromThePage(bool withData) {
        view = std::make_unique<AppletSettingsView>(*model, std::vector<VelmarCore::VelmarProject>{},
                                                    [](const std::string& key) { return key; });
        view->resize(900, 700);
        view->show();
        settleUntil([&] { return view->installedRows().size() == 1; });
        ASSERT_EQ(view->installedRows().size(), 1u);
        // Removal is taken to be the menu's last action; an entry added after it would be
        // triggered instead.
        view->installedRows().front()->manageButton()->menu()->actions().back()->trigger();
        settleUntil([&] { return view->sheet() != nullptr; });
        auto* sheet = dynamic_cast<AppletRemovalSheet*>(view->sheet());
        ASSERT_TRUE(sheet);
        // A click flips the toggle, so this counts on it starting unchecked.
        if (withData) sheet->dataToggle()->click();
        QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
        settleUntil([&] { return view->installedRows().empty(); });
        ASSERT_TRUE(view->installedRows().empty());
        EXPECT_FALSE(service->error()) << *service->error();
    }
};

}  // namespace

TEST_F(AppletRemovalSecretService, RemovingWithoutDataKeepsTheSecretAndTheDataFolder) {
    const auto [id, ref] = storedApplet();
    ASSERT_FALSE(ref.empty());
    // Shows the file was there beforehand, so the check after removal means something.
    ASSERT_TRUE(fs::exists(dataFolder(id) / "notes.txt"));
    removeFromThePage(false);
    // A separate store object reads the secret back from the keyring, not through the service's
    // own.
    VelmarSecretService::SecretServiceStore store;
    EXPECT_EQ(store.read(service->keychainService(id), ref), std::string("kept-in-the-keyring"));
    EXPECT_TRUE(fs::exists(dataFolder(id) / "notes.txt"));
}

TEST_F(AppletRemovalSecretService, RemovingWithDataErasesTheSecretAndTheDataFolder) {
    const auto [id, ref] = storedApplet();
    ASSERT_FALSE(ref.empty());
    removeFromThePage(true);
    VelmarSecretService::SecretServiceStore store;
    // Expects this exact status, so another failure, such as an unreachable keyring, doesn't pass
    // for erasure.
    EXPECT_EQ(store.read(service->keychainService(id), ref).error(), VelmarPlatform::SecretStatus::itemNotFound());
    EXPECT_FALSE(fs::exists(dataFolder(id)));
}
