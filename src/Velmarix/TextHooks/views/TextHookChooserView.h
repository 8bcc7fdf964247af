#pragma once
// The chooser that asks which hook to run when several match one piece of
// terminal text: a popup at the click point that closes on a click outside.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "Velmarix/TextHooks/TextHookRouter.h"

class QCheckBox;

namespace Velmarix {

// "Choose action", the matched text, one row per match and the remember switch.
class TextHookChoiceView : public QWidget {
public:
    using Choose = std::function<void(const TextHookMatch&, bool remember)>;
    TextHookChoiceView(TextHookWorkspaceModel& model, std::vector<TextHookMatch> matches, Choose choose,
                       QWidget* parent = nullptr);
    QCheckBox* rememberSwitch() const { return remember_; }

private:
    std::vector<TextHookMatch> matches_;
    Choose choose_;
    QCheckBox* remember_;
};

// Anchors choosers at the terminal views of agent panes.
class QtTextHookChooserPresenter final : public TextHookChooserPresenter {
public:
    std::shared_ptr<TextHookChooser> anchor(VelmarTerminal::TerminalPaneView& view,
                                            VelmarTerminal::PanePoint point) override;
    // Anchors at a widget directly; the point is in its y-up coordinates.
    static std::shared_ptr<TextHookChooser> anchor(QWidget* widget, VelmarTerminal::PanePoint point);
    // The popup on screen, if any (tests).
    static QWidget* shownPopup();
};

}  // namespace Velmarix
