/*
 * Turns a request from ssh into a dialog in English or German, and the way that dialog ends into
 * an exit status and output text. Free functions reduce the environment values and the prompt to a
 * mode, a language and displayable text. The constructor leaves the pointers of widgets the mode
 * does not use null, and later code tests them. run() blocks until the dialog ends; answer() then
 * reads the result and empties the secret field.
 */
#include "VelmarSSHAskPass/AskPassDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cstring>

namespace VelmarSSHAskPass {

namespace {

class SuperKeys : public QObject {
public:
    SuperKeys(QObject* parent, QAction* paste, QAction* selectAll)
        : QObject(parent), paste_(paste), selectAll_(selectAll) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() != Qt::MetaModifier || (key->key() != Qt::Key_V && key->key() != Qt::Key_A))
            return QObject::eventFilter(watched, event);
        // Qt sends ShortcutOverride before the KeyPress. Accepting it keeps a shortcut elsewhere
        // from taking the key, but the action runs on KeyPress alone, as one stroke would
        // otherwise paste twice.
        if (event->type() == QEvent::KeyPress) (key->key() == Qt::Key_V ? paste_ : selectAll_)->trigger();
        event->accept();
        return true;
    }

private:
    QAction* paste_;
    QAction* selectAll_;
};

}  // namespace

// The comparison is case-sensitive, so "Confirm" asks for a secret, as does an unset variable,
// which arrives as null.
AskPassMode modeFrom(const char* prompt) {
    if (prompt && std::strcmp(prompt, "confirm") == 0) return AskPassMode::confirm;
    if (prompt && std::strcmp(prompt, "none") == 0) return AskPassMode::message;
    return AskPassMode::secret;
}

bool germanFrom(const char* language) {
    return language && QString::fromUtf8(language).toLower().startsWith(QLatin1String("de"));
}

std::optional<QString> displayedPrompt(const std::string& argument) {
    if (argument.empty() || argument.size() > 8192) return std::nullopt;
    QString shown;
    for (char32_t c : QString::fromUtf8(argument.data(), static_cast<qsizetype>(argument.size())).toUcs4()) {
        const auto category = QChar::category(c);
        // Drops, for example, escape, carriage return and the right-to-left override U+202E, which
        // could make the text read in another order than it was sent.
        if ((category == QChar::Other_Control || category == QChar::Other_Format) && c != U'\t' && c != U'\n') continue;
        shown += QString::fromUcs4(&c, 1);
    }
    // Tested after the filtering: an escape followed by a line feed leaves just the line feed,
    // which is refused. Trimming serves the test alone; the text returned keeps its outer blanks.
    if (shown.trimmed().isEmpty()) return std::nullopt;
    return shown;
}

AskPassDialog::AskPassDialog(AskPassMode mode, bool german, const QString& prompt)
    : mode_(mode), german_(german) {
    auto text = [german](const char* en, const char* de) { return QString::fromUtf8(german ? de : en); };
    const bool confirm = mode == AskPassMode::confirm;
    setWindowTitle(text("SSH", "SSH"));
    // In front of other windows; left in the task bar, where a dialog lost
    // behind others is found again.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto* icon = new QLabel;
    icon->setPixmap(style()
                        ->standardIcon(confirm ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation)
                        .pixmap(48, 48));
    auto* message = new QLabel(confirm ? text("Confirm SSH server identity", "SSH-Serveridentität bestätigen")
                                       : text("SSH authentication", "SSH-Anmeldung"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto* informative = new QLabel(confirm ? text("Verify the server fingerprint before trusting it.",
                                                  "Prüfe den Fingerabdruck des Servers, bevor du ihm vertraust.")
                                           : text("OpenSSH request:", "Anfrage von OpenSSH:"));
    informative->setWordWrap(true);

    prompt_ = new QPlainTextEdit;
    prompt_->setReadOnly(true);
    // Set after setReadOnly, which puts interaction flags of its own in place.
    prompt_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    mono.setWeight(QFont::Normal);
    prompt_->setFont(mono);
    prompt_->setFixedSize(520, 180);
    prompt_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    prompt_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    prompt_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    prompt_->document()->setDocumentMargin(6);
    prompt_->setPlainText(prompt);
    // In secret mode Tab passes over the prompt and moves between the field and the buttons; in
    // the other modes the prompt can be reached and scrolled by keyboard.
    prompt_->setFocusPolicy(confirm || mode == AskPassMode::message ? Qt::StrongFocus : Qt::ClickFocus);

    auto* column = new QVBoxLayout;
    column->addWidget(message);
    column->addWidget(informative);
    column->addWidget(prompt_);
    if (mode == AskPassMode::secret) {
        secret_ = new QLineEdit;
        secret_->setEchoMode(QLineEdit::Password);
        secret_->setFixedSize(520, 26);
        const QString placeholder = text("Passphrase or password", "Passphrase oder Passwort");
        secret_->setPlaceholderText(placeholder);
        secret_->setAccessibleName(placeholder);
        // The edit menu as the field's own menu: paste and select all only.
        secret_->setContextMenuPolicy(Qt::CustomContextMenu);
        auto* paste = new QAction(text("Paste", "Einsetzen"), secret_);
        auto* selectAll = new QAction(text("Select All", "Alles auswählen"), secret_);
        QObject::connect(paste, &QAction::triggered, secret_, &QLineEdit::paste);
        QObject::connect(selectAll, &QAction::triggered, secret_, &QLineEdit::selectAll);
        // Super+V and Super+A as well as Ctrl+V and Ctrl+A. The field would
        // take Super+V as the letter itself, so the keys are caught before it.
        secret_->installEventFilter(new SuperKeys(secret_, paste, selectAll));
        QObject::connect(secret_, &QWidget::customContextMenuRequested, secret_, [this, paste, selectAll](const QPoint& at) {
            // The menu lives just for this call and borrows the actions. The field owns them, so
            // they are there for the next opening and for the key filter.
            QMenu menu(secret_);
            menu.addAction(paste);
            menu.addAction(selectAll);
            menu.exec(secret_->mapToGlobal(at));
        });
        column->addWidget(secret_);
    }

    first_ = new QPushButton(confirm ? text("Trust and connect", "Vertrauen und verbinden")
                                     : text("Continue", "Fortfahren"));
    QObject::connect(first_, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    if (mode != AskPassMode::message) {
        cancel_ = new QPushButton(text("Cancel", "Abbrechen"));
        QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(cancel_);
    }
    buttons->addWidget(first_);
    // A confirmation has no default button, so Return answers nothing.
    for (QPushButton* b : {first_, cancel_}) {
        if (!b) continue;
        // A push button in a QDialog starts out auto-default and could then take Return when
        // focused, so both flags are cleared.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Has to follow the loop, which would clear it again. With it, Return in the secret field
    // continues.
    if (!confirm) first_->setDefault(true);
    column->addLayout(buttons);

    auto* row = new QHBoxLayout(this);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(column);
    setLayout(row);
    // A confirmation starts with the focus on Cancel, so a stray press of the space bar refuses
    // and does not trust.
    if (secret_) secret_->setFocus();
    else if (cancel_) cancel_->setFocus();
}

void AskPassDialog::keyPressEvent(QKeyEvent* event) {
    // A message has nothing to cancel: Escape does nothing.
    if (mode_ == AskPassMode::message && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AskPassDialog::closeEvent(QCloseEvent* event) {
    // Set before the base class ends the dialog and not reset afterwards, so answer() reports a
    // refusal whatever result() holds.
    windowClosed_ = true;
    QDialog::closeEvent(event);
}

// Accepting gives status 0 with "yes" for a confirmation, the field's text for a secret and no
// output for a message. Otherwise the default status 1 stays, and a confirmation writes "no" while
// the other modes write nothing.
AskPassAnswer AskPassDialog::answer() {
    const bool accepted = result() == QDialog::Accepted && !windowClosed_;
    AskPassAnswer out;
    if (accepted) {
        out.status = 0;
        if (mode_ == AskPassMode::confirm) out.output = "yes\n";
        if (mode_ == AskPassMode::secret) out.output = (secret_->text() + QLatin1Char('\n')).toUtf8().toStdString();
    } else if (mode_ == AskPassMode::confirm) {
        out.output = "no\n";
    }
    // Must come after the text is read above. A second call after an accepted secret would
    // therefore return a bare line feed.
    if (secret_) secret_->clear();
    return out;
}

AskPassAnswer AskPassDialog::run() {
    // raise() and activateWindow() act on a window already shown, so show() comes before exec(),
    // which blocks until the dialog ends and leaves the result for answer().
    show();
    raise();
    activateWindow();
    exec();
    return answer();
}

}  // namespace VelmarSSHAskPass
