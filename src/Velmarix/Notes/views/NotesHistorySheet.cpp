/*
 * Shows the model's revisions in a list beside a preview and hands the chosen one back to the
 * model for restoring. A change of selection goes through choose, which stores a copy in
 * revision_, replaces the preview and enables Restore. Changes to the model's revisions or
 * archived topics go through refresh, which rebuilds the list and selects the row matching
 * revision_ again. Both methods alter the selection themselves, so filling_ marks those moments
 * and the selection handler ignores them.
 */
#include "Velmarix/Notes/views/NotesHistorySheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Notes/ProjectNotesModel.h"

namespace Velmarix {

// Takes the part after the last slash and drops its last extension: "docs/guide/setup.md" gives
// "setup". A dot in first place is kept, so ".env" stays whole instead of becoming empty.
std::string NotesHistorySheet::restoreTitle(const std::string& restored, const std::string& fileName) {
    std::string base = fileName.substr(fileName.find_last_of('/') == std::string::npos ? 0 : fileName.find_last_of('/') + 1);
    if (auto dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.erase(dot);
    return restored + " \u2014 " + base;
}

// Returns an empty string when ICU cannot supply the pattern or the formatter. In the skeleton, j
// stands for the hour in the form the locale prefers, so the same call gives a 12-hour or a
// 24-hour clock.
QString NotesHistorySheet::dateText(const VelmarCore::Date& date, bool german) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(german ? "de" : "en");
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const auto pattern = generator->getBestPattern(icu::UnicodeString("yMMMdjms"), status);
    // ICU calls do nothing when they receive a failed status, so the check after this line also
    // covers a failure in getBestPattern.
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    // UDate counts milliseconds, hence the factor: 1.5 seconds become 1500.
    format.format(static_cast<UDate>(date.unixSeconds() * 1000.0), text);
    // Both types hold 16-bit UTF-16 units, which makes the cast possible. QString copies them, so
    // the result outlives the local buffer.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

NotesHistorySheet::NotesHistorySheet(ProjectNotesModel& model, VelmarOnboarding::OnboardingModel& setup,
                                     MarkdownNoteView::ViewMaker views, QWidget* parent)
    : QDialog(parent), model_(model), setup_(setup), views_(std::move(views)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(880, 600);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::background());
    setPalette(palette);
    auto t = [&](const char* key) { return qs(setup_.text(key)); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 20, 20, 20);
    header->addWidget(plainLabel(t("notes.history"), systemFont(20, QFont::Bold), Palette::primaryText(), this));
    header->addStretch(1);
    auto* done = new QPushButton(t("notes.done"), this);
    done->setAutoDefault(false);
    // Lowers the flag without closing the dialog here; Escape reaches the same flag through
    // rejected.
    connect(done, &QPushButton::clicked, this, [this] { model_.historyPresented.set(false); });
    header->addWidget(done);
    column->addLayout(header);

    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(split);
    left->setMinimumWidth(240);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    topics_ = new QToolButton(left);
    topics_->setText(t("notes.deleted_topics"));
    topics_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(topics_);
    topics_->setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        for (const auto& topic : model_.archivedTopics.get())
            connect(menu->addAction(buttonText(qs(topic))), &QAction::triggered, this, [this, topic] {
                // Clears the choice before the model switches topics, so neither the preview nor
                // Restore still refers to a revision of the previous topic.
                choose(std::nullopt);
                model_.showHistory(topic);
            });
    });
    auto* topicsMargin = new QHBoxLayout();
    topicsMargin->setContentsMargins(12, 12, 12, 12);
    topicsMargin->addWidget(topics_);
    topicsMargin->addStretch(1);
    leftColumn->addLayout(topicsMargin);
    list_ = new QListWidget(left);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWordWrap(true);
    leftColumn->addWidget(list_, 1);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (filling_) return;
        const auto items = list_->selectedItems();
        if (items.isEmpty()) return choose(std::nullopt);
        // Rows carry the revision's id rather than its index, so the lookup does not depend on
        // positions in the model's list. An id no longer found there counts as no choice.
        const auto id = items.first()->data(Qt::UserRole).toString().toStdString();
        for (const auto& revision : model_.revisions())
            if (revision.id == id) return choose(revision);
        choose(std::nullopt);
    });
    right_ = new QStackedWidget(split);
    right_->setMinimumWidth(360);
    auto* choosePage = plainLabel(t("notes.choose_revision"), systemFont(13), Palette::secondaryText(), right_);
    choosePage->setAlignment(Qt::AlignCenter);
    // Page 0 of the stack is this hint and page 1 the preview host; choose switches between them
    // by these indexes.
    right_->addWidget(choosePage);
    previewHost_ = new QWidget(right_);
    new QVBoxLayout(previewHost_);
    previewHost_->layout()->setContentsMargins(0, 0, 0, 0);
    right_->addWidget(previewHost_);
    split->addWidget(left);
    split->addWidget(right_);
    split->setSizes({260, 620});
    column->addWidget(split, 1);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(18, 18, 18, 18);
    auto* detail = plainLabel(t("notes.restore_detail"), systemFont(11), Palette::secondaryText(), this);
    detail->setWordWrap(true);
    footer->addWidget(detail, 1);
    restore_ = new QPushButton(t("notes.restore"), this);
    restore_->setDefault(true);
    connect(restore_, &QPushButton::clicked, this, [this] { restore(); });
    footer->addWidget(restore_);
    column->addLayout(footer);

    connect(this, &QDialog::rejected, this, [this] { model_.historyPresented.set(false); });
    connections_.push_back(model_.revisionsChanged.connect([this] { refresh(); }));
    connections_.push_back(model_.archivedTopics.changed.connect([this](const auto&) { refresh(); }));
    refresh();
}

void NotesHistorySheet::refresh() {
    const bool german = setup_.language() == VelmarOnboarding::AppLanguage::german;
    topics_->setVisible(!model_.archivedTopics.get().empty());
    // Selecting a row below fires itemSelectionChanged. Without the flag that would call choose
    // and rebuild a preview that is already right.
    filling_ = true;
    list_->clear();
    for (const auto& revision : model_.revisions()) {
        // Cut to 100 UTF-16 units, so a long body does not fill the list.
        const QString excerpt = qs(revision.body).left(100);
        auto* item = new QListWidgetItem(dateText(revision.date, german) + QLatin1Char('\n') + excerpt, list_);
        item->setData(Qt::UserRole, qs(revision.id));
        if (revision_ && revision_->id == revision.id) item->setSelected(true);
    }
    filling_ = false;
    restore_->setEnabled(revision_.has_value());
}

// Takes the revision by value, so the preview and a later restore work on a copy even if the model
// replaces its list meanwhile. Passing nullopt returns to the hint page and disables Restore.
void NotesHistorySheet::choose(std::optional<VelmarNotes::NoteRevision> revision) {
    revision_ = std::move(revision);
    if (preview_) {
        discard(preview_);
        preview_ = nullptr;
    }
    if (revision_) {
        // A new view is made for each choice, so no rendering state carries over from the previous
        // revision.
        preview_ = new MarkdownNoteView(views_, previewHost_);
        previewHost_->layout()->addWidget(preview_);
        MarkdownNoteView::Inputs in;
        in.bodyText = revision_->body;
        in.language = setup_.language() == VelmarOnboarding::AppLanguage::german ? "de" : "en";
        preview_->setInputs(std::move(in));
        right_->setCurrentIndex(1);
    } else {
        right_->setCurrentIndex(0);
        if (list_->selectionModel()) {
            // Clearing the selection would otherwise enter the selection handler, which calls
            // choose again.
            filling_ = true;
            list_->clearSelection();
            filling_ = false;
        }
    }
    restore_->setEnabled(revision_.has_value());
}

// Public, so it checks for a choice itself instead of relying on the disabled button. The sheet
// stays as it is afterwards, and any change of the list arrives through the model's signals.
void NotesHistorySheet::restore() {
    if (!revision_) return;
    model_.restore(*revision_, restoreTitle(setup_.text("notes.restored"), revision_->fileName));
}

}  // namespace Velmarix
