// The program `velmarix`: fixes the interface language, starts the toolkit
// in the application's dark look, makes sure only one instance runs, and
// hands everything else to the application delegate.
#include <QApplication>
#include <QLocale>
#include <QSessionManager>
#include <QStyleFactory>
#include <QTimer>

#include "VelmarOnboarding/AppLanguagePreferences.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "Velmarix/Hotkeys/KeyboardLayout.h"
#include "Velmarix/Onboarding/views/QtTranslations.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "Velmarix/Shell/AppWindowCoordinator.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Shell/SingleInstance.h"
#include "Velmarix/Shell/VelmarixAppDelegate.h"
#include "Velmarix/Shell/WorkspaceWelcome.h"

namespace {

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    for (const auto& name : QLocale::system().uiLanguages()) languages.push_back(name.toStdString());
    return languages;
}

void applyLook(QApplication& application) {
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = application.palette();
    palette.setColor(QPalette::Window, Velmarix::Palette::background());
    palette.setColor(QPalette::WindowText, Velmarix::Palette::primaryText());
    palette.setColor(QPalette::Base, Velmarix::Palette::background());
    palette.setColor(QPalette::AlternateBase, Velmarix::Palette::sidebar());
    palette.setColor(QPalette::Text, Velmarix::Palette::primaryText());
    palette.setColor(QPalette::Button, Velmarix::Palette::sidebar());
    palette.setColor(QPalette::ButtonText, Velmarix::Palette::primaryText());
    palette.setColor(QPalette::Highlight, Velmarix::Palette::accent());
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::ToolTipBase, Velmarix::Palette::sidebar());
    palette.setColor(QPalette::ToolTipText, Velmarix::Palette::primaryText());
    palette.setColor(QPalette::PlaceholderText, Velmarix::Palette::tertiaryText());
    palette.setColor(QPalette::Disabled, QPalette::Text, Velmarix::Palette::tertiaryText());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Velmarix::Palette::tertiaryText());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Velmarix::Palette::tertiaryText());
    application.setPalette(palette);
}

}  // namespace

int main(int argc, char** argv) {
    const auto languages = preferredLanguages();
    VelmarOnboarding::AppLanguage language;
    {
        auto defaults = VelmarPlatform::UserDefaults::standard();
        language = VelmarOnboarding::AppLanguagePreferences::prepareForLaunch(defaults, languages);
    }

    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmarix"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmarix"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmarix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmarix"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    applyLook(application);
    Velmarix::installQtTranslations(language, VelmarOnboarding::resourcesDirectory());
    // Key labels name what the session's keyboard types.
    const QString display = qEnvironmentVariable("DISPLAY");
    Velmarix::setCurrentKeyboardLayout(Velmarix::XkbKeyboardLayout::session(
        display.isEmpty() ? std::nullopt : std::optional(display.toStdString())));

    Velmarix::SingleInstance instance(Velmarix::SingleInstance::defaultSocketPath());
    if (instance.claim() == Velmarix::SingleInstance::Role::secondary) return 0;

    auto& main = VelmarQtPlatform::QtExecutor::main();
    auto environment = Velmarix::AppEnvironment::standard(main);
    environment.preferredLanguages = languages;
    Velmarix::VelmarixAppDelegate delegate(std::move(environment));
    delegate.installSignalHandlers();
    instance.onReopen = [&delegate] { delegate.shouldHandleReopen(); };
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, [&delegate] {
        if (delegate.shouldTerminateAfterLastWindowClosed()) delegate.requestTerminate();
    });
    // The session ends (logout): the same quit as the menu's.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application, [&delegate](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
        delegate.requestTerminate();
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [&delegate] {
        if (auto* root = delegate.windows().rootView()) root->applicationWillTerminate();
    });

    delegate.willFinishLaunching();
    QTimer::singleShot(0, &application, [&delegate] { delegate.didFinishLaunching(); });
    return application.exec();
}
