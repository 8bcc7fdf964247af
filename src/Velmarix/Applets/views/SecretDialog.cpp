/*
 * Asks for one secret in a modal dialog and returns the typed text, or nullopt after a cancel.
 * run() creates the panel, fills it through buildContent() and buildDetails(), sizes and places
 * it, and blocks in exec(). The buttons, the Return key and the panel's cancel gestures lead to
 * save() or cancel(), which set finished_ and end the loop with code 1 or 0. run() then reads the
 * field, empties it and takes the dialog apart. The field is owned by the controller but sits in
 * the panel's widget tree, so it has to be detached before the panel is deleted.
 */
#include "Velmarix/Applets/views/SecretDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VelmarQtPlatform/KeyEvent.h"
#include "Velmarix/Applets/views/AppletLogoImage.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace Rules = SecretDialogRules;
using Kind = SecretDialogRequest::Kind;

namespace {

// Wrapping makes a label's height depend on its width, which is why run() measures the details at
// the dialog's width.
QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = plainLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26);"));
    return line;
}

// Writes a colour for a style sheet. The colour's own alpha is ignored; the opacity is scaled to
// 255 and cut to an integer, so 0.35 becomes 89.
QString rgba(const QColor& color, double opacity) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(static_cast<int>(opacity * 255));
}

}  // namespace

SecretDialogPanel::SecretDialogPanel(QWidget* parent) : QDialog(parent) {}

// QDialog's reject() would end the modal loop by itself. Here it just reports, so that the
// controller decides and finished_ is set with the answer. Without an onCancel nothing happens.
void SecretDialogPanel::reject() {
    if (onCancel) onCancel();
}

void SecretDialogPanel::closeEvent(QCloseEvent* event) {
    // run() sets allowClose after exec() has returned.
    if (allowClose) return QDialog::closeEvent(event);
    // The close button cancels; only the clean-up closes the dialog.
    if (onCancel) onCancel();
    // Qt hides a window whose close event is accepted; the dialog ends through done() in cancel()
    // instead.
    event->ignore();
}

// Shared by the event filter and keyPressEvent(). A key that cannot be translated is no cancel.
// True means the key is used up, even if no onCancel is set.
bool SecretDialogPanel::handleKey(QKeyEvent* event) {
    const auto key = VelmarQtPlatform::KeyEventTranslator::translate(*event);
    if (key && Rules::cancelsOnKey(key->modifierFlags, key->keyCode)) {
        if (onCancel) onCancel();
        return true;
    }
    return false;
}

// run() installs the panel as a filter on the field. Returning true keeps the key from the line
// edit; other events pass on unchanged.
bool SecretDialogPanel::eventFilter(QObject* watched, QEvent* event) {
    // The field sees keys first; Super+W must not reach it as text.
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event))) return true;
    return QDialog::eventFilter(watched, event);
}

// Gets the keys that the focused widget left unhandled, and those pressed while the panel itself
// has the focus.
void SecretDialogPanel::keyPressEvent(QKeyEvent* event) {
    if (handleKey(event)) return event->accept();
    // Escape with a modifier is no cancel here, unlike a plain dialog's.
    if (event->key() == Qt::Key_Escape) return event->accept();
    QDialog::keyPressEvent(event);
}

// The field is made here and not with the panel, so field() works before run() and the text can be
// read after the modal loop has ended.
SecretDialogController::SecretDialogController(SecretDialogRequest prompt, std::string language,
                                               std::optional<std::filesystem::path> logoURL)
    : prompt_(std::move(prompt)), language_(std::move(language)), field_(std::make_unique<QLineEdit>()) {
    if (logoURL) {
        const QImage image = appletLogoImage(*logoURL);
        // Without a readable image logo_ stays null and buildDetails() shows the symbol.
        if (!image.isNull()) logo_ = QPixmap::fromImage(image);
    }
    QLineEdit* field = field_.get();
    // Password echo also turns copy, cut and drag off.
    field->setEchoMode(QLineEdit::Password);
    field->setFrame(false);
    // Far above the byte limit, so an over-long value shows as such instead
    // of being cut at Qt's default of 32,767 characters.
    field->setMaxLength(1 << 20);
    field->setFont(systemFont(16));
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; border: none; }"));
    field->setPlaceholderText(QString::fromStdString(text("Enter securely", "Sicher eingeben")));
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    field->setObjectName(QStringLiteral("applet-secret-value"));
    field->setAccessibleName(QStringLiteral("applet-secret-value"));
    field->setAccessibleDescription(QString::fromStdString(prompt_.label + " — " +
                                                           text("Secure entry for ", "Sichere Eingabe für ") +
                                                           prompt_.installation.manifest.name));
    // Both connections end with the field, which this controller owns. They fire without a dialog
    // too, so validate() and save() have to cope with missing widgets.
    QObject::connect(field, &QLineEdit::textChanged, [this] { validate(); });
    QObject::connect(field, &QLineEdit::returnPressed, [this] { save(); });
}

// After a finished run panel_ is null and there is nothing to do. Otherwise the field must leave
// the panel first: the panel deletes its children, and field_ would then delete the same object
// again.
SecretDialogController::~SecretDialogController() {
    if (panel_) {
        field_->removeEventFilter(panel_);
        field_->setParent(nullptr);
        delete panel_;
    }
}

std::string SecretDialogController::text(const std::string& english, const std::string& german) const {
    return Rules::text(language_, english, german);
}

std::string SecretDialogController::title() const { return Rules::title(prompt_.kind, prompt_.replacing, language_); }

// Called for each change of the text and once by run(). toStdString() gives UTF-8, the same bytes
// run() returns, so an "ä" is judged as two bytes and not as one character.
void SecretDialogController::validate() {
    const auto validation = Rules::validate(field_->text().toStdString());
    canSave_ = validation.canSave;
    tooLong_ = validation.tooLong;
    restyle();
}

void SecretDialogController::setFocused(bool focused) {
    fieldFocused_ = focused;
    restyle();
}

// Brings the widgets in line with canSave_, tooLong_ and fieldFocused_. The pointers are null
// before buildContent() and after the clean-up, while the text can still change through field(),
// hence the checks.
void SecretDialogController::restyle() {
    if (saveButton_) {
        saveButton_->setEnabled(canSave_);
        const QString background = rgba(Palette::accent(), canSave_ ? 1.0 : 0.35);
        saveButton_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: rgba(0,0,0,230); border: none;"
                                                  " border-radius: 10px; padding: 12px 18px; }")
                                       .arg(background));
    }
    if (tooLongLabel_) tooLongLabel_->setVisible(tooLong_);
    if (fieldFrame_) fieldFrame_->setOutline(fieldFocused_ ? Palette::accent() : Palette::white(0.2));
}

void SecretDialogController::save() {
    // Return with an empty or over-long value only beeps.
    if (!Rules::validate(field_->text().toStdString()).canSave) return QApplication::beep();
    // The first answer stands: a second Return or click after it is dropped, and so is a save
    // while no dialog exists.
    if (finished_ || !panel_) return;
    // Set before done(), so that whatever hiding the dialog sets off finds the question already
    // answered.
    finished_ = true;
    // exec() in run() returns this code, and 1 is the one for which the text is read.
    panel_->done(1);
}

// Can be called repeatedly, since Escape, the close button and the Cancel button all lead here;
// the guard lets the first one through.
void SecretDialogController::cancel() {
    if (finished_ || !panel_) return;
    finished_ = true;
    panel_->done(0);
}

// Builds the part that can scroll. On the way it sets fieldFrame_ and tooLongLabel_, which
// restyle() needs, and puts the field into the frame. The widgets are made without a parent and
// get one from the layouts.
QWidget* SecretDialogController::buildDetails() {
    auto* details = new QWidget;
    auto* column = new QVBoxLayout(details);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(22);
    const QString name = QString::fromStdString(prompt_.installation.manifest.name);

    // Identity: the title, then the logo beside who asks.
    auto* identity = new QVBoxLayout;
    identity->setSpacing(16);
    auto* heading = wrappingLabel(QString::fromStdString(title()), systemFont(24, QFont::Bold), Palette::primaryText());
    heading->setObjectName(QStringLiteral("applet-secret-title"));
    identity->addWidget(heading);
    auto* who = new QHBoxLayout;
    who->setSpacing(12);
    if (!logo_.isNull()) {
        auto* logo = new QLabel;
        logo->setFixedSize(36, 36);
        // The ratio is kept, so an image of 72 by 36 becomes 36 by 18 and is centred in the
        // square.
        logo->setPixmap(logo_.scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        logo->setAlignment(Qt::AlignCenter);
        logo->setObjectName(QStringLiteral("applet-secret-logo"));
        who->addWidget(logo);
    } else {
        // The committed icon set has no dashed app symbol; the grid stands in.
        auto* symbol = new SymbolView(QStringLiteral("square.grid.2x2"), 26, Palette::accent());
        symbol->setFixedSize(36, 36);
        // 26 for the symbol plus 5 on both sides makes 36, the size of a logo, so the text beside
        // it starts at the same place either way.
        symbol->setContentsMargins(5, 5, 5, 5);
        symbol->setObjectName(QStringLiteral("applet-secret-logo-symbol"));
        who->addWidget(symbol);
    }
    auto* requester = new QVBoxLayout;
    requester->setSpacing(3);
    requester->addWidget(plainLabel(QString::fromStdString(text("Requested by", "Angefordert von")), systemFont(11),
                                    Palette::secondaryText()));
    requester->addWidget(wrappingLabel(name, systemFont(14, QFont::DemiBold), Palette::primaryText()));
    // The stretch gives the name the rest of the row to wrap in.
    who->addLayout(requester, 1);
    identity->addLayout(who);
    column->addLayout(identity);

    // The request card: label, context, purpose, all plain text.
    auto* card = new RoundedPanel(10, Palette::card(), Palette::white(0.07));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(9);
    cardColumn->addWidget(wrappingLabel(QString::fromStdString(prompt_.label), systemFont(16, QFont::DemiBold),
                                        Palette::primaryText()));
    // Context and purpose are optional; a missing one adds no row and no gap to the card.
    if (prompt_.context)
        cardColumn->addWidget(wrappingLabel(QString::fromStdString(*prompt_.context), systemFont(12), Palette::accent()));
    if (prompt_.purpose)
        cardColumn->addWidget(
            wrappingLabel(QString::fromStdString(*prompt_.purpose), systemFont(13), Palette::secondaryText()));
    column->addWidget(card);

    // The entry block.
    auto* entry = new QVBoxLayout;
    entry->setSpacing(8);
    entry->addWidget(plainLabel(QString::fromStdString(Rules::fieldLabel(prompt_.kind, language_)),
                                systemFont(12, QFont::Medium), Palette::secondaryText()));
    fieldFrame_ = new RoundedPanel(9, QColor(0, 0, 0, 51), Palette::white(0.2));
    auto* fieldRow = new QHBoxLayout(fieldFrame_);
    fieldRow->setContentsMargins(13, 12, 13, 12);
    field_->setFixedHeight(24);
    // The layout gives the field a Qt parent while field_ still owns it. The clean-up in run() and
    // the destructor undo this before the panel goes.
    fieldRow->addWidget(field_.get());
    entry->addWidget(fieldFrame_);
    tooLongLabel_ = wrappingLabel(QString::fromStdString(text("The value is too long (maximum 65,536 bytes).",
                                                              "Der Wert ist zu lang (maximal 65.536 Bytes).")),
                                  systemFont(11), Palette::systemRed());
    tooLongLabel_->setObjectName(QStringLiteral("applet-secret-too-long"));
    entry->addWidget(tooLongLabel_);
    column->addLayout(entry);

    // Where the value goes, as it is on this system.
    auto* note = new QHBoxLayout;
    note->setSpacing(9);
    auto* shield = new SymbolView(QStringLiteral("checkmark.shield"), 14, Palette::accent());
    note->addWidget(shield, 0, Qt::AlignTop);
    auto* storage = wrappingLabel(
        QString::fromStdString(text("Stored in the system keyring for this applet. Saving grants no new permission to "
                                    "read or send this value.",
                                    "Wird im Schlüsselbund des Systems für dieses Applet gespeichert. Das Speichern "
                                    "erteilt keine neuen Freigaben zum Lesen oder Übertragen.")),
        systemFont(12), Palette::secondaryText());
    storage->setObjectName(QStringLiteral("applet-secret-storage-note"));
    note->addWidget(storage, 1);
    column->addLayout(note);

    // Shown just for a replacement, in line with the other wording that prompt_.replacing selects.
    if (prompt_.replacing) {
        auto* notice = wrappingLabel(
            QString::fromStdString(text("The saved value will be replaced. Existing permissions for this secret remain "
                                        "in effect.",
                                        "Der gespeicherte Wert wird ersetzt. Bestehende Freigaben für dieses Secret "
                                        "bleiben wirksam.")),
            systemFont(12), Palette::secondaryText());
        notice->setObjectName(QStringLiteral("applet-secret-replacing"));
        column->addWidget(notice);
    }
    return details;
}

// Stacks header, details and footer. The middle alone scrolls, so the buttons stay in sight on a
// low screen. Sets scroll_ and saveButton_.
QWidget* SecretDialogController::buildContent() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(28, 38, 28, 18);
    header->setSpacing(10);
    header->addWidget(new SymbolView(QStringLiteral("checkmark.shield"), 18, Palette::accent()));
    header->addWidget(plainLabel(QStringLiteral("Velmarix"), systemFont(13, QFont::DemiBold), Palette::primaryText()));
    header->addStretch(1);
    QFont caption = systemFont(10, QFont::Medium);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    header->addWidget(plainLabel(QString::fromStdString(text("SECURE ENTRY", "SICHERE EINGABE")), caption,
                                 Palette::secondaryText()));
    column->addLayout(header);
    column->addWidget(divider());

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // The details follow the width of the scroll area, so long text wraps instead of running out
    // sideways, where there is no scroll bar.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAutoFillBackground(false);
    auto* details = buildDetails();
    details->setAutoFillBackground(false);
    scroll_->setWidget(details);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_);
    column->addWidget(divider());

    auto* footer = new QWidget;
    footer->setAutoFillBackground(true);
    QPalette footerPalette = footer->palette();
    footerPalette.setColor(QPalette::Window, Palette::sidebar());
    footer->setPalette(footerPalette);
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(28, 20, 28, 20);
    buttons->setSpacing(12);
    buttons->addStretch(1);
    auto* cancelButton = new SecondaryButton(QString::fromStdString(text("Cancel", "Abbrechen")), [this] { cancel(); });
    cancelButton->setObjectName(QStringLiteral("applet-secret-cancel"));
    buttons->addWidget(cancelButton);
    saveButton_ = new QPushButton(QString::fromStdString(prompt_.replacing ? text("Replace securely", "Sicher ersetzen")
                                                                           : text("Save securely", "Sicher speichern")));
    saveButton_->setObjectName(QStringLiteral("applet-secret-save"));
    saveButton_->setFont(systemFont(13, QFont::DemiBold));
    // Return belongs to the field, whose action beeps for an invalid value.
    saveButton_->setAutoDefault(false);
    // QDialog clicks its default button on Return. With both settings off, this button does not
    // become it, and a Return in the field reaches save() through returnPressed alone.
    saveButton_->setDefault(false);
    QObject::connect(saveButton_, &QPushButton::clicked, [this] { save(); });
    buttons->addWidget(saveButton_);
    column->addWidget(footer);
    return content;
}

std::optional<std::string> SecretDialogController::run(QWidget* parent) {
    // Refuses a nested call while the dialog is up, and a later one once an answer was given,
    // since finished_ is not set back.
    if (panel_ || finished_) return std::nullopt;
    // The parent may be a view deep inside a window; modality and centring need the window itself.
    QWidget* parentWindow = parent ? parent->window() : nullptr;
    panel_ = new SecretDialogPanel(parentWindow);
    SecretDialogPanel* panel = panel_;
    setPlainWindowTitle(panel, QString::fromStdString(title()));
    panel->setObjectName(QStringLiteral("applet-secret-dialog"));
    panel->setAccessibleName(QStringLiteral("applet-secret-dialog"));
    panel->setWindowModality(Qt::ApplicationModal);
    panel->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    applyDarkScheme(panel);
    // Read after applyDarkScheme(), so that just the window colour differs from the palette in
    // force then.
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Palette::background());
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    panel->onCancel = [this] { cancel(); };

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildContent());
    // Sets the save button and the too-long line to match the current text before the dialog is
    // measured and shown.
    validate();
    setFocused(false);
    field_->installEventFilter(panel);
    // Passes the field's focus events to setFocused(). As a local struct of a member function it
    // may call that private method. It returns false, so the line edit still handles the events
    // itself.
    struct FocusWatch : QObject {
        SecretDialogController* owner;
        explicit FocusWatch(SecretDialogController* o, QObject* parent) : QObject(parent), owner(o) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::FocusIn) owner->setFocused(true);
            if (event->type() == QEvent::FocusOut) owner->setFocused(false);
            return false;
        }
    };
    auto* focusWatch = new FocusWatch(this, panel);
    // Qt asks the filter installed last first, so this one runs ahead of the panel's; it lets keys
    // through, and they still reach the panel's cancel check.
    field_->installEventFilter(focusWatch);

    // The details at their full height unless the screen cannot hold them.
    QScreen* screen = parentWindow && parentWindow->screen() ? parentWindow->screen() : QGuiApplication::primaryScreen();
    const double limit = Rules::heightLimit(screen ? std::optional<double>(screen->availableGeometry().height())
                                                   : std::nullopt);
    QWidget* details = scroll_->widget();
    const int detailsWidth = static_cast<int>(Rules::width);
    // Wrapped labels need more height in a narrow dialog; the plain size hint serves if the layout
    // has no height for width.
    const int natural = details->hasHeightForWidth() ? details->heightForWidth(detailsWidth)
                                                     : details->sizeHint().height();
    // Pinned to the full height first, so that heightOf() below measures the whole dialog as if
    // nothing had to scroll.
    scroll_->setFixedHeight(natural);
    // The layout answers with -1 when its height does not depend on the width; the size hint is
    // used then.
    const auto heightOf = [&] {
        const int forWidth = layout->totalHeightForWidth(detailsWidth);
        return forWidth > 0 ? forWidth : layout->totalSizeHint().height();
    };
    const int fitting = heightOf();
    int height = fitting;
    // A value means that the details must shrink to it and scroll. With a fitting height of 900,
    // details of 600 and a body of 400, header and footer keep their 300 and the dialog becomes
    // 900 - 600 + 400 = 700 high.
    if (auto body = Rules::bodyHeight(limit, fitting)) {
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll_->setFixedHeight(static_cast<int>(*body));
        height = fitting - natural + static_cast<int>(*body);
    } else {
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    panel->setFixedSize(detailsWidth, height);

    // Centred over the parent and inside its screen, else on the screen.
    if (screen) {
        const QRect visible = screen->availableGeometry();
        Rules::Point origin;
        // A hidden or minimised-away parent has no useful frame to centre on, so visibility is
        // checked too.
        if (parentWindow && parentWindow->isVisible()) {
            const QRect frame = parentWindow->frameGeometry();
            origin = Rules::placement({double(visible.x()), double(visible.y()), double(visible.width()),
                                       double(visible.height())},
                                      {double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())},
                                      panel->width(), panel->height());
        } else {
            // The area's own origin is added, which matters on a second screen: for one that
            // starts at x 1920 and is 1920 wide, a dialog of 560 goes to 1920 + 680 = 2600.
            origin = {visible.x() + (visible.width() - panel->width()) / 2.0,
                      visible.y() + (visible.height() - panel->height()) / 2.0};
        }
        panel->move(static_cast<int>(origin.x), static_cast<int>(origin.y));
    }

    // Chosen before show(), so the window opens with the field as its focus widget, and again
    // after activation, when the field is visible.
    field_->setFocus(Qt::OtherFocusReason);
    panel->show();
    panel->raise();
    panel->activateWindow();
    field_->setFocus(Qt::OtherFocusReason);
    // A nested run: other main-thread work goes on while the user types.
    const int response = panel->exec();
    std::optional<std::string> result;
    // Read before the field is emptied below. Any other code than 1 leaves the result empty.
    if (response == 1) result = field_->text().toStdString();

    // Nothing of the value stays behind: setText("") also drops the undo history.
    field_->setText(QStringLiteral(""));
    // The field outlives both filter objects, which go with the panel.
    field_->removeEventFilter(panel);
    field_->removeEventFilter(focusWatch);
    // Without this, deleting the panel would delete the field that field_ owns.
    field_->setParent(nullptr);
    // These widgets die with the panel. A later change of the text would otherwise lead restyle()
    // to destroyed objects.
    saveButton_ = nullptr;
    tooLongLabel_ = nullptr;
    fieldFrame_ = nullptr;
    scroll_ = nullptr;
    panel->hide();
    // QDialog answers a close event on a visible dialog with reject(), which merely asks for a
    // cancel here. Hidden and with allowClose set, the panel lets the close through.
    panel->allowClose = true;
    panel->close();
    // Cleared before the delete, so that save() and cancel() see no dialog from here on.
    panel_ = nullptr;
    delete panel;
    return result;
}

}  // namespace Velmarix
