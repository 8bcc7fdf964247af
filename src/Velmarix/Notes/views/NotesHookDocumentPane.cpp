/*
 * Shows one document with a header, a tool row, a warning banner and a stack that holds either a
 * plain-text editor or a rendered preview. Buttons change the document's flags or call the model,
 * and the watched properties then lead to refresh, which reads the whole state again. Typing runs
 * the other way: editorText_ turns the editor's content into the model's text, and the model
 * receives that. The flag applying_ separates text set by refresh from text typed by the user.
 * Reloading over an unsaved draft first goes through a confirmation box.
 */
#include "Velmarix/Notes/views/NotesHookDocumentPane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarQtPlatform/Clipboard.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Kit/views/TerminalTools.h"
#include "Velmarix/Notes/ProjectNotesModel.h"

namespace Velmarix {

namespace {
QString pick(bool german, const char* de, const char* en) { return QString::fromUtf8(german ? de : en); }
}  // namespace

std::string NotesHookDocumentPane::lineMarker(bool german, std::optional<int> line, std::optional<int> column) {
    if (!line) return "";
    std::string marker = (german ? "Zeile " : "Line ") + std::to_string(*line);
    if (column) marker += ":" + std::to_string(*column);
    return marker;
}

bool NotesHookDocumentPane::german() const { return setup_.language() == VelmarOnboarding::AppLanguage::german; }

NotesHookDocumentPane::NotesHookDocumentPane(ProjectNotesModel& model, VelmarOnboarding::OnboardingModel& setup,
                                             std::shared_ptr<NotesHookDocument> document, std::function<void()> close,
                                             MarkdownNoteView::ViewMaker views, QWidget* parent)
    : QWidget(parent), model_(model), setup_(setup), document_(std::move(document)), close_(std::move(close)) {
    const bool de = german();
    auto& doc = *document_;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, Palette::sidebar());
    header->setPalette(palette);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(new SymbolView(doc.canEdit.get() ? QStringLiteral("doc.text") : QStringLiteral("doc.text.viewfinder"),
                                  20, Palette::accent(), header));
    auto* names = new QVBoxLayout();
    names->setSpacing(4);
    const QString path = qs(doc.url.string());
    // A project's folder can be as long as the system allows: both lines
    // are cut to the pane, whole in their tooltips.
    auto* name = elidingLabel(QString(), systemFont(13, QFont::DemiBold), Palette::primaryText(), header);
    setWholeLine(name, qs(doc.url.filename().string()));
    auto* full = elidingLabel(QString(), monospacedFont(11), Palette::secondaryText(), header);
    // Cutting in the middle keeps both the start of the path and the file name at its end
    // readable.
    full->setElideMode(Qt::ElideMiddle);
    setWholeLine(full, path);
    full->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name);
    names->addWidget(full);
    row->addLayout(names, 1);
    mode_label_ = plainLabel(doc.canEdit.get() ? pick(de, "Originaldatei", "Original file") : pick(de, "Nur Lesen", "Read only"),
                             systemFont(11), Palette::secondaryText(), header);
    row->addWidget(new SymbolView(doc.canEdit.get() ? QStringLiteral("pencil") : QStringLiteral("lock"), 11,
                                  Palette::secondaryText(), header));
    row->addWidget(mode_label_);
    draft_ = plainLabel(qs(setup_.text("notes.draft")), systemFont(11), Palette::systemOrange(), header);
    row->addWidget(draft_);
    saving_ = new QProgressBar(header);
    // Equal limits turn the bar into a busy indicator, as the length of a save is not known.
    saving_->setRange(0, 0);
    saving_->setFixedSize(40, 6);
    saving_->setTextVisible(false);
    row->addWidget(saving_);
    auto* back = new TerminalToolButton(TerminalToolLabel{"list.bullet"}, [this] { model_.closeHookDocument(); }, header);
    back->setToolTip(pick(de, "Projektnotizen", "Project notes"));
    back->setAccessibleName(back->toolTip());
    row->addWidget(back);
    auto* closeButton = new TerminalToolButton(TerminalToolLabel{"xmark"}, [this] {
        // The callback may be empty; the button then does nothing.
        if (close_) close_();
    }, header);
    closeButton->setToolTip(qs(setup_.text("notes.close")));
    row->addWidget(closeButton);
    column->addWidget(header);

    auto* tools = new QHBoxLayout();
    tools->setContentsMargins(12, 12, 12, 12);
    tools->setSpacing(10);
    line_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), this);
    tools->addWidget(line_);
    tools->addStretch(1);
    auto* copy = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc"), 13, Palette::primaryText()),
                                 pick(de, "Inhalt kopieren", "Copy content"), this);
    // Copies the document's current text, unsaved changes included, which is how a draft can be
    // kept before the original is reloaded.
    connect(copy, &QPushButton::clicked, this, [this] { VelmarQtPlatform::Clipboard::writeText(document_->text.get()); });
    tools->addWidget(copy);
    auto* reloadButton = new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise"), 13, Palette::primaryText()), QString(), this);
    reloadButton->setToolTip(pick(de, "Original neu laden", "Reload original"));
    reloadButton->setAccessibleName(reloadButton->toolTip());
    connect(reloadButton, &QPushButton::clicked, this, [this] { reload(); });
    tools->addWidget(reloadButton);
    mode_ = new QPushButton(this);
    // Only flips the flag; the page changes when the changed signal brings refresh around.
    connect(mode_, &QPushButton::clicked, this, [this] { document_->editing.set(!document_->editing.get()); });
    save_ = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.down"), 13, Palette::primaryText()),
                            pick(de, "Speichern", "Save"), this);
    connect(save_, &QPushButton::clicked, this, [this] { model_.saveHookDocument(); });
    mode_->setVisible(doc.canEdit.get());
    save_->setVisible(doc.canEdit.get());
    tools->addWidget(mode_);
    tools->addWidget(save_);
    column->addLayout(tools);

    banner_ = plainLabel(QString(), systemFont(12), Palette::systemOrange(), this);
    banner_->setWordWrap(true);
    banner_->setContentsMargins(12, 12, 12, 12);
    banner_->setAutoFillBackground(true);
    column->addWidget(banner_);

    content_ = new QStackedWidget(this);
    editor_ = new QPlainTextEdit(content_);
    editor_->setFont(monospacedFont(13));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->document()->setDocumentMargin(18);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // setPlainText in refresh also fires textChanged. Without this check, text coming from the
        // model would be sent back to it as an edit.
        if (applying_) return;
        // edit brings editorText_ up to date before the model hears of the change. A refresh
        // during the call that finds the same text in the document therefore leaves the editor and
        // its cursor alone.
        model_.changeHookText(editorText_.edit(editor_->toPlainText()));
    });
    content_->addWidget(editor_);
    preview_ = new MarkdownNoteView(std::move(views), content_);
    content_->addWidget(preview_);
    column->addWidget(content_, 1);

    // Accepts properties of different value types, since the callback ignores the value and
    // refresh reads everything itself.
    auto on = [this](auto& property) {
        connections_.push_back(property.changed.connect([this](const auto&) { refresh(); }));
    };
    on(doc.text);
    on(doc.snapshot);
    on(doc.editing);
    on(doc.saving);
    on(doc.conflict);
    on(doc.line);
    on(doc.column);
    on(doc.locationRequest);
    on(model_.errorKey);
    on(model_.hookSearchRequest);
    refresh();
}

NotesHookDocumentPane::~NotesHookDocumentPane() { *alive_ = false; }

// Without unsaved changes the reload happens at once; otherwise it waits for the user's answer.
void NotesHookDocumentPane::reload() {
    if (!document_->dirty()) {
        model_.reloadHookDocument();
        return;
    }
    // One box at a time: further clicks are ignored until the open one has finished.
    if (confirmation_) return;
    const bool de = german();
    auto* box = new QMessageBox(this);
    box->setWindowModality(Qt::WindowModal);
    box->setText(pick(de, "Diesen Entwurf verwerfen und das Original neu laden?", "Discard this draft and reload the original?"));
    auto* discardButton = box->addButton(pick(de, "Entwurf verwerfen", "Discard draft"), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(qs(setup_.text("notes.cancel")), QMessageBox::RejectRole);
    // Enter and Escape both land on Cancel, so the draft is lost only by choosing the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    confirmation_ = box;
    std::weak_ptr<bool> alive = alive_;
    connect(box, &QMessageBox::finished, this, [this, alive, box, discardButton] {
        if (alive.expired()) return;
        // Compares the button itself, so closing the box in some other way counts as keeping the
        // draft.
        const bool confirmed = box->clickedButton() == discardButton;
        confirmation_ = nullptr;
        // The box is still emitting finished here, so its deletion waits for the event loop.
        box->deleteLater();
        if (confirmed) model_.reloadHookDocument();
    });
    // Returns at once, unlike exec; the answer arrives in the finished handler above.
    box->open();
}

void NotesHookDocumentPane::refresh() {
    auto& doc = *document_;
    const bool de = german();
    draft_->setVisible(doc.dirty());
    saving_->setVisible(doc.saving.get());
    const auto marker = lineMarker(de, doc.line.get(), doc.column.get());
    line_->setText(qs(marker));
    line_->setVisible(!marker.empty());
    // The editor appears only if both hold: a document that cannot be edited stays in the preview
    // even with its editing flag set.
    const bool editing = doc.editing.get() && doc.canEdit.get();
    mode_->setText(qs(setup_.text(doc.editing.get() ? "notes.preview" : "notes.edit")));
    mode_->setIcon(symbolIcon(doc.editing.get() ? QStringLiteral("eye") : QStringLiteral("pencil"), 13, Palette::primaryText()));
    // A conflict blocks saving, so the draft cannot overwrite the version that changed on disk. An
    // unchanged text or a save already running disables the button too.
    save_->setEnabled(doc.dirty() && !doc.saving.get() && !doc.conflict.get());
    // The conflict message comes before a model error, so an error shows up only once the conflict
    // is gone.
    if (doc.conflict.get()) {
        banner_->setText(pick(de,
                              "Das Original wurde auf dem Datenträger geändert. Dein Entwurf bleibt erhalten. Kopiere deine "
                              "Änderungen, bevor du das Original neu lädst.",
                              "The original changed on disk. Your draft is preserved. Copy your changes before reloading the "
                              "original."));
        QPalette palette = banner_->palette();
        QColor fill = Palette::systemOrange();
        fill.setAlphaF(0.08f);
        palette.setColor(QPalette::Window, fill);
        banner_->setPalette(palette);
        banner_->setAutoFillBackground(true);
        banner_->show();
    } else if (const auto& key = model_.errorKey.get()) {
        banner_->setText(qs(setup_.text(*key)));
        banner_->setAutoFillBackground(false);
        banner_->show();
    } else {
        banner_->hide();
    }
    if (editing) {
        content_->setCurrentWidget(editor_);
        const auto& text = doc.text.get();
        // The first comparison notices a change in the model, the second an editor that shows
        // something other than editorText_ expects.
        if (text != editorText_.text() || editor_->toPlainText() != editorText_.shown()) {
            editorText_.reset(text);
            // A changed text can look the same: if "a\r\nb" became "a\nb", the table is reset but
            // the editor is not touched. Setting the text would needlessly move the cursor and
            // clear the undo history.
            if (editor_->toPlainText() != editorText_.shown()) {
                const int position = editor_->textCursor().position();
                applying_ = true;
                editor_->setPlainText(editorText_.shown());
                applying_ = false;
                auto cursor = editor_->textCursor();
                // The new text may be shorter: position 40 in a text of 12 units becomes 12, its
                // end.
                cursor.setPosition(std::min(position, static_cast<int>(editorText_.shown().size())));
                editor_->setTextCursor(cursor);
            }
        }
        // The preview is not updated while editing; it receives the current text when the pane
        // switches back.
        return;
    }
    content_->setCurrentWidget(preview_);
    MarkdownNoteView::Inputs in;
    in.bodyText = doc.text.get();
    // The token is passed on only if the model's focus request is for the content, so the preview
    // does not react to one meant for another place.
    if (model_.focusRequest.get() == NotesFocus::content) in.focusToken = model_.focusToken.get();
    in.documentPath = doc.url.string();
    in.position = doc.position;
    in.line = doc.line.get();
    in.column = doc.column.get();
    in.locationRequest = doc.locationRequest.get();
    in.searchRequest = model_.hookSearchRequest.get();
    in.language = de ? "de" : "en";
    preview_->setInputs(std::move(in));
}

}  // namespace Velmarix
