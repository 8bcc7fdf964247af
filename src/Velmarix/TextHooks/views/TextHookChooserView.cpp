/*
 * Shows a popup at a point in a terminal pane, with one button for each matching hook and a
 * checkbox to remember the choice. The presenter wraps a pane's widget in a Chooser, whose show
 * builds the popup around a TextHookChoiceView; a click hands the match and the checkbox state to
 * the caller's callback. The popup deletes itself once closed, so the chooser and the presenter
 * refer to it through a QPointer, which then turns null.
 */
#include "Velmarix/TextHooks/views/TextHookChooserView.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

namespace {
QPointer<QWidget> currentPopup;

QString q(const std::string& text) { return QString::fromStdString(text); }

class Chooser final : public TextHookChooser {
public:
    Chooser(QWidget* widget, VelmarTerminal::PanePoint point) : widget_(widget), point_(point) {}
    // Dropping the last reference closes the popup, so the holder has to keep the chooser for as
    // long as the popup should stay.
    ~Chooser() override { close(); }

    // widget_ turns null when the pane is destroyed, and a hidden parent makes isVisible false.
    // Either way there is nothing to open over.
    bool available() const override { return widget_ && widget_->window() && widget_->isVisible(); }

    void show(TextHookWorkspaceModel& model, const std::vector<TextHookMatch>& matches,
              std::function<void(const TextHookMatch&, bool)> choose) override {
        // A chooser has at most one popup; showing again replaces the earlier one.
        close();
        if (!widget_) return;
        auto* popup = new QFrame(widget_->window(), Qt::Popup);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->setObjectName(QStringLiteral("textHookChooser"));
        // Dark, as the terminal it opens over.
        QPalette dark = popup->palette();
        dark.setColor(QPalette::Window, Palette::background());
        dark.setColor(QPalette::WindowText, Palette::primaryText());
        dark.setColor(QPalette::Button, Palette::sidebar());
        dark.setColor(QPalette::ButtonText, Palette::primaryText());
        dark.setColor(QPalette::Text, Palette::primaryText());
        popup->setPalette(dark);
        popup->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(popup);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new TextHookChoiceView(model, matches, std::move(choose), popup));
        // Fixed before adjustSize, so the height is worked out with this width in place.
        popup->setFixedWidth(360);
        popup->adjustSize();
        // The view's point grows upwards from its bottom edge.
        const QPoint at(static_cast<int>(point_.x), static_cast<int>(widget_->height() - point_.y));
        // In a pane 400 high, y = 100 gives 300 from the top. The popup is a window of its own, so
        // that place has to be turned into screen coordinates.
        popup->move(widget_->mapToGlobal(at));
        popup_ = popup;
        currentPopup = popup;
        popup->show();
    }

    void close() override {
        // May be null already: a click outside closes a Qt::Popup without passing through here.
        if (popup_) popup_->close();
        popup_ = nullptr;
    }

private:
    QPointer<QWidget> widget_;
    VelmarTerminal::PanePoint point_;
    QPointer<QWidget> popup_;
};
}  // namespace

// The model is used just while the rows are built, so an open popup keeps its labels if the
// language or the applets change. matches_ stays as it is afterwards, which lets each button hold
// an index into it.
TextHookChoiceView::TextHookChoiceView(TextHookWorkspaceModel& model, std::vector<TextHookMatch> matches,
                                       Choose choose, QWidget* parent)
    : QWidget(parent), matches_(std::move(matches)), choose_(std::move(choose)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* title = new QLabel(q(model.text("Choose action", "Aktion auswählen")), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);
    auto* text = plainTextLabel(matches_.empty() ? QString() : q(matches_.front().text), this);
    text->setObjectName(QStringLiteral("matched-text"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(title->font().pointSizeF() * 0.85);
    text->setFont(mono);
    text->setWordWrap(true);
    // Room for three lines: a line spacing of 15 gives 15 * 3 + 2 = 47.
    text->setMaximumHeight(QFontMetrics(mono).lineSpacing() * 3 + 2);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    for (std::size_t i = 0; i < matches_.size(); ++i) {
        auto* row = new QPushButton(buttonText(q(model.label(matches_[i]))), this);
        row->setObjectName(q(matches_[i].ruleID));
        row->setStyleSheet(QStringLiteral("text-align: left; padding: 6px;"));
        QObject::connect(row, &QPushButton::clicked, this, [this, i] {
            // Copies first: the choice closes the popup that owns this view.
            auto choose = choose_;
            const auto match = matches_[i];
            // Read at the click, because the checkbox is created after the rows and remember_ is
            // not set yet while they are connected.
            const bool remember = remember_->isChecked();
            if (choose) choose(match, remember);
        });
        layout->addWidget(row);
    }
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    remember_ = new QCheckBox(q(model.text("Remember for this project", "Für dieses Projekt merken")), this);
    layout->addWidget(remember_);
}

std::shared_ptr<TextHookChooser> QtTextHookChooserPresenter::anchor(VelmarTerminal::TerminalPaneView& view,
                                                                    VelmarTerminal::PanePoint point) {
    // A view of another type gives a null widget. The chooser is still made, but reports itself
    // unavailable.
    auto* pane = dynamic_cast<VelmarTerminal::ProcessTerminalPaneView*>(&view);
    return anchor(pane ? &pane->widget() : nullptr, point);
}

std::shared_ptr<TextHookChooser> QtTextHookChooserPresenter::anchor(QWidget* widget, VelmarTerminal::PanePoint point) {
    return std::make_shared<Chooser>(widget, point);
}

// Closing hides the popup at once while its deletion comes later, so a pointer that is not null
// does not yet mean a popup on screen.
QWidget* QtTextHookChooserPresenter::shownPopup() { return currentPopup && currentPopup->isVisible() ? currentPopup.data() : nullptr; }

}  // namespace Velmarix
