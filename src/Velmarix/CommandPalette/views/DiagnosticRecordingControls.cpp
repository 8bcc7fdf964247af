/*
 * Draws one shared DiagnosticRecording as a card, builds the action that starts it, and wraps the
 * card in a window of its own. Requests go out through the switch and the clear button, but no
 * label is set from the click itself: refresh() reads the recording's status and redraws each part
 * that depends on it. The same refresh() runs on a status change, a language change, a change of
 * the disabled flag and once a second while the card is shown. Texts that do not depend on the
 * status belong to retitle().
 */
#include "Velmarix/CommandPalette/views/DiagnosticRecordingControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"
#include "Velmarix/CommandPalette/views/WorkspacePaletteBridge.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using Status = DiagnosticRecording::Status;

DiagnosticRecordingControls::DiagnosticRecordingControls(std::shared_ptr<DiagnosticRecording> recording,
                                                         VelmarOnboarding::OnboardingModel& setup,
                                                         std::function<void()> start, VelmarPlatform::Executor& clock,
                                                         QWidget* parent)
    : QWidget(parent), recording_(std::move(recording)), setup_(setup), start_(std::move(start)), clock_(clock) {
    setObjectName(QStringLiteral("diagnostic-recording-card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(8);
    switchRow->addWidget(new SymbolView(QStringLiteral("waveform.path"), 14, Palette::primaryText(), this));
    title_ = plainLabel({}, systemFont(13, QFont::DemiBold), Palette::primaryText(), this);
    switchRow->addWidget(title_);
    switchRow->addStretch(1);
    // Switching on without a start action, or off without a recording, sends no request. The
    // closing refresh() then puts the switch back: if a start was refused, the status is still not
    // recording and the switch turns off again.
    toggle_ = new SwitchToggle({}, false, [this](bool on) {
        if (on) {
            if (start_) start_();
        } else if (recording_) {
            recording_->finish(Status::stopped);
        }
        // The switch shows the recording's state, whatever became of the request.
        refresh();
    }, this);
    toggle_->setObjectName(QStringLiteral("diagnostic-recording-toggle"));
    switchRow->addWidget(toggle_);
    column->addLayout(switchRow);

    detail_ = plainLabel({}, systemFont(11), Palette::secondaryText(), this);
    detail_->setWordWrap(true);
    column->addWidget(detail_);

    auto* statusLine = new QWidget(this);
    statusLine->setObjectName(QStringLiteral("diagnostic-recording-status"));
    auto* statusRow = new QHBoxLayout(statusLine);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(10);
    auto* label = new QHBoxLayout;
    label->setSpacing(4);
    statusSymbol_ = new SymbolView(QStringLiteral("record.circle.fill"), 11, Palette::systemOrange(), statusLine);
    label->addWidget(statusSymbol_);
    status_ = plainLabel({}, systemFont(11), Palette::secondaryText(), statusLine);
    status_->setObjectName(QStringLiteral("status-text"));
    label->addWidget(status_);
    statusRow->addLayout(label);
    statusRow->addStretch(1);
    // Digits of one width, so the count does not wobble as it grows.
    count_ = plainLabel({}, monospacedFont(11), Palette::secondaryText(), statusLine);
    count_->setObjectName(QStringLiteral("event-count"));
    statusRow->addWidget(count_);
    column->addWidget(statusLine);

    // The hint and the button share one host widget, so refresh() shows or hides both with a
    // single call.
    clearRow_ = new QWidget(this);
    auto* clearRow = new QHBoxLayout(clearRow_);
    clearRow->setContentsMargins(0, 0, 0, 0);
    replaceHint_ = plainLabel({}, systemFont(10), Palette::secondaryText(), clearRow_);
    replaceHint_->setWordWrap(true);
    clearRow->addWidget(replaceHint_, 1);
    auto* clear = new QPushButton(clearRow_);
    clear->setObjectName(QStringLiteral("diagnostic-recording-clear"));
    clear->setFlat(true);
    clear->setCursor(Qt::PointingHandCursor);
    clear->setFont(systemFont(11));
    clear->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 0; }"
                                        "QPushButton:disabled { color: %2; }")
                             .arg(Palette::accent().name(), Palette::tertiaryText().name()));
    // The explicit refresh() brings the card up to date whether or not clear() reports a status
    // change.
    QObject::connect(clear, &QPushButton::clicked, this, [this] {
        if (recording_) recording_->clear();
        refresh();
    });
    clear_ = clear;
    clearRow->addWidget(clear);
    column->addWidget(clearRow_);

    // A null recording is allowed: the card then subscribes to nothing and refresh() treats it as
    // unavailable.
    if (recording_)
        connections_.push_back(recording_->statusChanged.connect([this](Status) { refresh(); }));
    // Both calls are needed for a new language, because retitle() covers the fixed texts and
    // refresh() the translated status and event count.
    connections_.push_back(setup_.languageChanged().connect([this](const auto&) {
        retitle();
        refresh();
    }));
    // These two come last because they dereference the labels, the switch and the button made
    // above.
    retitle();
    refresh();
}

DiagnosticRecordingControls::~DiagnosticRecordingControls() {
    // A pending tick holds a bare pointer to this card, so it must not outlive it.
    if (ticking_) clock_.cancel(ticking_);
}

// Only the flag is stored here; refresh() combines it with the presence of a recording, so lifting
// the disabled state does not enable a switch that has nothing to control.
void DiagnosticRecordingControls::setControlsDisabled(bool disabled) {
    disabled_ = disabled;
    refresh();
}

void DiagnosticRecordingControls::retitle() {
    const QString title = qs(setup_.text("support_recording.title"));
    title_->setText(title);
    // The switch is announced to assistive technology with the same words the card shows as its
    // title.
    toggle_->setAccessibleName(title);
    detail_->setText(qs(setup_.text("support_recording.detail")));
    replaceHint_->setText(qs(setup_.text("support_recording.replace_hint")));
    clear_->setText(qs(setup_.text("support_recording.clear")));
}

// Safe to repeat, since it derives everything from the current status and the disabled flag and
// keeps nothing of its own.
void DiagnosticRecordingControls::refresh() {
    const Status status = recording_ ? recording_->status() : Status::unavailable;
    toggle_->setOn(status == Status::recording);
    toggle_->setEnabled(!disabled_ && recording_);
    clear_->setEnabled(!disabled_);
    // The countdown is rounded up to whole seconds: 61.2 seconds left read as 01:02, and the last
    // fraction of a second still as 00:01.
    if (status == Status::recording) {
        status_->setText(qs(setup_.text("support_recording.active", recordingCountdown(*recording_))));
        setLabelColor(status_, Palette::systemOrange());
    } else {
        status_->setText(qs(setup_.text("support_recording." + std::string(caseName(status)))));
        setLabelColor(status_, Palette::secondaryText());
    }
    statusSymbol_->setVisible(status == Status::recording);
    count_->setVisible(status != Status::unavailable);
    // A null recording was mapped to unavailable above, so this test also guards the dereference
    // of recording_.
    if (status != Status::unavailable)
        count_->setText(qs(setup_.text("support_recording.event_count", std::to_string(recording_->eventCount()))));
    // There is something to discard only after a recording has ended, by hand or by running out.
    clearRow_->setVisible(status == Status::stopped || status == Status::expired);
}

// Reschedules itself before redrawing. Each run replaces the handle that has just fired, so
// ticking_ names the one call still pending.
void DiagnosticRecordingControls::tick() {
    ticking_ = clock_.postAfter(1.0, [this] { tick(); });
    refresh();
}

// A show event can arrive while a tick is still pending; cancelling that one first keeps a single
// chain of ticks instead of two running side by side.
void DiagnosticRecordingControls::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The status line's clock runs from the moment the card is drawn.
    if (ticking_) clock_.cancel(ticking_);
    tick();
}

void DiagnosticRecordingControls::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (ticking_) clock_.cancel(ticking_);
    // Zero means that no tick is pending, so neither the destructor nor the next show event
    // cancels an old handle.
    ticking_ = 0;
}

void DiagnosticRecordingControls::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(shape, Palette::card());
}

QString DiagnosticRecordingControls::statusText() const { return status_->text(); }
// isVisibleTo() asks whether the label would show if the card did, so these accessors also answer
// correctly before the card itself is on screen.
QString DiagnosticRecordingControls::eventCountText() const {
    return count_->isVisibleTo(this) ? count_->text() : QString();
}
bool DiagnosticRecordingControls::clearRowShown() const { return clearRow_->isVisibleTo(this); }
bool DiagnosticRecordingControls::statusSymbolShown() const { return statusSymbol_->isVisibleTo(this); }

std::function<void()> paletteRecordingStart(WorkspaceModel& workspace, const VelmarOnboarding::OnboardingModel& setup) {
    // The recording's samples read the workspace through this bridge, which
    // the action keeps; both it and the palette are held weakly there.
    auto bridge = std::make_shared<WorkspacePaletteBridge>(workspace.shared_from_this());
    // The action locks the workspace at each call and does nothing once it is gone. The setup
    // model is kept as a plain pointer and has to outlive the action. The workspace must already
    // be owned by a shared_ptr, or shared_from_this() throws.
    std::weak_ptr<WorkspaceModel> weak = workspace.shared_from_this();
    return [bridge, weak, setup = &setup] {
        if (const auto w = weak.lock()) w->palette().startExtendedRecording(bridge, setup);
    };
}

DiagnosticRecordingWindow::DiagnosticRecordingWindow(WorkspaceModel& workspace,
                                                     VelmarOnboarding::OnboardingModel& setup,
                                                     VelmarPlatform::Executor& clock, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("workspace-diagnostics"));
    applyDarkScheme(this);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // The card is a child of this window, so Qt deletes it and controls_ only refers to it.
    controls_ = new DiagnosticRecordingControls(workspace.palette().extendedRecording(), setup,
                                                paletteRecordingStart(workspace, setup), clock, this);
    layout->addWidget(controls_);
    layout->addStretch(1);
    setWindowTitle(qs(setup.text("support_diagnostic.title")));
    // The card translates its own texts; this connection covers the window title alone.
    language_ = setup.languageChanged().connect(
        [this, &setup](const auto&) { setWindowTitle(qs(setup.text("support_diagnostic.title"))); });
    resize(480, 240);
}

}  // namespace Velmarix
