#pragma once
// The menu bar every top-level window of the application carries: the
// "Velmarix" menu (about, update check, settings, setup assistant, quit),
// the File menu (new project) and the Help menu (shortcuts, support
// diagnostic, licences). Titles follow the interface language; enabled
// states and key equivalents are recomputed whenever what they read changes.
#include <QKeySequence>
#include <QPointer>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "VelmarPlatform/Signal.h"
#include "Velmarix/Hotkeys/HotkeyKeyEvent.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace Velmarix {

class AppWindowCoordinator;

class ApplicationMenus {
public:
    enum class Item { about, checkForUpdates, settings, setupAssistant, quit, createProject, shortcuts, diagnostics, licenses };

    explicit ApplicationMenus(AppWindowCoordinator& coordinator);
    ~ApplicationMenus();

    // A new menu bar for `window`, kept up to date for its life.
    QMenuBar* makeMenuBar(QWidget* window);
    void refresh();

    // The action of an item in the first menu bar made (for tests).
    QAction* action(Item item) const;
    static QString textKey(Item item);
    // Command is Super.
    static QKeySequence keySequence(const std::optional<HotkeyMenuShortcut>& shortcut);
    // The shortcut as the menu shows it: "Super+Shift+N", German "Super+Umschalt+N".
    static QString shortcutLabel(const std::optional<HotkeyMenuShortcut>& shortcut, bool german);

private:
    struct Bar {
        QPointer<QMenuBar> bar;
        std::vector<QPointer<QMenu>> menus;
        std::map<Item, QPointer<QAction>> actions;
    };
    void trigger(Item item);
    bool enabled(Item item) const;

    AppWindowCoordinator& coordinator_;
    std::vector<Bar> bars_;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
