/*
 * Builds the page's controls once and then repaints them from two sources, the update adapter and
 * the setup model. The constructor lays out controls without text, connects to the change signals
 * of both sources and ends with a first refresh. From then on each of those signals leads to the
 * same full refresh, so a control has no update path of its own. User actions go the other way, as
 * calls on the adapter, and each showing asks the adapter to start, once the event loop runs
 * again.
 */
#include "Velmarix/Updates/views/UpdateSettingsView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"

namespace Velmarix {

namespace {


// Feeds only the shortcut label in the check button's tooltip. The shortcut itself is set from
// Qt::Key_U in refresh(), so a change of key has to touch both.
constexpr std::uint16_t keyU = 32;

// Returns the frame and hands its layout back through the reference parameter, so the caller's
// pointer may start as null. The style sheet selects by object name because QLabel is a QFrame
// too: a plain QFrame rule would also paint the labels inside the card.
QFrame* card(QWidget* parent, int spacing, QVBoxLayout*& layout) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("updates-card"));
    frame->setStyleSheet(QStringLiteral("QFrame#updates-card { background: %1; border-radius: 12px; }")
                             .arg(Palette::card().name(QColor::HexArgb)));
    layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(spacing);
    // Texts span the card so that long ones wrap instead of being cut.
    layout->setAlignment(Qt::AlignTop);
    return frame;
}

// Labels from here wrap by default; a caller that needs a single line turns that off again, as the
// channel label does.
QLabel* secondary(QWidget* parent, int pixels) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFont(systemFont(pixels));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::secondaryText());
    label->setPalette(palette);
    return label;
}

}  // namespace

UpdateSettingsView::UpdateSettingsView(VelmarOnboarding::OnboardingModel& setup, VelmarUpdates::AppUpdates& updates,
                                       bool showsHeader, QWidget* parent)
    : QWidget(parent), setup_(setup), updates_(updates), showsHeader_(showsHeader) {
    setObjectName(QStringLiteral("updates-settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(22);
    layout->setAlignment(Qt::AlignTop);

    // Without a header title_ and hint_ stay null, which is why refresh() tests these two and no
    // other widget.
    if (showsHeader_) {
        title_ = new QLabel(this);
        title_->setFont(systemFont(26, QFont::Bold));
        layout->addWidget(title_);
        hint_ = secondary(this, 13);
        layout->addWidget(hint_);
    }
    restartHint_ = secondary(this, 12);
    layout->addWidget(restartHint_);

    QVBoxLayout* statusLayout = nullptr;
    statusCard_ = card(this, 16, statusLayout);
    auto* identity = new QHBoxLayout;
    identity->setSpacing(14);
    auto* icon = new QLabel(symbolGlyph(QStringLiteral("arrow.triangle.2.circlepath.circle.fill")), statusCard_);
    icon->setFont(systemFont(38));
    QPalette accent = icon->palette();
    accent.setColor(QPalette::WindowText, Palette::accent());
    icon->setPalette(accent);
    identity->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    name_ = new QLabel(statusCard_);
    name_->setFont(systemFont(17, QFont::Bold));
    build_ = secondary(statusCard_, 11);
    names->addWidget(name_);
    names->addWidget(build_);
    identity->addLayout(names);
    identity->addStretch(1);
    channel_ = secondary(statusCard_, 11);
    channel_->setWordWrap(false);
    identity->addWidget(channel_);
    statusLayout->addLayout(identity);
    auto* divider = new QFrame(statusCard_);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(Palette::white(0.1).name(QColor::HexArgb)));
    statusLayout->addWidget(divider);

    auto* row = new QHBoxLayout;
    spinner_ = new QProgressBar(statusCard_);
    // An empty range, 0 to 0, makes the bar a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(16, 16);
    row->addWidget(spinner_);
    status_ = new QLabel(statusCard_);
    status_->setFont(systemFont(12));
    status_->setWordWrap(true);
    row->addWidget(status_, 1);
    check_ = new QPushButton(statusCard_);
    check_->setObjectName(QStringLiteral("updates-check"));
    check_->setDefault(true);
    // canCheck is read again at the click, so the decision rests on the adapter's present value
    // and not only on the button's last painted state.
    connect(check_, &QPushButton::clicked, this, [this] {
        if (updates_.canCheck.get()) updates_.check();
    });
    row->addWidget(check_);
    statusLayout->addLayout(row);

    lastCheck_ = secondary(statusCard_, 11);
    statusLayout->addWidget(lastCheck_);
    notes_ = new QPushButton(statusCard_);
    notes_->setObjectName(QStringLiteral("updates-release-notes"));
    notes_->setFlat(true);
    notes_->setCursor(Qt::PointingHandCursor);
    notes_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 0; }")
                              .arg(Palette::accent().name()));
    connect(notes_, &QPushButton::clicked, this, [this] { updates_.showReleaseNotes(); });
    statusLayout->addWidget(notes_, 0, Qt::AlignLeft);
    error_ = new QLabel(statusCard_);
    error_->setObjectName(QStringLiteral("updates-error"));
    error_->setWordWrap(true);
    error_->setFont(systemFont(12));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette orange = error_->palette();
    orange.setColor(QPalette::WindowText, Palette::systemOrange());
    error_->setPalette(orange);
    statusLayout->addWidget(error_);
    layout->addWidget(statusCard_);

    QVBoxLayout* automaticLayout = nullptr;
    auto* automaticCard = card(this, 10, automaticLayout);
    automatic_ = new QCheckBox(automaticCard);
    automatic_->setObjectName(QStringLiteral("updates-automatic"));
    // The switch shows the adapter's value only; a click asks the adapter.
    connect(automatic_, &QCheckBox::clicked, this, [this](bool on) {
        // Qt has already flipped the box when clicked arrives. The refresh puts the adapter's
        // value back: if the box was off and the adapter stays off, the click shows on for a
        // moment, refresh() reads false and clears it. Without that call a refused request could
        // leave the box ticked.
        updates_.setAutomaticChecks(on);
        refresh();
    });
    automaticLayout->addWidget(automatic_, 0, Qt::AlignLeft);
    automaticHint_ = secondary(automaticCard, 12);
    automaticLayout->addWidget(automaticHint_);
    layout->addWidget(automaticCard);

    sessions_ = secondary(this, 12);
    layout->addWidget(sessions_);

    // The parameter pack lets one handler fit every signal below, whatever values each one passes.
    auto changed = [this](const auto&...) { refresh(); };
    connections_.push_back(updates_.status.changed.connect(changed));
    connections_.push_back(updates_.canCheck.changed.connect(changed));
    connections_.push_back(updates_.automaticChecks.changed.connect(changed));
    connections_.push_back(updates_.lastCheck.changed.connect(changed));
    connections_.push_back(updates_.errorMessage.changed.connect(changed));
    connections_.push_back(updates_.releaseNotes.changed.connect(changed));
    connections_.push_back(setup_.languageChanged().connect(changed));
    // Has to come last: refresh() uses nearly all the widgets without a null check.
    refresh();
}

// Only the available state carries a version into its text. The switch has no default, so a
// compiler can warn when a new kind lacks a case; the empty string after it is for a value outside
// the listed kinds.
std::string UpdateSettingsView::statusText() const {
    using Kind = VelmarUpdates::AppUpdates::Status::Kind;
    const auto& status = updates_.status.get();
    switch (status.kind) {
    case Kind::idle: return setup_.text("updates.ready");
    case Kind::checking: return setup_.text("updates.checking");
    case Kind::available: return setup_.text("updates.available", status.version);
    case Kind::current: return setup_.text("updates.current");
    case Kind::incompatible: return setup_.text("updates.incompatible");
    case Kind::failed: return setup_.text("updates.failed");
    }
    return {};
}

void UpdateSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing starts the updater; once started this changes nothing.
    QPointer<UpdateSettingsView> self = this;
    // The zero delay moves the start out of the show event into the next pass of the event loop.
    // The timer has the view as its context and the lambda holds a guarded pointer, so a view
    // destroyed in between is not touched.
    QTimer::singleShot(0, this, [self] {
        if (self) self->updates_.start();
    });
}

// Rewrites every text and state from the current values, so it can run at any time and as often as
// signals arrive. A new control needs its text set here, not in the constructor, or it would miss
// a change of language.
void UpdateSettingsView::refresh() {
    const bool german = setup_.language() == VelmarOnboarding::AppLanguage::german;
    if (title_) title_->setText(qs(setup_.text("settings.updates")));
    if (hint_) hint_->setText(qs(setup_.text("updates.hint")));
    restartHint_->setText(qs(setup_.text("settings.language_restart_hint")));
    restartHint_->setVisible(setup_.nativeLanguageNeedsRestart());
    name_->setText(QStringLiteral("Velmarix ") + qs(updates_.version()));
    build_->setText(qs(setup_.text("updates.build", updates_.build())));
    channel_->setText(qs(setup_.text("updates.channel")));
    const bool checking = updates_.status.get().kind == VelmarUpdates::AppUpdates::Status::Kind::checking;
    spinner_->setVisible(checking);
    status_->setText(qs(statusText()));
    check_->setText(qs(setup_.text("updates.check")));
    // Set after the title, which would put its own mnemonic in its place.
    check_->setShortcut(QKeySequence(Qt::META | Qt::Key_U));
    check_->setEnabled(updates_.canCheck.get());
    check_->setToolTip(plainTip(qs(setup_.text("updates.check") + " " + HotkeyBinding(keyU, HotkeyBinding::command).label(german))));
    // The adapter gives seconds since the epoch as a double, Qt wants whole milliseconds:
    // 1800000000.0 becomes 1800000000000, and a fraction below a millisecond is cut by the cast.
    // An empty optional means no check is recorded. The date follows the system's locale while the
    // words around it follow the interface language.
    if (const auto& last = updates_.lastCheck.get()) {
        const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*last * 1000));
        lastCheck_->setText(qs(setup_.text("updates.last_check")) + QStringLiteral(" ") +
                            QLocale::system().toString(when, QLocale::ShortFormat));
    } else {
        lastCheck_->setText(qs(setup_.text("updates.never_checked")));
    }
    notes_->setText(qs(setup_.text("updates.notes.title")));
    notes_->setVisible(updates_.releaseNotes.get().has_value());
    const auto& message = updates_.errorMessage.get();
    // The text is cleared as well as hidden, so an old message does not linger in the label.
    error_->setText(message ? qs(*message) : QString());
    error_->setVisible(message.has_value());
    automatic_->setText(qs(setup_.text("updates.automatic")));
    // setChecked does not emit clicked, so painting the box sends no request back to the adapter.
    automatic_->setChecked(updates_.automaticChecks.get());
    automaticHint_->setText(qs(setup_.text("updates.automatic_hint")));
    sessions_->setText(symbolGlyph(QStringLiteral("terminal")) + QStringLiteral("  ") +
                       qs(setup_.text("updates.sessions_hint")));
}

QWidget* makeUpdateSettingsPage(VelmarOnboarding::OnboardingModel& setup, VelmarUpdates::AppUpdates& updates,
                                QWidget* parent) {
    auto* content = new SettingsContent(parent);
    // The view is made without a parent and gets one when the layout takes it in; it is then
    // deleted along with the container.
    content->contentLayout()->addWidget(new UpdateSettingsView(setup, updates, false));
    return content;
}

}  // namespace Velmarix
