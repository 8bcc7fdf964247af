/*
 * Shows the microphone permission as one status line with at most one button under it. The last
 * known status sits in status_ and is read again from the permission object when `activated` fires
 * and when a request reports back. Each of these changes ends in refresh(), which rewrites the
 * line and replaces the button from status_ and requesting_. The fixed texts around them are built
 * once in the constructor.
 */
#include "Velmarix/Settings/views/MicrophoneSettingsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"

namespace Velmarix {

namespace {

QString pick(bool german, const char* de, const char* en) { return QString::fromUtf8(german ? de : en); }

}  // namespace

// The switch names its four statuses without a default, so a value outside them falls through to
// the unknown text instead of leaving the function without a result.
QString MicrophoneSettingsView::statusLabel(MicrophoneStatus status, bool german) {
    switch (status) {
        case MicrophoneStatus::notDetermined: return pick(german, "Noch nicht angefragt", "Permission not requested yet");
        case MicrophoneStatus::restricted:
            return pick(german, "Mikrofonzugriff durch das System eingeschränkt", "Microphone access restricted by the system");
        case MicrophoneStatus::denied: return pick(german, "Mikrofonzugriff abgelehnt", "Microphone access denied");
        case MicrophoneStatus::authorized: return pick(german, "Mikrofon freigegeben", "Microphone allowed");
    }
    return pick(german, "Mikrofonstatus unbekannt", "Unknown microphone status");
}

// `permission` must not be null: the initializer list already calls status() on it. That call
// works on the member because permission_ is declared before status_ and so is moved in first. A
// null `opener` is allowed; refresh() then offers no settings button.
MicrophoneSettingsView::MicrophoneSettingsView(bool german, std::shared_ptr<MicrophonePermission> permission,
                                               VelmarPlatform::Signal<>& activated,
                                               std::shared_ptr<DesktopSettingsOpener> opener, QWidget* parent)
    : SettingsCard(pick(german, "Mikrofon für CLI-Sprachmodus", "Microphone for CLI voice mode"), parent),
      german_(german),
      permission_(std::move(permission)),
      opener_(std::move(opener)),
      status_(permission_->status()) {
    state_ = plainLabel({}, textStyleFont(TextStyle::body), Palette::secondaryText());
    state_->setObjectName(QStringLiteral("microphoneState"));
    contentLayout()->addWidget(state_);
    auto* description = plainLabel(
        pick(german,
             "Sprachfähige Werkzeuge wie Codex öffnen das Mikrofon selbst; Linux verlangt dafür keine eigene Freigabe "
             "für Velmarix. Das Werkzeug wählt Mikrofon, Lautsprecher und Stimme in seinen eigenen Spracheinstellungen.",
             "Voice-capable tools such as Codex open the microphone themselves; Linux asks no separate permission for "
             "Velmarix. Select the microphone, speaker and voice in the tool's own voice settings."),
        textStyleFont(TextStyle::callout), Palette::secondaryText());
    description->setWordWrap(true);
    contentLayout()->addWidget(description);
    // The host stays in the card for good while the button inside it comes and goes, so a new
    // button keeps its place between the description and the note.
    buttonHost_ = new QWidget;
    auto* row = new QHBoxLayout(buttonHost_);
    row->setContentsMargins(0, 0, 0, 0);
    contentLayout()->addWidget(buttonHost_);
    auto* note = plainLabel(
        pick(german,
             "Nach einer neuen Freigabe den Sprachmodus stoppen und neu starten. Falls keine Audiodaten ankommen, die "
             "betreffende Persona bzw. den Agent neu starten. Bestehende Aufgaben werden nicht automatisch beendet.",
             "After granting access, stop and restart voice mode. If no audio arrives, restart the affected Persona or "
             "agent. Existing work is never stopped automatically."),
        textStyleFont(TextStyle::caption), Palette::secondaryText());
    note->setWordWrap(true);
    contentLayout()->addWidget(note);
    // Access may have changed while the application was in the background, so the status is
    // fetched again before the redraw.
    activation_ = activated.connect([this] {
        status_ = permission_->status();
        refresh();
    });
    refresh();
}

void MicrophoneSettingsView::refresh() {
    const bool allowed = status_ == MicrophoneStatus::authorized;
    state_->setText((allowed ? QStringLiteral("\U0001F399 ") : QStringLiteral("\u2298 ")) + statusLabel(status_, german_));
    setLabelColor(state_, allowed ? Palette::systemGreen() : Palette::secondaryText());
    // This can run inside the clicked handler of the very button being dropped, as that handler
    // calls refresh() itself. A plain delete here would destroy the running lambda while it still
    // needs its captured `alive`.
    if (button_ != nullptr) discard(button_);
    button_ = nullptr;
    if (status_ == MicrophoneStatus::notDetermined) {
        auto* request = new QPushButton(pick(german_, "Mikrofon freigeben …", "Allow microphone …"));
        request->setObjectName(QStringLiteral("requestMicrophone"));
        // While a request is open the rebuilt button is disabled, so a second click cannot start
        // another one.
        request->setEnabled(!requesting_);
        // alive_ is owned by the view, so this weak pointer expires with it and tells a late
        // answer that `this` is gone.
        std::weak_ptr<bool> alive = alive_;
        connect(request, &QPushButton::clicked, this, [this, alive] {
            requesting_ = true;
            refresh();
            permission_->request([this, alive] {
                // Has to come before any member is touched, since the answer may arrive after the
                // view was destroyed.
                if (alive.expired()) return;
                status_ = permission_->status();
                requesting_ = false;
                refresh();
            });
        });
        button_ = request;
    } else if ((status_ == MicrophoneStatus::denied || status_ == MicrophoneStatus::restricted) && opener_ &&
               opener_->command(DesktopSettingsOpener::Section::sound)) {
        // Reached only when a command for the sound section exists. With `denied` and no such
        // command, button_ stays null and the row is hidden.
        auto* open = new QPushButton(pick(german_, "Toneinstellungen öffnen", "Open sound settings"));
        open->setObjectName(QStringLiteral("openSoundSettings"));
        connect(open, &QPushButton::clicked, this, [this] { opener_->open(DesktopSettingsOpener::Section::sound); });
        button_ = open;
    }
    if (button_ != nullptr) buttonHost_->layout()->addWidget(button_);
    buttonHost_->setVisible(button_ != nullptr);
}

}  // namespace Velmarix
