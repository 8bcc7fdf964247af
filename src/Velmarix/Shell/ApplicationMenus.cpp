/*
 * Builds one menu bar per window and keeps the bars in step with the application's state.
 * makeMenuBar creates the actions without text and records them in bars_; refresh then sets the
 * File and Help titles, the action texts, the enabled states and the shortcuts, and runs again
 * whenever a signal connected in the constructor fires. A click goes to trigger, which asks
 * enabled once more before it calls the coordinator. The windows own their bars, so bars_ holds
 * guarded pointers that turn null when a window goes.
 */
#include "Velmarix/Shell/ApplicationMenus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "Velmarix/Shell/AppWindowCoordinator.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

ApplicationMenus::ApplicationMenus(AppWindowCoordinator& coordinator) : coordinator_(coordinator) {
    // Takes whatever arguments a signal carries and ignores them, since refresh reads the current
    // state from the coordinator itself. One callback therefore serves signals of different types.
    auto changed = [this](const auto&...) { refresh(); };
    connections_.push_back(coordinator_.license().acceptedChanged().connect(changed));
    connections_.push_back(coordinator_.license().runtimeStartedChanged().connect(changed));
    connections_.push_back(coordinator_.model().completed.changed.connect(changed));
    connections_.push_back(coordinator_.model().languageChanged().connect(changed));
    connections_.push_back(coordinator_.hotkeys().isRecording.changed.connect(changed));
    connections_.push_back(coordinator_.hotkeys().revision.changed.connect(changed));
    connections_.push_back(coordinator_.hotkeys().overridesChanged.connect(changed));
    connections_.push_back(coordinator_.updates().canCheck.changed.connect(changed));
}

// The callbacks capture this, so the connections are given up before any member is destroyed.
ApplicationMenus::~ApplicationMenus() { connections_.clear(); }

QString ApplicationMenus::textKey(Item item) {
    switch (item) {
        case Item::about: return QStringLiteral("about.title");
        case Item::checkForUpdates: return QStringLiteral("updates.check");
        case Item::settings: return QStringLiteral("settings.menu");
        case Item::setupAssistant: return QStringLiteral("Einrichtungsassistent …");
        case Item::quit: return QStringLiteral("menu.quit");
        case Item::createProject: return QStringLiteral("projects.create");
        case Item::shortcuts: return QStringLiteral("shortcuts.menu");
        case Item::diagnostics: return QStringLiteral("support_diagnostic.menu");
        case Item::licenses: return QStringLiteral("license.menu");
    }
    return {};
}

// Builds Qt's portable text and parses it, so the result does not depend on the interface
// language: key "n" with shift and command becomes "Shift+Meta+N". No shortcut or an empty key
// gives an empty sequence, which clears an action's shortcut when set.
QKeySequence ApplicationMenus::keySequence(const std::optional<HotkeyMenuShortcut>& shortcut) {
    if (!shortcut || shortcut->key.empty()) return {};
    QString text;
    if (shortcut->control) text += QStringLiteral("Ctrl+");
    if (shortcut->option) text += QStringLiteral("Alt+");
    if (shortcut->shift) text += QStringLiteral("Shift+");
    if (shortcut->command) text += QStringLiteral("Meta+");
    text += QString::fromStdString(shortcut->key).toUpper();
    return QKeySequence::fromString(text, QKeySequence::PortableText);
}

// Turns the four booleans into a bit mask and leaves the wording of the modifiers to
// HotkeyBinding. The empty cases match those of keySequence, so a label appears only beside a
// shortcut that was also passed on as a key sequence.
QString ApplicationMenus::shortcutLabel(const std::optional<HotkeyMenuShortcut>& shortcut, bool german) {
    if (!shortcut || shortcut->key.empty()) return {};
    std::uint64_t flags = 0;
    if (shortcut->command) flags |= HotkeyBinding::command;
    if (shortcut->control) flags |= HotkeyBinding::control;
    if (shortcut->option) flags |= HotkeyBinding::option;
    if (shortcut->shift) flags |= HotkeyBinding::shift;
    return QString::fromStdString(HotkeyBinding::modifierLabel(flags, german)) +
           QString::fromStdString(shortcut->key).toUpper();
}

QMenuBar* ApplicationMenus::makeMenuBar(QWidget* window) {
    auto* bar = new QMenuBar(window);
    // Keeps the bar inside its window instead of handing it to a desktop's global menu.
    bar->setNativeMenuBar(false);
    Bar entry;
    entry.bar = bar;
    auto add = [&](QMenu* menu, Item item) {
        auto* action = menu->addAction(QString());
        // With the bar as context the connection ends when the bar is destroyed. The item is
        // captured by value because the lambda outlives this call; this object must still exist
        // when an action fires.
        QObject::connect(action, &QAction::triggered, bar, [this, item] { trigger(item); });
        entry.actions[item] = action;
    };
    auto* application = bar->addMenu(QStringLiteral("Velmarix"));
    application->setObjectName(QStringLiteral("menu-application"));
    add(application, Item::about);
    add(application, Item::checkForUpdates);
    application->addSeparator();
    add(application, Item::settings);
    application->addSeparator();
    add(application, Item::setupAssistant);
    application->addSeparator();
    add(application, Item::quit);
    auto* file = bar->addMenu(QString());
    file->setObjectName(QStringLiteral("menu-file"));
    add(file, Item::createProject);
    auto* help = bar->addMenu(QString());
    help->setObjectName(QStringLiteral("menu-help"));
    add(help, Item::shortcuts);
    add(help, Item::diagnostics);
    help->addSeparator();
    add(help, Item::licenses);
    // The order matters: refresh finds the File menu at index 1 and the Help menu at index 2.
    entry.menus = {application, file, help};
    bars_.push_back(std::move(entry));
    // Runs after the entry is stored, because refresh only reaches bars in bars_; before it the
    // new actions have no text.
    refresh();
    return bar;
}

// The one rule for both the greyed state and the click. While a hotkey is being recorded, for
// instance, settings is off but shortcuts stays on as long as the licence is accepted.
bool ApplicationMenus::enabled(Item item) const {
    const bool accepted = coordinator_.license().accepted().get();
    const bool ready = coordinator_.ready();
    const bool recording = coordinator_.hotkeys().isRecording.get();
    switch (item) {
        case Item::about:
        case Item::diagnostics:
        case Item::quit: return true;
        case Item::checkForUpdates: return ready && coordinator_.updates().canCheck.get();
        case Item::createProject:
        // A disabled action does not react to its shortcut, so these two leave their keys alone
        // during a recording.
        case Item::settings: return ready && !recording;
        case Item::shortcuts:
        case Item::licenses:
        case Item::setupAssistant: return accepted;
    }
    return false;
}

void ApplicationMenus::refresh() {
    // Drops the bars whose windows have gone; bars_ shrinks nowhere else.
    std::erase_if(bars_, [](const Bar& entry) { return entry.bar.isNull(); });
    auto& model = coordinator_.model();
    const auto& hotkeys = coordinator_.hotkeys();
    const bool german = model.language() == VelmarOnboarding::AppLanguage::german;
    for (auto& entry : bars_) {
        if (entry.menus.size() == 3) {
            if (entry.menus[1]) entry.menus[1]->setTitle(qs(model.text("menu.file")));
            if (entry.menus[2]) entry.menus[2]->setTitle(qs(model.text("menu.help")));
        }
        for (auto& [item, action] : entry.actions) {
            if (!action) continue;
            action->setEnabled(enabled(item));
            std::optional<HotkeyMenuShortcut> shortcut;
            switch (item) {
                case Item::createProject: shortcut = hotkeys.keyboardShortcut(HotkeyAction::createProject); break;
                case Item::settings: shortcut = hotkeys.keyboardShortcut(HotkeyAction::settings); break;
                // Quit has a fixed shortcut, Meta+Q as a key sequence, and does not consult the
                // hotkey store.
                case Item::quit: shortcut = HotkeyMenuShortcut{.key = "q", .command = true}; break;
                default: break;
            }
            // Set even when there is no shortcut, so that one removed from the store also
            // disappears from the action.
            action->setShortcut(keySequence(shortcut));
            // Qt would name the Super key "Meta" in the menu; text after a tab
            // replaces its shortcut column with the names the rest of the
            // application uses.
            QString text = qs(model.text(textKey(item).toStdString()));
            if (const QString label = shortcutLabel(shortcut, german); !label.isEmpty()) text += u'\t' + label;
            action->setText(text);
        }
    }
}

// Skips bars that were destroyed but not yet erased by refresh. The result is null when no live
// bar is left.
QAction* ApplicationMenus::action(Item item) const {
    for (const auto& entry : bars_) {
        if (!entry.bar) continue;
        auto found = entry.actions.find(item);
        if (found != entry.actions.end()) return found->second.data();
    }
    return nullptr;
}

void ApplicationMenus::trigger(Item item) {
    // The state may have changed since the last refresh, so the action's own enabled flag is not
    // relied on.
    if (!enabled(item)) return;
    switch (item) {
        case Item::about: coordinator_.showAbout(); break;
        case Item::checkForUpdates:
            if (coordinator_.ready()) coordinator_.updates().check();
            break;
        case Item::settings: coordinator_.showSettings(); break;
        case Item::setupAssistant:
            if (coordinator_.license().accepted().get()) coordinator_.model().reopen();
            else coordinator_.showCurrentWindow();
            break;
        case Item::quit:
            // The handler may be unset, in which case choosing quit does nothing.
            if (coordinator_.requestQuit) coordinator_.requestQuit();
            break;
        case Item::createProject: coordinator_.createProject(); break;
        case Item::shortcuts: coordinator_.showKeyboardShortcuts(); break;
        case Item::diagnostics: coordinator_.showDiagnostics(); break;
        case Item::licenses: coordinator_.showLicenseInformation(); break;
    }
}

}  // namespace Velmarix
