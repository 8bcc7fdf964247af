#pragma once
// The main window's warning for a text-hook failure: the model's error text
// laid over the top of the window content until the user dismisses it.
// Dismissing clears the text only; the configuration stays as it is.
#include <QWidget>

#include "VelmarPlatform/Signal.h"
#include "Velmarix/TextHooks/TextHookWorkspaceModel.h"

class QAbstractButton;
class QLabel;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class TextHookErrorBanner final : public QWidget {
public:
    static constexpr int topOffset = 115;
    static constexpr int maximumWidth = 680;

    // Places itself over `host` (its parent) and follows its size.
    TextHookErrorBanner(TextHookWorkspaceModel& model, QWidget* host);
    // Its button's label also follows `setup`'s language switches.
    TextHookErrorBanner(TextHookWorkspaceModel& model, VelmarOnboarding::OnboardingModel& setup, QWidget* host);

    QLabel* message() const { return message_; }
    QAbstractButton* dismissButton() const { return dismiss_; }
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void place();

    TextHookWorkspaceModel& model_;
    QLabel* message_;
    QAbstractButton* dismiss_;
    VelmarPlatform::Connection connection_;
    VelmarOnboarding::OnboardingModel* setup_ = nullptr;
    VelmarPlatform::Connection language_;
};

}  // namespace Velmarix
