/*
 * A window-modal sheet asks before a session is restarted in the other view, then carries the
 * restart out. Confirming marks the sheet busy and hands the request to the overview's restart(),
 * whose callback leads to finish(). There a failure puts the sheet back in a usable state with an
 * error shown, while a success looks the session up again, rearranges the terminal tabs and closes
 * the sheet as accepted. Until the callback has come, the busy flag blocks a second confirm and
 * refuses dismissal.
 */
#include "Velmarix/Assistant/views/AssistantPresentationView.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Assistant/views/AssistantViews.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace {

// The sheet's own English and German pairs.
QString pick(bool german, const char* english, const char* deutsch) {
    // Decoded as UTF-8 because the German texts hold umlauts.
    return QString::fromUtf8(german ? deutsch : english);
}

constexpr const char* failureEnglish =
    "The switch failed. Check the connection and saved conversation before retrying.";
constexpr const char* failureGerman =
    "Der Wechsel ist fehlgeschlagen. Prüfe die Verbindung und die gespeicherte Unterhaltung, bevor du es erneut "
    "versuchst.";

}  // namespace

AssistantPresentationView::AssistantPresentationView(AssistantPresentationRequest request, WorkspaceModel& workspace,
                                                     VelmarOnboarding::OnboardingModel& setup, QWidget* parent)
    : QDialog(parent), request_(std::move(request)), workspace_(workspace), setup_(setup) {
    setObjectName(QStringLiteral("assistant-presentation-sheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);
    applyDarkScheme(this);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::background());
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(18);
    title_ = plainLabel({}, systemFont(17, QFont::Bold), Palette::primaryText(), this);
    title_->setObjectName(QStringLiteral("switch-title"));
    explanation_ = plainLabel({}, systemFont(13), Palette::secondaryText(), this);
    explanation_->setObjectName(QStringLiteral("switch-explanation"));
    explanation_->setWordWrap(true);
    errorLabel_ = plainLabel({}, systemFont(11), QColor::fromRgbF(1.0f, 0.62f, 0.04f), this);
    errorLabel_->setObjectName(QStringLiteral("switch-error"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->hide();
    layout->addWidget(title_);
    layout->addWidget(explanation_);
    layout->addWidget(errorLabel_);

    actions_ = new QWidget(this);
    auto* row = new QHBoxLayout(actions_);
    row->setContentsMargins(0, 0, 0, 0);
    progress_ = new QProgressBar(actions_);
    progress_->setObjectName(QStringLiteral("switch-progress"));
    // An equal minimum and maximum of 0 make Qt show a moving busy indicator, since the restart
    // reports no steps to count.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 6);
    progress_->hide();
    row->addWidget(progress_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    cancel_ = new QPushButton(actions_);
    cancel_->setObjectName(QStringLiteral("switch-cancel"));
    // Without autoDefault, Enter presses the confirm button even while this one has the focus.
    cancel_->setAutoDefault(false);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    row->addWidget(cancel_);
    confirm_ = new QPushButton(actions_);
    confirm_->setObjectName(QStringLiteral("switch-confirm"));
    confirm_->setDefault(true);
    confirm_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; border-radius: 6px; "
                                           "padding: 5px 14px; font-weight: 600; }")
                                .arg(Palette::accent().name()));
    QObject::connect(confirm_, &QPushButton::clicked, this, [this] { switchAndResume(); });
    row->addWidget(confirm_);
    layout->addWidget(actions_);

    // The labels and buttons were made without text, so they are filled once here; the connection
    // below covers later language changes only.
    updateTexts();
    languageConnection_ = setup_.languageChanged().connect([this](VelmarOnboarding::AppLanguage) { updateTexts(); });
}

bool AssistantPresentationView::german() const { return setup_.language() == VelmarOnboarding::AppLanguage::german; }

// Runs at construction, on a language change and after a failed switch, so it must be safe to
// repeat: it sets texts and the error's visibility, and leaves the busy state alone.
void AssistantPresentationView::updateTexts() {
    const bool de = german();
    title_->setText(request_.assistant ? pick(de, "Open as assistant", "Als Assistent öffnen")
                                       : pick(de, "Switch to terminal view", "In Terminalansicht wechseln"));
    explanation_->setText(pick(de,
                               "The Persona will restart and resume the same conversation in the selected view. Any "
                               "running turn will be interrupted.",
                               "Die Persona wird neu gestartet und setzt dieselbe Unterhaltung in der gewählten "
                               "Ansicht fort. Eine gerade laufende Aufgabe wird dabei unterbrochen."));
    // "&&": a single ampersand would make the next letter a mnemonic.
    cancel_->setText(pick(de, "Cancel", "Abbrechen"));
    confirm_->setText(pick(de, "Switch && resume", "Wechseln && fortsetzen"));
    errorLabel_->setVisible(error_.has_value());
    if (error_) errorLabel_->setText(QString::fromStdString(*error_));
}

// Disabling the row disables both buttons in it at once, and with them the default button's Enter
// key.
void AssistantPresentationView::setBusy(bool busy) {
    busy_ = busy;
    actions_->setEnabled(!busy);
    progress_->setVisible(busy);
}

// Cancel and Escape both end here, so this one test keeps the sheet open while a restart is
// pending.
void AssistantPresentationView::reject() {
    if (busy_) return;
    QDialog::reject();
}

// The window's close button arrives as an event; ignoring it keeps the window open. When not busy,
// QDialog's own handler goes on to call reject().
void AssistantPresentationView::closeEvent(QCloseEvent* event) {
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void AssistantPresentationView::switchAndResume() {
    if (busy_) return;
    // Set before restart() is called, so that a callback run at once still finds the sheet busy
    // and finish() can clear the flag afterwards.
    setBusy(true);
    // The sheet may be destroyed, for instance with its parent, before the callback runs. The
    // pointer is then null and finish() is skipped, which leaves the tabs as they are.
    QPointer<AssistantPresentationView> sheet(this);
    workspace_.overview().restart(request_.project, request_.session, setup_, request_.assistant,
                                  [sheet](const auto& restarted) {
                                      if (sheet) sheet->finish(restarted.has_value());
                                  });
}

void AssistantPresentationView::finish(bool restarted) {
    auto& overview = workspace_.overview();
    const VelmarCore::VelmarProject* project = nullptr;
    const VelmarCore::AgentSession* session = nullptr;
    // Looked up by id, project first and then the session within it, because the request's copies
    // date from before the restart.
    if (restarted) {
        for (const auto& p : overview.projects())
            if (p.id() == request_.project.id()) {
                project = &p;
                break;
            }
        if (project)
            for (const auto& s : project->sessions)
                if (s.id() == request_.session.id()) {
                    session = &s;
                    break;
                }
    }
    // A restart that reports success but whose project or session is no longer listed counts as
    // failed too. Clearing the busy flag enables the buttons again for another try.
    if (!project || !session) {
        error_ = german() ? failureGerman : failureEnglish;
        setBusy(false);
        updateTexts();
        return;
    }
    // From here on the restarted records, not the request's; copies, since
    // the calls below may reload the overview's list.
    const VelmarCore::VelmarProject found = *project;
    const VelmarCore::AgentSession foundSession = *session;
    auto& terminals = workspace_.terminals();
    terminals.close(VelmarTerminal::TerminalWorkspaceTab::solo);
    const auto active = overview.active().find(found.id());
    // A project without an entry in the active map is refreshed with an empty set; find() avoids
    // reading past the end.
    terminals.refresh(found, active == overview.active().end() ? std::set<std::string>{} : active->second, std::nullopt);
    // The restarted record decides which view opens, not the request: if a switch to the assistant
    // was asked for but the record is no assistant session, a terminal opens. The assistant's tab
    // and model are closed before that.
    if (!foundSession.isAssistant()) {
        terminals.close(VelmarTerminal::TerminalWorkspaceTab::assistant);
        workspace_.assistant().close();
        terminals.open(found, foundSession, false);
    } else {
        workspace_.openAssistant(found, foundSession, true);
    }
    // Closed without passing the refusal of a dismissal while busy.
    QDialog::done(QDialog::Accepted);
}

QDialog* makeAssistantPresentationView(const AssistantPresentationRequest& request, WorkspaceModel& workspace,
                                       VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    return new AssistantPresentationView(request, workspace, setup, parent);
}

}  // namespace Velmarix
