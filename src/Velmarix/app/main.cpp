// The program `velmarix`: fixes the interface language, starts the toolkit
// in the application's dark look, makes sure only one instance runs, and
// hands everything else to the application delegate.
#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>

#include "VelmarOnboarding/AppLanguagePreferences.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "VelmarOnboarding/TextFormatter.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/SystemLog.h"
#include "Velmarix/Hotkeys/KeyboardLayout.h"
#include "Velmarix/Onboarding/views/QtTranslations.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Shell/AppWindowCoordinator.h"
#include "Velmarix/Shell/ApplicationStyle.h"
#include "Velmarix/Kit/views/InputRules.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Shell/SingleInstance.h"
#include "Velmarix/Shell/VelmarixAppDelegate.h"
#include "Velmarix/Shell/WorkspaceWelcome.h"

namespace {

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    for (const auto& name : QLocale::system().uiLanguages()) languages.push_back(name.toStdString());
    return languages;
}

// A text of the shipped tables before any model exists to look it up.
std::string text(VelmarOnboarding::AppLanguage language, const std::string& key,
                 const std::vector<VelmarOnboarding::TextArgument>& arguments) {
    const auto tables = VelmarOnboarding::TextTables::shipped();
    const auto* table = tables->table(VelmarOnboarding::toString(language));
    const auto found = table ? table->find(key) : VelmarOnboarding::TextTable::const_iterator();
    return VelmarOnboarding::formatText(table && found != table->end() ? found->second : key, arguments);
}

// A start from a desktop launcher has no terminal to read: where windows can
// be shown, the refusal is shown too, not only written to standard error.
void showRefusal(VelmarOnboarding::AppLanguage language, const std::string& message) {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("minimal"))) return;
    QMessageBox box(QMessageBox::Critical, QString(), QString(), QMessageBox::Ok);
    Velmarix::setPlainWindowTitle(&box, QString::fromStdString(text(language, "instance.refused_title", {})));
    Velmarix::setPlainMessageText(&box, QString::fromStdString(message));
    box.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const auto languages = preferredLanguages();
    VelmarOnboarding::AppLanguage language;
    std::optional<std::filesystem::path> refusedDefaults;
    {
        auto defaults = VelmarPlatform::UserDefaults::standard();
        // Before the first write would move it aside unseen: the user is
        // told where the unreadable settings went once the window is up.
        if (auto aside = defaults.setAsideRefused(); aside && *aside) refusedDefaults = **aside;
        language = VelmarOnboarding::AppLanguagePreferences::prepareForLaunch(defaults, languages);
    }

    // Qt WebEngine takes the private schemes only before the application exists.
    VelmarWebView::prepareApplication();
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmarix"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmarix"));
    // No display name: Qt would add " — Velmarix" to every window title,
    // and the titles already name the application where they should.
    QGuiApplication::setDesktopFileName(QStringLiteral("velmarix"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Velmarix::applyApplicationLook(application);
    Velmarix::installInputRules();
    Velmarix::installQtTranslations(language, VelmarOnboarding::resourcesDirectory());
    // Key labels name what the session's keyboard types.
    const QString display = qEnvironmentVariable("DISPLAY");
    Velmarix::setCurrentKeyboardLayout(Velmarix::XkbKeyboardLayout::session(
        display.isEmpty() ? std::nullopt : std::optional(display.toStdString())));

    const auto dataFolder = VelmarPlatform::applicationSupportDirectory();
    Velmarix::SingleInstance instance(Velmarix::SingleInstance::defaultSocketPath(), dataFolder);
    switch (instance.claim()) {
        case Velmarix::SingleInstance::Role::secondary: return 0;
        case Velmarix::SingleInstance::Role::primary: break;
        case Velmarix::SingleInstance::Role::primaryWithoutSocket:
            // This instance holds the data folder, so a later start refuses
            // rather than running beside it; it just cannot hand over.
            VelmarPlatform::SystemLog("Velmarix", "Instance")
                .notice("No single-instance socket could be made at " + instance.socketPath().string() +
                        "; running without it, later starts on " + dataFolder.string() + " will be refused");
            break;
        case Velmarix::SingleInstance::Role::refused:
        case Velmarix::SingleInstance::Role::failed: {
            // Two instances on one data folder would lose each other's writes.
            const std::string message =
                instance.lockFailure()
                    ? text(language, "instance.lock_failed", {dataFolder.string(), *instance.lockFailure()})
                    : text(language, "instance.refused", {dataFolder.string()});
            VelmarPlatform::SystemLog("Velmarix", "Instance").error(message);
            std::fprintf(stderr, "%s\n", message.c_str());
            showRefusal(language, message);
            return 1;
        }
    }

    auto& main = VelmarQtPlatform::QtExecutor::main();
    auto environment = Velmarix::AppEnvironment::standard(main);
    environment.preferredLanguages = languages;
    environment.refusedDefaults = refusedDefaults;
    auto delegate = std::make_unique<Velmarix::VelmarixAppDelegate>(std::move(environment));
    auto* app = delegate.get();
    app->installSignalHandlers();
    Velmarix::endWhenTheDisplayCloses(delegate);
    instance.onReopen = [app] { app->shouldHandleReopen(); };
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, [app] {
        if (app->shouldTerminateAfterLastWindowClosed()) app->requestTerminate();
    });
    // The session ends (logout): the same quit as the menu's.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application, [app](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
        app->requestTerminate();
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [app] {
        if (auto* root = app->windows().rootView()) root->applicationWillTerminate();
    });

    app->willFinishLaunching();
    QTimer::singleShot(0, &application, [app] { app->didFinishLaunching(); });
    const int status = application.exec();
    QObject::disconnect(&application, nullptr, nullptr, nullptr);
    Velmarix::releaseBeforeApplicationEnds(std::move(delegate));
    return status;
}
