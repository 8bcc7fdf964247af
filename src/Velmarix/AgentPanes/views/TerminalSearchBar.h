#pragma once
// The find bar of a pane: a field whose every edit searches forward, the
// no-match line, previous, next and close. All search state is the pane
// controller's; Return finds the next match, Shift+Return the previous one,
// Escape closes, and none of them ends editing or types anything.
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <memory>

#include "VelmarPlatform/Signal.h"

class QLabel;
class QAbstractButton;

namespace VelmarTerminal {
class TerminalSessionController;
class QtTerminalPaneHost;
}
namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

// The field registers again once it enters a window.
class MountedSearchField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void()> onWindowChanged;
    std::function<void(QKeyEvent*)> onKey;
    std::function<void()> onFocus;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

class TerminalSearchBar : public QWidget {
public:
    TerminalSearchBar(std::shared_ptr<VelmarTerminal::TerminalSessionController> terminal,
                      std::shared_ptr<VelmarTerminal::QtTerminalPaneHost> host, const VelmarOnboarding::OnboardingModel& setup,
                      QWidget* parent = nullptr);
    ~TerminalSearchBar() override;
    MountedSearchField* field() const { return field_; }
    QLabel* noMatchLine() const { return noMatch_; }
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void registerField();

    std::weak_ptr<VelmarTerminal::TerminalSessionController> terminal_;
    std::weak_ptr<VelmarTerminal::QtTerminalPaneHost> host_;
    MountedSearchField* field_;
    QLabel* noMatch_;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
