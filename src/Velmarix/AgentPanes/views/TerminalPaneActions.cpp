/*
 * Builds a terminal pane's actions menu and draws the icon button of its toolbars. Both take their
 * tooltips from toolHelp(), which adds the key bound to an action when a hotkey store is present.
 * The menu's handlers hold copies of the callbacks and a weak reference to the terminal, so an
 * open menu depends neither on the TerminalPaneActions that filled it nor on the pane staying
 * alive.
 */
#include "Velmarix/AgentPanes/views/TerminalPaneActions.h"

#include <QPainter>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

std::string toolHelp(const HotkeyStore* hotkeys, const std::string& title, HotkeyAction action,
                     const VelmarOnboarding::OnboardingModel* setup) {
    // Without a store the title stands alone. Without a setup the language counts as not German.
    if (!hotkeys) return title;
    const bool german = setup && setup->language() == VelmarOnboarding::AppLanguage::german;
    return hotkeys->help(title, action, german);
}

void TerminalPaneActions::fill(QMenu& menu) const {
    // Clearing deletes the actions the menu owns together with their connections, so filling the
    // same menu twice leaves one handler per item.
    menu.clear();
    // With no setup the key itself becomes the item's text, for example "resource.end".
    auto text = [this](const char* key) { return setup ? qs(setup->text(key)) : QString::fromUtf8(key); };
    auto add = [&](const char* key, const char* symbolName, std::function<void()> action, std::optional<HotkeyAction> tip) {
        QAction* item = symbolName ? menu.addAction(symbolIcon(QString::fromUtf8(symbolName), 14, Palette::primaryText()), text(key))
                                   : menu.addAction(text(key));
        // The name is the untranslated key, so an item can be found whatever the language.
        item->setObjectName(QString::fromUtf8(key));
        if (tip) item->setToolTip(plainTip(toolHelp(hotkeys, text(key).toStdString(), *tip, setup)));
        QObject::connect(item, &QAction::triggered, &menu, [action = std::move(action)] {
            if (action) action();
        });
        return item;
    };
    if (moveEarlier) add("organization.move_earlier", "arrow.left", moveEarlier, std::nullopt);
    if (moveLater) add("organization.move_later", "arrow.right", moveLater, std::nullopt);
    // The separator follows the move items and is left out when neither exists, so the menu
    // doesn't open with a line.
    if (moveEarlier || moveLater) menu.addSeparator();
    // The pane's own commands: off while there is no pane; a pane that went
    // meanwhile makes them do nothing.
    std::weak_ptr<VelmarTerminal::TerminalSessionController> weak = terminal;
    // lock() also keeps the controller alive until `f` returns, even if the pane's last other
    // owner lets go during the command.
    auto on = [weak](std::function<void(VelmarTerminal::TerminalSessionController&)> f) {
        return [weak, f = std::move(f)] {
            if (auto t = weak.lock()) f(*t);
        };
    };
    std::vector<QAction*> group;
    group.push_back(add("terminal.input.choose_files", nullptr, on([](auto& t) { t.chooseFiles(); }), HotkeyAction::terminalAttach));
    group.push_back(add("terminal.input.paste_image", nullptr, on([](auto& t) { t.pasteImage(); }), HotkeyAction::terminalPasteImage));
    menu.addSeparator();
    group.push_back(add("terminal.search.title", nullptr, on([](auto& t) { t.showSearch(); }), HotkeyAction::terminalSearch));
    group.push_back(add("terminal.font.increase", nullptr, on([](auto& t) { t.zoom(1); }), HotkeyAction::terminalZoomIn));
    group.push_back(add("terminal.font.decrease", nullptr, on([](auto& t) { t.zoom(-1); }), HotkeyAction::terminalZoomOut));
    group.push_back(add("terminal.font.reset", nullptr, on([](auto& t) { t.resetZoom(); }), HotkeyAction::terminalZoomReset));
    // Decided once per fill: a terminal that is set later needs another fill() before these items
    // turn on.
    for (auto* item : group) item->setEnabled(terminal != nullptr);
    menu.addSeparator();
    // Restart appears just when there is a callback for it, while the end item below is added in
    // any case.
    if (restart) add("agent.restart.action", nullptr, restart, std::nullopt);
    // The symbol in the system red: a menu item's text keeps the menu's colour.
    auto* end = menu.addAction(symbolIcon(QStringLiteral("stop.circle"), 14, Palette::systemRed()), text("resource.end"));
    end->setObjectName(QStringLiteral("resource.end"));
    QObject::connect(end, &QAction::triggered, &menu, [action = endSession] {
        if (action) action();
    });
    // QMenu hides its actions' tooltips by default; without this the key hints set above would not
    // show.
    menu.setToolTipsVisible(true);
}

TerminalActionButton::TerminalActionButton(const std::string& symbol, const std::string& title, const HotkeyStore* hotkeys,
                                           HotkeyAction hotkey, bool compact, std::function<void()> action, QWidget* parent)
    : TerminalToolSurfaceButton(parent), symbol_(symbol), title_(title), hotkeys_(hotkeys), hotkey_(hotkey), compact_(compact) {
    setAccessibleName(QString::fromStdString(title));
    setCursor(Qt::PointingHandCursor);
    refreshToolTip();
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

// The text is worked out when this is called, so a changed binding shows after the next call.
void TerminalActionButton::refreshToolTip() { setToolTip(plainTip(toolHelp(hotkeys_, title_, hotkey_, nullptr))); }

QSize TerminalActionButton::sizeHint() const { return compact_ ? QSize(26, 26) : QSize(32, 32); }

void TerminalActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Set before anything is drawn, so the surface and the icon fade together.
    if (!isEnabled()) p.setOpacity(0.4);
    TerminalToolSurface::paint(p, QRectF(rect()), isDown(), hovered());
    const int size = compact_ ? 13 : 15;
    const QIcon icon = symbolIcon(QString::fromStdString(symbol_), size, Palette::primaryText());
    // Centred with whole numbers: a compact button 26 wide with a 13 icon starts at (26 - 13) / 2
    // = 6 and leaves 7 on the right; the large one, 32 with 15, starts at 8 and leaves 9.
    icon.paint(&p, QRect((width() - size) / 2, (height() - size) / 2, size, size));
}

}  // namespace Velmarix
