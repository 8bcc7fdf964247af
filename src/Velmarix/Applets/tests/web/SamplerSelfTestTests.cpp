// The sample applet's self-test end to end: the shipped package, enabled
// through the service and opened through the workspace model from a launch
// action with "selftest", against the test HTTP server, the real secret
// dialog, the real sign-in window and real /bin/sh. Only the file panels, the
// browser and the keyring are scripted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <sstream>

#include "VelmarApplets/AppletFiles.h"
#include "VelmarApplets/AppletPaths.h"
#include "VelmarApplets/AppletService.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/SecretStore.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Applets/views/AppletSignInWindow.h"
#include "Velmarix/Applets/views/AppletViews.h"

using namespace Velmarix;
using nlohmann::json;
using VelmarHTTPTesting::ReceivedRequest;
using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;
using VelmarPlatform::SecretStatus;
namespace fs = std::filesystem;

namespace {

constexpr int patience = 120000;  // ms; the whole self-test takes a few seconds
// Typed into the dialog and later looked for in what the server received, so both ends compare
// against one value.
const std::string secretValue = "s3cret-token";

// A keyring held in memory, keyed by service and account together. Saving under an existing pair
// replaces its value, and a missing pair is reported as not found, not as an empty secret.
struct MemorySecretStore final : VelmarPlatform::SecretStore {
    std::map<std::pair<std::string, std::string>, std::string> items;
    SecretStatus save(const std::string& service, const std::string& account, std::string_view value) override {
        items[{service, account}] = std::string(value);
        return SecretStatus::success();
    }
    std::expected<std::string, SecretStatus> read(const std::string& service, const std::string& account) override {
        auto it = items.find({service, account});
        if (it == items.end()) return std::unexpected(SecretStatus::itemNotFound());
        return it->second;
    }
    SecretStatus remove(const std::string& service, const std::string& account) override {
        return items.erase({service, account}) ? SecretStatus::success() : SecretStatus::itemNotFound();
    }
    SecretStatus removeAll(const std::string& service) override {
        // `erase_if` returns how many entries went, so removing from a service that has none gives
        // not found, as `remove` does for a single item.
        return std::erase_if(items, [&](const auto& i) { return i.first.first == service; }) ? SecretStatus::success()
                                                                                                : SecretStatus::itemNotFound();
    }
};

// The user's answers in the open and save panels.
struct ScriptedPanels final : VelmarApplets::AppletFilePanels {
    // The test fills these in before the applet can ask. Both panels then answer at once and never
    // report that the user cancelled.
    fs::path file, folder, saved;
    std::vector<VelmarApplets::AppletOpenPanelOptions> opened;
    std::optional<std::vector<fs::path>> open(const VelmarApplets::AppletOpenPanelOptions& options) override {
        opened.push_back(options);
        // One panel serves both kinds of request: the options decide whether the folder or the
        // file is the answer.
        return std::vector<fs::path>{options.directory ? folder : file};
    }
    std::optional<fs::path> save(const VelmarApplets::AppletSavePanelOptions&) override { return saved; }
};

// Reports success without starting a browser, and keeps the addresses so the test can compare them
// at the end.
struct RecordingOpener final : VelmarApplets::AppletURLOpener {
    std::vector<std::string> urls;
    bool open(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
};

// Takes one value out of a request target, still percent-encoded, so it can go straight into
// another address. For `/authorize?client=1&state=xyz` and `state`, the name is found at 20 and
// the value starts at 26. No `&` follows, so the length comes out larger than what is left and
// `substr` cuts it to `xyz`. A missing name gives an empty string.
std::string queryValue(const std::string& target, const std::string& name) {
    const auto at = target.find(name + "=");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 1;
    return target.substr(start, target.find('&', start) - start);
}

// Compares the path without its query, so a request to `/authorize?state=1` is found under
// `/authorize`. The results are copies, in the server's order.
std::vector<ReceivedRequest> requestsTo(const TestHTTPServer& server, const std::string& method, const std::string& path) {
    std::vector<ReceivedRequest> out;
    for (const auto& r : server.requests())
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

// Types the secret into the real dialog whenever it is the modal window.
class SecretTypist {
public:
    SecretTypist() {
        // Polling reaches the dialog whichever event loop is running, also one opened while the
        // test itself sits in a wait.
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = QApplication::activeModalWidget();
            if (!dialog || dialog->objectName() != QLatin1String("applet-secret-dialog")) return;
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("applet-secret-value"));
            // The timer fires every 20 ms, so it can find the same dialog again before it closes.
            // A field that already has text is left alone, or the secret would be typed and
            // counted twice.
            if (!field || !field->text().isEmpty()) return;
            ++shown;
            QTest::keyClicks(field, QString::fromStdString(secretValue));
            QTest::keyClick(field, Qt::Key_Return);
        });
        timer_.start();
    }
    int shown = 0;

private:
    QTimer timer_;
};

TEST(SamplerSelfTest, EveryStepOfTheShippedSamplerPasses) {
    VelmarTesting::TemporaryHome home;
    VelmarQtPlatform::QtExecutor executor;
    VelmarWebView::QtWebViewFactory views;

    TestHTTPServer server(1);
    // Sends the request's body back as JSON, and is the only route that sets a cookie.
    server.route("POST", "/echo", [](const ReceivedRequest& r) {
        auto reply = Reply::text(r.body, 200, "application/json");
        reply.headers.push_back({"Set-Cookie", "sampler=1; Path=/"});
        return reply;
    });
    server.route("PUT", "/echo", Reply::text("stored"));
    server.route("GET", "/private", Reply::text("private"));
    server.route("POST", "/template", Reply::text("template"));
    // Points at `/echo`, where no GET is otherwise expected, so a GET arriving there would show
    // that the redirect had been followed.
    server.route("GET", "/moved", Reply::redirect("/echo"));
    // Slow enough that only the cancel ends it.
    Reply slow = Reply::text(std::string(4096, 'x'));
    slow.chunked = true;
    slow.chunkSize = 1;
    // One byte every 50 ms makes 4096 bytes last about 205 seconds, longer than `patience`.
    slow.chunkDelay = std::chrono::milliseconds(50);
    server.route("GET", "/slow", slow);
    // Goes straight to the callback without a page to fill in. The `state` is handed back as it
    // came, since an OAuth client compares it with the one it sent.
    server.route("GET", "/authorize", [](const ReceivedRequest& r) {
        return Reply::redirect("sampler-test://cb?code=c0de&state=" + queryValue(r.target, "state"));
    });

    // The shipped package, as a user would copy it into the applets folder.
    const fs::path root = home.dataHome() / "Velmarix/Applets";
    const fs::path package = root / "packages/app.velmarix.sampler";
    // The recursive copy creates the package's own folder but not the folders above it.
    fs::create_directories(package.parent_path());
    fs::copy(VELMAR_SOURCE_ROOT "/examples/applets/sampler", package, fs::copy_options::recursive);

    VelmarApplets::AppletServiceOptions serviceOptions;
    serviceOptions.root = root;
    serviceOptions.executor = &executor;
    // The package is already in place, and the explicit `refresh()` below is what finds it.
    serviceOptions.watchPackages = false;
    auto service = VelmarApplets::AppletService::make(serviceOptions);
    std::vector<std::string> questions;
    // Says yes to every permission question at once, so no step waits for a person.
    service->permissionDecision = [&](const std::string& title, const std::string&) {
        questions.push_back(title);
        return true;
    };
    // Shared with the service, so the test can still look inside once the applet has finished.
    auto keyring = std::make_shared<MemorySecretStore>();
    service->secretStore = keyring;
    ScriptedPanels panels;
    const fs::path picked = home.root() / "picked";
    fs::create_directories(picked / "folder");
    panels.file = picked / "notes.txt";
    panels.folder = picked / "folder";
    panels.saved = picked / "saved.txt";
    // Only the file to open exists beforehand. The picked folder is empty and `saved.txt` is
    // absent, so what is read from them at the end has to have been written during the run.
    VelmarTesting::writeText(panels.file, "picked by the user\n");
    service->filePanels = &panels;
    RecordingOpener opener;
    service->urlOpener = &opener;
    // The sign-in runs in the real sign-in program.
    QtAppletWebAuthentication signIn(VELMAR_SIGN_IN_PROGRAM);
    service->webAuthentication = &signIn;

    service->refresh();
    ASSERT_EQ(service->installations().size(), 1u) << (service->diagnostics().empty() ? "" : service->diagnostics()[0]);
    const auto installationID = service->installations()[0].id;
    service->setEnabled(installationID, true);

    AppletWorkspaceOptions options;
    options.service = service;
    options.main = &executor;
    options.views = &views;
    options.language = "en";
    // Declared after the executor and the view factory it is given pointers to, so it is destroyed
    // before them.
    AppletWorkspaceModel model(options);
    model.presentSecret = presentAppletSecret;
    ASSERT_EQ(model.enabled().size(), 1u);

    // A project with the sampler's script, approved by a saved launch action.
    const fs::path projectRoot = fs::canonical(home.root()) / "project";
    fs::create_directories(projectRoot / "scripts");
    fs::copy_file(package / "scripts/sampler-hello.sh", projectRoot / "scripts/sampler-hello.sh");
    const VelmarCore::VelmarProject project("Demo", "DE", "#336699", projectRoot.string(), "claude");
    AppletLaunchAction action;
    action.id = VelmarCore::UUID::random();
    action.projectID = project.id();
    action.installationID = installationID;
    action.name = "Self-test";
    action.parameters = {{"server", VelmarApplets::AppletJSON::string(server.url(""))},
                         {"selftest", VelmarApplets::AppletJSON::boolean(true)}};
    // The grant ties the script's path and project root to a digest of its contents. The digest is
    // taken from the project's copy, so that copy has to be in place before this line.
    action.projectScriptGrants = std::vector<AppletProjectScriptGrant>{
        {"hello", "scripts/sampler-hello.sh", projectRoot.string(),
         VelmarApplets::AppletPaths::sha256(VelmarTesting::readText(projectRoot / "scripts/sampler-hello.sh"))}};
    model.saveAction(action);
    ASSERT_EQ(model.actions().size(), 1u);

    // Has to be polling before the launch, as the secret dialog opens in the middle of the
    // self-test and waits for an answer.
    SecretTypist typist;
    model.start(action, project);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.runtime() != nullptr; }, patience));
    model.runtime()->makeView();

    // The report is read from disk, not asked of the service, so it also shows that the page's
    // storage was really written out. A key's file is named after the SHA-256 of the key.
    const fs::path reportFile = root / "data" / installationID.uuidString() / "storage" /
                                (VelmarApplets::AppletPaths::sha256("selftest.report") + ".json");
    // The file's appearance is the sign that the self-test has got as far as its report. If it
    // never comes, the runtime's own error is printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(reportFile); }, patience)) << model.runtime()->error().value_or("");
    const json stored = json::parse(VelmarTesting::readText(reportFile));
    ASSERT_EQ(stored.at("key"), "selftest.report");
    const json& report = stored.at("value");
    ASSERT_TRUE(report.is_array());
    std::set<std::string> steps;
    // Failed steps are noted with their detail and the loop goes on, so one run shows all of them.
    for (const auto& entry : report) {
        steps.insert(entry.at("step").get<std::string>());
        EXPECT_TRUE(entry.at("ok").get<bool>()) << entry.at("step") << ": " << entry.at("detail");
    }
    // Checked by name as well, because a step that never ran leaves no entry and so no failure
    // above.
    for (const std::string expected :
         {"context", "lifecycle.status", "storage.set", "storage.get", "storage.list", "storage.remove", "storage.flush",
          "secrets.set", "secrets.list", "secrets.read", "secrets.remove", "http.request", "http.request bodyBase64",
          "http.request header credential", "http.request template credential", "http.request redirect manual",
          "http.cancel", "cookies.list", "cookies.clear", "oauth.authorize", "files.open", "files.grant", "files.write",
          "files.read", "files.list", "files.save", "remoteFiles.import", "remoteFiles.snapshots", "remoteFiles.read",
          "remoteFiles.remove", "textHooks.replace", "textHooks.listen", "textHooks.actionFailed", "projectScripts.run",
          "openExternal", "lifecycle.status idle"})
        EXPECT_TRUE(steps.contains(expected)) << expected;

    // What reached the world outside the page.
    EXPECT_EQ(typist.shown, 1);
    // The size is asserted first, as the next line reads element 0.
    ASSERT_EQ(requestsTo(server, "PUT", "/echo").size(), 1u);
    // The length is given because the first byte is zero: built from the literal alone, the string
    // would be empty.
    EXPECT_EQ(requestsTo(server, "PUT", "/echo")[0].body, std::string("\x00\x01\x02\x03", 4));
    ASSERT_EQ(requestsTo(server, "GET", "/private").size(), 1u);
    EXPECT_EQ(requestsTo(server, "GET", "/private")[0].header("Authorization"), "Bearer " + secretValue);
    ASSERT_EQ(requestsTo(server, "POST", "/template").size(), 1u);
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    // Comparing parsed JSON leaves spacing out of it.
    EXPECT_EQ(json::parse(requestsTo(server, "POST", "/template")[0].body), (json{{"token", secretValue}}));
    EXPECT_EQ(requestsTo(server, "GET", "/echo").size(), 0u);  // the manual redirect was not followed
    EXPECT_EQ(requestsTo(server, "GET", "/authorize").size(), 1u);
    EXPECT_EQ(VelmarTesting::readText(panels.folder / "sampler-note.txt"), "written by the sampler\n");
    EXPECT_EQ(VelmarTesting::readText(panels.saved), "saved by the sampler\n");
    // Comparing the whole list also catches an address opened twice or one that was not expected.
    EXPECT_EQ(opener.urls, std::vector<std::string>{server.url("/docs")});
    EXPECT_TRUE(keyring->items.empty());  // the self-test removed its secret
    // The sampler's page shows the count, and its hook is registered.
    EXPECT_EQ(service->textHookRegistrations().at(installationID).at(0).pattern, "SAMPLE-[0-9]+");

    // Empty until the callback runs, which keeps a close that has not answered apart from one that
    // was refused.
    std::optional<bool> closed;
    model.close(false, [&](bool ok) { closed = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, patience));
    EXPECT_EQ(closed, std::optional<bool>(true));
    EXPECT_EQ(model.runtime(), nullptr);
}

}  // namespace
