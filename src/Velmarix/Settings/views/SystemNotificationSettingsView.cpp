/*
 * Builds the notifications page once, in the constructor, and afterwards changes its widgets in
 * place. Clicks go to the notification service; its changed signal leads to refresh(), which
 * copies the service's values back onto the page. Showing the page, or the application becoming
 * active while the page is visible, asks the service to read the permission again, and the answer
 * reaches the page through that same signal.
 */
#include "Velmarix/Settings/views/SystemNotificationSettingsView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

using VelmarNotifications::NotificationPermission;

namespace {

// A plain rounded panel on the card colour, inset by 20 on every side.
class Card : public QFrame {
public:
    explicit Card(int spacing) {
        // Constructing the layout with the card installs it there and gives the card ownership, so
        // the pointer from column() lasts as long as the card.
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(20, 20, 20, 20);
        layout_->setSpacing(spacing);
        layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    QVBoxLayout* column() const { return layout_; }

protected:
    // Replaces QFrame's own painting, so no frame line appears. The colour is asked for on every
    // paint and not stored.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::card());
        painter.drawRoundedRect(rect(), 12, 12);
    }

private:
    QVBoxLayout* layout_;
};

}  // namespace

// Provisional shares the text of authorized. Unknown breaks out to the last return, which also
// serves a value outside the enumeration. Without a default label, the compiler can warn when an
// enumerator is added and not handled.
const char* SystemNotificationSettingsView::stateKey(NotificationPermission permission) {
    switch (permission) {
        case NotificationPermission::notDetermined: return "system_notifications.not_determined";
        case NotificationPermission::denied: return "system_notifications.denied";
        case NotificationPermission::authorized:
        case NotificationPermission::provisional: return "system_notifications.authorized";
        case NotificationPermission::unknown: break;
    }
    return "system_notifications.checking";
}

// Not determined and unknown share the plain bell, so the symbol alone does not tell them apart;
// the text from stateKey() does.
const char* SystemNotificationSettingsView::stateSymbol(NotificationPermission permission) {
    switch (permission) {
        case NotificationPermission::denied: return "bell.slash";
        case NotificationPermission::authorized:
        case NotificationPermission::provisional: return "checkmark.circle";
        case NotificationPermission::unknown:
        case NotificationPermission::notDetermined: break;
    }
    return "bell";
}

// The setup model is held by reference and must outlive the page. The two pointers are moved into
// the members, so the body has to use notifications_ and opener_, not the emptied parameters.
SystemNotificationSettingsView::SystemNotificationSettingsView(
    VelmarOnboarding::OnboardingModel& setup, std::shared_ptr<VelmarNotifications::DesktopAgentNotifications> notifications,
    bool showsHeader, std::shared_ptr<DesktopSettingsOpener> opener, QWidget* parent)
    : QWidget(parent), setup_(setup), notifications_(std::move(notifications)), opener_(std::move(opener)) {
    setObjectName(QStringLiteral("systemNotificationSettings"));
    // Apart from the state line, which refresh() sets again, texts are looked up once here. After
    // a language change they stay as they are until a new page is built.
    const auto text = [this](const char* key) { return QString::fromStdString(setup_.text(key)); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Without the header title_ stays null, and title() returns that null to its callers.
    if (showsHeader) {
        title_ = plainLabel(text("settings.notifications"), textStyleFont(TextStyle::largeTitle), palette().color(QPalette::WindowText));
        column->addWidget(title_);
        auto* hint = plainLabel(text("system_notifications.hint"), textStyleFont(TextStyle::body), Palette::secondaryText());
        hint->setWordWrap(true);
        column->addWidget(hint);
    }

    auto* switches = new Card(16);
    enabled_ = new SwitchToggle(text("system_notifications.enabled"), notifications_->enabled(),
                                [this](bool on) { notifications_->setEnabled(on); });
    enabled_->setObjectName(QStringLiteral("notificationsEnabled"));
    sound_ = new SwitchToggle(text("system_notifications.sound"), notifications_->soundEnabled(),
                              [this](bool on) { notifications_->setSoundEnabled(on); });
    sound_->setObjectName(QStringLiteral("notificationsSound"));
    switches->column()->addWidget(enabled_);
    switches->column()->addWidget(sound_);
    column->addWidget(switches);

    auto* permission = new Card(12);
    auto* stateRow = new QHBoxLayout;
    stateRow->setSpacing(6);
    // The bell and the empty state text are placeholders until refresh() runs at the end of the
    // constructor.
    symbol_ = new SymbolView(QStringLiteral("bell"), 16, palette().color(QPalette::WindowText));
    state_ = plainLabel({}, textStyleFont(TextStyle::headline), palette().color(QPalette::WindowText));
    state_->setObjectName(QStringLiteral("notificationsState"));
    state_->setWordWrap(true);
    stateRow->addWidget(symbol_);
    stateRow->addWidget(state_, 1);
    permission->column()->addLayout(stateRow);
    auto* desktopHint =
        plainLabel(text("system_notifications.macos_hint"), textStyleFont(TextStyle::callout), Palette::secondaryText());
    desktopHint->setWordWrap(true);
    permission->column()->addWidget(desktopHint);
    auto* controls = new QHBoxLayout;
    controls->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* allow = new QPushButton(text("system_notifications.allow"));
    allow->setObjectName(QStringLiteral("allowNotifications"));
    allow->setDefault(true);
    connect(allow, &QPushButton::clicked, this, [this] { notifications_->requestAuthorization(); });
    allow_ = allow;
    progress_ = new QProgressBar;
    progress_->setRange(0, 0);  // busy
    progress_->setTextVisible(false);
    progress_->setFixedSize(16, 16);
    auto* open = new QPushButton(text("system_notifications.open_settings"));
    open->setObjectName(QStringLiteral("openNotificationSettings"));
    // A desktop without a known settings program has nowhere to go.
    open->setEnabled(opener_ && opener_->command(DesktopSettingsOpener::Section::notifications));
    // The pointer is used without a check because the button is disabled when there is no opener,
    // and a disabled button emits no click. That state is decided once, when the page is built.
    connect(open, &QPushButton::clicked, this,
            [this] { opener_->open(DesktopSettingsOpener::Section::notifications); });
    openSettings_ = open;
    controls->addWidget(allow_);
    controls->addWidget(progress_);
    controls->addWidget(openSettings_);
    permission->column()->addLayout(controls);
    error_ = plainLabel(text("system_notifications.error"), textStyleFont(TextStyle::callout), Palette::systemOrange());
    error_->setObjectName(QStringLiteral("notificationsError"));
    error_->setWordWrap(true);
    permission->column()->addWidget(error_);
    permission->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(permission);

    auto* running =
        plainLabel(text("system_notifications.running_hint"), textStyleFont(TextStyle::caption), Palette::secondaryText());
    running->setWordWrap(true);
    column->addWidget(running);

    // The name passed with the signal is ignored: any change redraws all the values, so no list of
    // names has to be kept in step here.
    changed_ = notifications_->changed.connect([this](const std::string&) { refresh(); });
    // A permission changed in the desktop's settings shows on the way back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A hidden page skips the read, since showEvent() asks again when it is next shown.
        if (state == Qt::ApplicationActive && isVisible()) reread();
    });
    // Fills in the values known so far, without waiting for a signal. It must come after the
    // layouts have given the widgets their parents: setVisible(true) on a widget without a parent
    // would open it as a window of its own.
    refresh();
}

SystemNotificationSettingsView::~SystemNotificationSettingsView() = default;

void SystemNotificationSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reread();
}

// Returns before there is an answer to show; the widgets change when the service signals and
// refresh() runs.
void SystemNotificationSettingsView::reread() {
    // The service drops reads that a newer one overtook; the page only asks.
    notifications_->refreshAuthorization();
}

// Takes everything from the service on each call, so it can be repeated at any time and in any
// number.
void SystemNotificationSettingsView::refresh() {
    const auto permission = notifications_->authorization();
    const bool requesting = notifications_->requestingPermission();
    enabled_->setOn(notifications_->enabled());
    sound_->setOn(notifications_->soundEnabled());
    // Sound can be changed only while notifications are on; its value is still shown when they are
    // off.
    sound_->setEnabled(notifications_->enabled());
    state_->setText(QString::fromStdString(setup_.text(stateKey(permission))));
    symbol_->setSymbol(QString::fromLatin1(stateSymbol(permission)));
    // The permission decides whether the button is there, a running request whether it can be
    // pressed. Not determined with a request under way gives a visible, disabled button beside the
    // busy indicator; once authorized, the button is hidden.
    allow_->setVisible(permission == NotificationPermission::notDetermined);
    allow_->setEnabled(!requesting);
    progress_->setVisible(requesting);
    // Only the presence of a key counts; the text was fixed in the constructor, whatever the key
    // says.
    error_->setVisible(notifications_->errorKey().has_value());
}

}  // namespace Velmarix
