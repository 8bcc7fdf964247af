/*
 * Builds the dialog that collects a title, a source and, for documentation, a subfolder, and
 * passes them to model_.create. The constructor makes the widgets first, connects them next, then
 * takes starting values from the model's filter and selection and ends in refresh. Typing,
 * switching the source and changes to the model's error or folder list lead back to refresh, which
 * derives visibility and enabled state from source_, busy_ and canCreate. Cancel lowers
 * model_.creating and does not close the dialog itself.
 */
#include "Velmarix/Notes/views/NotesCreateSheet.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "VelmarNotes/DocumentPath.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Notes/ProjectNotesModel.h"

namespace Velmarix {

using VelmarNotes::ProjectDocumentSource;

namespace {

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

// A title of blanks alone counts as empty. The folder is checked only for documentation and only
// when something is typed, so documentation with an empty folder passes. For notes the folder is
// ignored, because its field is hidden then and can still hold text from before the switch.
bool NotesCreateSheet::canCreate(const std::string& title, ProjectDocumentSource source, const std::string& folder,
                                 bool busy) {
    if (trimmed(title).empty() || busy) return false;
    if (source == ProjectDocumentSource::documentation && !folder.empty())
        return VelmarNotes::ProjectDocumentPath::validFolder(folder);
    return true;
}

NotesCreateSheet::NotesCreateSheet(ProjectNotesModel& model, VelmarOnboarding::OnboardingModel& setup, QWidget* parent)
    : QDialog(parent), model_(model), setup_(setup) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::background());
    setPalette(palette);
    auto t = [&](const char* key) { return qs(setup_.text(key)); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(20);
    column->addWidget(plainLabel(t("notes.new"), systemFont(20, QFont::Bold), Palette::primaryText(), this));

    auto* picker = new QWidget(this);
    picker->setAccessibleName(t("notes.source_filter"));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    auto segment = [&](ProjectDocumentSource source) {
        auto* button = new QToolButton(picker);
        button->setText(qs(setup_.text(VelmarNotes::localizationKey(source))));
        button->setCheckable(true);
        button->setStyleSheet(segmentStyleSheet());
        group->addButton(button);
        pickerRow->addWidget(button);
        // Uses clicked rather than toggled, so the setChecked call at the end of the constructor
        // does not run setSource.
        connect(button, &QToolButton::clicked, this, [this, source] { setSource(source); });
        return button;
    };
    notesButton_ = segment(ProjectDocumentSource::notes);
    docsButton_ = segment(ProjectDocumentSource::documentation);
    pickerRow->addStretch(1);
    column->addWidget(picker);

    title_ = new QLineEdit(this);
    title_->setPlaceholderText(t("notes.topic_title"));
    column->addWidget(title_);

    folderBlock_ = new QWidget(this);
    auto* folderColumn = new QVBoxLayout(folderBlock_);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(7);
    folderColumn->addWidget(plainLabel(t("notes.target_folder"), systemFont(11), Palette::secondaryText(), folderBlock_));
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(plainLabel(QStringLiteral("docs/"), monospacedFont(13), Palette::secondaryText(), folderBlock_));
    folder_ = new QLineEdit(folderBlock_);
    folder_->setPlaceholderText(t("notes.subfolder_hint"));
    folderRow->addWidget(folder_, 1);
    folderMenu_ = new QToolButton(folderBlock_);
    folderMenu_->setIcon(symbolIcon(QStringLiteral("folder"), 14, Palette::primaryText()));
    folderMenu_->setToolTip(t("notes.target_folder"));
    folderMenu_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(folderMenu_);
    folderMenu_->setMenu(menu);
    // Refilled at each opening, so the menu shows the folders the model knows at that moment.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        for (const auto& entry : model_.documentationFolders.get()) {
            // The entry is relative to docs/: "guide" is listed as "docs/guide", but the field
            // receives just "guide", since the fixed label in front of it already shows the
            // prefix. The action captures its entry by value, so it does not depend on the model's
            // list staying the same.
            auto* action = menu->addAction(QStringLiteral("docs/") + buttonText(qs(entry)));
            connect(action, &QAction::triggered, this, [this, entry] {
                folder_->setText(qs(entry));
                refresh();
            });
        }
    });
    folderRow->addWidget(folderMenu_);
    folderColumn->addLayout(folderRow);
    folderColumn->addWidget(plainLabel(t("notes.folder_detail"), systemFont(10), Palette::secondaryText(), folderBlock_));
    column->addWidget(folderBlock_);

    auto* detail = plainLabel(t("notes.shared_detail"), systemFont(11), Palette::secondaryText(), this);
    detail->setWordWrap(true);
    column->addWidget(detail);
    failure_ = plainLabel(QString(), systemFont(11), Palette::systemOrange(), this);
    failure_->setWordWrap(true);
    column->addWidget(failure_);

    auto* buttons = new QHBoxLayout();
    auto* cancel = new QPushButton(t("notes.cancel"), this);
    // Keeps Cancel from taking over as the default button when it has focus, so Enter goes to
    // Create.
    cancel->setAutoDefault(false);
    create_ = new QPushButton(t("notes.create"), this);
    create_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(create_);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, [this] { model_.creating.set(false); });
    connect(title_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(folder_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(create_, &QPushButton::clicked, this, [this] {
        if (!create_->isEnabled()) return;
        // Set before the call, so a refresh triggered while the model works finds the fields
        // locked and Create disabled.
        busy_ = true;
        refresh();
        std::weak_ptr<bool> alive = alive_;
        // The model answers through its own state; the call returns when it
        // has handed the work on.
        model_.create(title_->text().toStdString(), source_, folder_->text().toStdString());
        // If the sheet was destroyed during create, alive_ went with it and the weak pointer has
        // expired. Going on would then touch freed members.
        if (alive.expired()) return;
        busy_ = false;
        refresh();
    });
    // Escape closes the sheet through the flag, like Cancel.
    connect(this, &QDialog::rejected, this, [this] { model_.creating.set(false); });
    // Both callbacks ignore the value they are handed; refresh reads the model again.
    connections_.push_back(model_.errorKey.changed.connect([this](const auto&) { refresh(); }));
    connections_.push_back(model_.documentationFolders.changed.connect([this](const auto&) { refresh(); }));

    // On appear.
    const auto& selected = model_.selected.get();
    // A filter set in the model decides the source. Without one, the selected file does:
    // "docs/guide/setup.md" starts with "docs/" and opens the sheet on documentation, while no
    // selection or another path opens it on notes.
    const bool selectedPage = selected && selected->fileName.starts_with("docs/");
    if (model_.sourceFilter())
        source_ = *model_.sourceFilter();
    else
        source_ = selectedPage ? ProjectDocumentSource::documentation : ProjectDocumentSource::notes;
    // Setting the text fires textChanged and so runs refresh, which uses failure_ and create_;
    // this step must stay below the creation of those widgets. The folder is filled in even when
    // the filter chose notes, and shows once the user switches to documentation.
    if (selectedPage) folder_->setText(qs(ProjectNotesModel::folder(selected->fileName)));
    (source_ == ProjectDocumentSource::notes ? notesButton_ : docsButton_)->setChecked(true);
    title_->setFocus(Qt::OtherFocusReason);
    refresh();
}

NotesCreateSheet::~NotesCreateSheet() { *alive_ = false; }

QAbstractButton* NotesCreateSheet::sourceButton(ProjectDocumentSource source) const {
    return source == ProjectDocumentSource::notes ? notesButton_ : docsButton_;
}

void NotesCreateSheet::setSource(ProjectDocumentSource source) {
    source_ = source;
    refresh();
}

// Safe to repeat at any time, as it only derives widget state from the current values. Disabling
// folderBlock_ also disables the field and the menu button inside it. When the error goes away,
// the old text stays in the label and the label is hidden.
void NotesCreateSheet::refresh() {
    notesButton_->setEnabled(!busy_);
    docsButton_->setEnabled(!busy_);
    folderBlock_->setVisible(source_ == ProjectDocumentSource::documentation);
    folderBlock_->setEnabled(!busy_);
    const auto& key = model_.errorKey.get();
    failure_->setVisible(key.has_value());
    if (key) failure_->setText(qs(setup_.text(*key)));
    create_->setEnabled(canCreate(title_->text().toStdString(), source_, folder_->text().toStdString(), busy_));
}

}  // namespace Velmarix
