/*
 * Builds the window-modal dialog in which a project's launch actions are listed, edited and
 * deleted, and the two functions that open the applet pages from the workspace. The dialog's own
 * state lives in its editor: input from the widgets goes there, the editor signals a change, and a
 * deferred sync() reads everything back into the widgets. The list is rebuilt on each sync, the
 * parameter form only when a key made from its contents differs, so that typing is not disturbed.
 * The editor is started when the dialog is shown and stopped when it is hidden or destroyed.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "VelmarCore/TextRules.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Applets/views/AppletViews.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Overview/ProjectOverviewModel.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace {

// Wraps its text, since the dialog has a fixed width and longer sentences, above all the German
// ones, would otherwise be cut off.
QLabel* styled(const QString& text, TextStyle style, const QColor& color) {
    auto* label = plainLabel(text, textStyleFont(style), color);
    label->setWordWrap(true);
    return label;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.12);"));
    return line;
}

QString shown(const std::string& text) { return qs(VelmarCore::withVisibleMarks(text)); }

}  // namespace

// Builds the parts that stay for the dialog's whole life and leaves most labels empty, as sync()
// fills in the texts. The model is kept by reference and must outlive the dialog. The project is
// moved into the editor, so from here on it is read from there.
AppletLaunchActionsView::AppletLaunchActionsView(AppletWorkspaceModel& model, VelmarCore::VelmarProject project,
                                                 QWidget* parent, AppletLaunchOptionsLoader loader)
    : QDialog(parent), model_(model),
      editor_(std::make_unique<AppletLaunchActionEditor>(model, std::move(project), std::move(loader))) {
    setObjectName(QStringLiteral("appletLaunchActions"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(800, 560);
    applyDarkScheme(this);
    QPalette tinted = palette();
    tinted.setColor(QPalette::Window, Palette::background());
    setPalette(tinted);
    setAutoFillBackground(true);
    // Has to exist before the editor's signal is connected at the end, because that handler uses
    // it.
    deferred_ = std::make_unique<DeferredRebuild>(this, [this] { sync(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    auto* titles = new QVBoxLayout;
    auto titleFont = textStyleFont(TextStyle::title2);
    titleFont.setBold(true);
    title_ = plainLabel({}, titleFont, Palette::primaryText());
    projectName_ = elidingLabel(QString(), textStyleFont(TextStyle::body), Palette::secondaryText());
    // Set here and not in sync(), because the dialog stays with one project.
    setWholeLine(projectName_, qs(editor_->project().name()));
    titles->addWidget(title_);
    titles->addWidget(projectName_);
    header->addLayout(titles);
    header->addStretch(1);
    done_ = new QPushButton;
    // Push buttons in a QDialog are auto-default, so one with the focus would take over the Enter
    // key. This is switched off here and on the other secondary buttons, which leaves Enter to
    // Save.
    done_->setAutoDefault(false);
    // Escape rejects the dialog, which is what "Done" does.
    QObject::connect(done_, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(done_, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(divider());

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    auto* listColumn = new QWidget;
    listColumn->setFixedWidth(230);
    listColumn->setAutoFillBackground(true);
    QPalette sidebar = listColumn->palette();
    sidebar.setColor(QPalette::Window, Palette::sidebar());
    listColumn->setPalette(sidebar);
    auto* listLayout = new QVBoxLayout(listColumn);
    listLayout->setContentsMargins(16, 16, 16, 16);
    auto* create = new QPushButton;
    create->setAutoDefault(false);
    QObject::connect(create, &QPushButton::clicked, this, [this] { editor_->reset(); });
    new_ = create;
    listLayout->addWidget(create, 0, Qt::AlignLeft);
    auto* listScroll = new QScrollArea;
    listScroll->setWidgetResizable(true);
    listScroll->setFrameShape(QFrame::NoFrame);
    auto* listHolder = new QWidget;
    list_ = new QVBoxLayout(listHolder);
    list_->setContentsMargins(0, 0, 0, 0);
    // Keeps a short list at the top; without it the layout would spread the rows over the whole
    // height.
    list_->setAlignment(Qt::AlignTop);
    listScroll->setWidget(listHolder);
    listLayout->addWidget(listScroll, 1);
    body->addWidget(listColumn);
    auto* vertical = new QFrame;
    vertical->setFrameShape(QFrame::VLine);
    body->addWidget(vertical);

    auto* formColumn = new QVBoxLayout;
    formColumn->setSpacing(0);
    auto* content = new SettingsContent;
    auto* form = content->contentLayout();
    formTitle_ = plainLabel({}, textStyleFont(TextStyle::headline), Palette::primaryText());
    form->addWidget(formTitle_);
    nameLabel_ = plainLabel({}, textStyleFont(TextStyle::callout), Palette::secondaryText());
    form->addWidget(nameLabel_);
    name_ = new QLineEdit;
    // textEdited comes only from the user's typing, not from setText(), so sync() can write the
    // name back without sending it to the editor again.
    QObject::connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { editor_->setName(text.toStdString()); });
    form->addWidget(name_);
    form->addWidget(plainLabel(QStringLiteral("Applet"), textStyleFont(TextStyle::callout), Palette::secondaryText()));
    applet_ = new QComboBox;
    applet_->setAccessibleName(QStringLiteral("Applet"));
    fitNamesToRow(applet_);
    // activated is sent only for a choice made by the user, so filling or selecting in sync() does
    // not choose an applet. The item's data holds the installation's UUID as text; the first
    // entry, "Select applet", holds no UUID.
    QObject::connect(applet_, &QComboBox::activated, this, [this](int index) {
        const auto id = VelmarCore::UUID::fromString(applet_->itemData(index).toString().toStdString());
        editor_->chooseApplet(id);
    });
    form->addWidget(applet_);
    auto* details = new QWidget;
    // rebuildForm() empties and refills this layout alone, so the name field and the applet list
    // around it are never replaced.
    details_ = new QVBoxLayout(details);
    details_->setContentsMargins(0, 0, 0, 0);
    details_->setSpacing(12);
    form->addWidget(details);
    footnote_ = styled({}, TextStyle::callout, Palette::secondaryText());
    form->addWidget(footnote_);
    formColumn->addWidget(content, 1);
    formColumn->addWidget(divider());
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(16, 16, 16, 16);
    validation_ = styled({}, TextStyle::callout, Palette::systemOrange());
    buttons->addWidget(validation_);
    auto* buttonRow = new QHBoxLayout;
    delete_ = new QPushButton;
    delete_->setAutoDefault(false);
    delete_->setDefault(false);
    QPalette destructive = delete_->palette();
    destructive.setColor(QPalette::ButtonText, Palette::systemRed());
    delete_->setPalette(destructive);
    QObject::connect(delete_, &QPushButton::clicked, this, [this] { editor_->remove(); });
    save_ = new QPushButton;
    // Makes Enter in a text field save the action.
    save_->setDefault(true);
    QObject::connect(save_, &QPushButton::clicked, this, [this] { editor_->save(); });
    buttonRow->addWidget(delete_);
    buttonRow->addStretch(1);
    buttonRow->addWidget(save_);
    buttons->addLayout(buttonRow);
    formColumn->addLayout(buttons);
    body->addLayout(formColumn, 1);
    column->addLayout(body, 1);

    // Scheduled and not run directly: a click on a list row changes the editor, and an immediate
    // sync() would discard that row while its own click handler is still running. Several changes
    // in a row can also share one rebuild.
    connection_ = editor_->changed.connect([this] { deferred_->schedule(); });
    // The first fill is done directly, so the dialog has its texts and rows before it is shown.
    sync();
}

// The connection goes first, so that a change signalled by stop() can't schedule a rebuild of a
// dialog being destroyed. stop() is needed here as well, since a dialog destroyed while visible no
// longer gets its own hideEvent(). After a normal close this is a second call.
AppletLaunchActionsView::~AppletLaunchActionsView() {
    connection_.reset();
    editor_->stop();
}

// Qt also sends show and hide events when the window system minimizes and restores a window, so
// start() and stop() can alternate several times in the life of one dialog.
void AppletLaunchActionsView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    editor_->start();
}

void AppletLaunchActionsView::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    editor_->stop();
}

// For callers that need the widgets up to date at once. The pending rebuild is cancelled first, as
// it would only repeat this one.
void AppletLaunchActionsView::syncNow() {
    deferred_->cancel();
    sync();
}

// Gives the line edit or combo box of a parameter, or null for a name the form does not show. The
// pointer is good only until the form is next rebuilt, so look it up again instead of keeping it.
QWidget* AppletLaunchActionsView::parameterEditor(const std::string& name) const {
    auto it = parameters_.find(name);
    return it == parameters_.end() ? nullptr : it->second;
}

// Reads the whole state from the editor and may run at any time and any number of times. The texts
// are set again on each run because the language can change while the dialog is open.
void AppletLaunchActionsView::sync() {
    auto& e = *editor_;
    title_->setText(qs(e.text("Applet launch actions", "Applet-Startaktionen")));
    done_->setText(qs(e.text("Done", "Fertig")));
    new_->setText(symbolGlyph(QStringLiteral("plus")) + QStringLiteral(" ") + qs(e.text("New action", "Neue Aktion")));
    formTitle_->setText(qs(e.title()));
    nameLabel_->setText(qs(e.text("Name", "Name")));
    name_->setPlaceholderText(qs(e.text("Launch action name", "Name der Startaktion")));
    // Written only when it differs: setText() moves the cursor to the end, which would disturb
    // someone typing in the middle of the name.
    if (name_->text().toStdString() != e.name()) name_->setText(qs(e.name()));
    footnote_->setText(qs(e.text("Parameters select the starting point. Manage API keys and passwords inside the applet.",
                                 "Parameter w\u00e4hlen den Einstieg. API-Keys und Passw\u00f6rter verwaltest du direkt "
                                 "im Applet.")));
    {
        // Refilled only when the entries changed, so an open list stays open.
        std::vector<std::pair<QString, QString>> items{{qs(e.text("Select applet", "Applet ausw\u00e4hlen")), QString()}};
        // Without an applet service the list holds just the "Select applet" entry.
        if (const auto& service = model_.service().applets)
            for (const auto& installation : service->installations())
                items.emplace_back(markedLine(installation.manifest.name) +
                                       qs(installation.enabled ? std::string()
                                                               : e.text(" \u00b7 disabled", " \u00b7 deaktiviert")),
                                   qs(installation.id.uuidString()));
        // The counts are compared first and the loop stops at the first difference, so items[i]
        // stays in range. Titles are compared as well as ids, because an applet that is renamed or
        // disabled keeps its id but needs a new line.
        bool same = applet_->count() == static_cast<int>(items.size());
        for (int i = 0; same && i < applet_->count(); ++i)
            same = applet_->itemText(i) == items[i].first && applet_->itemData(i).toString() == items[i].second;
        // clear() and addItem() move the current index; the blocker keeps these moves from being
        // signalled as changes until the end of this block.
        QSignalBlocker block(applet_);
        if (!same) {
            applet_->clear();
            for (const auto& [title, value] : items) applet_->addItem(title, value);
        }
        // With no applet chosen this is 0, the "Select applet" entry. For an installation that is
        // no longer listed findData() gives -1, which leaves the box blank instead of showing a
        // different applet.
        const int index = e.installationID() ? applet_->findData(qs(e.installationID()->uuidString())) : 0;
        if (applet_->currentIndex() != index) applet_->setCurrentIndex(index);
    }
    validation_->setVisible(e.validation().has_value());
    validation_->setText(e.validation() ? qs(*e.validation()) : QString());
    delete_->setText(qs(e.text("Delete", "L\u00f6schen")));
    delete_->setVisible(e.editingID().has_value());
    save_->setText(qs(e.text("Save action", "Aktion speichern")));
    save_->setEnabled(e.canSave());
    rebuildList();
    rebuildForm();
}

void AppletLaunchActionsView::rebuildList() {
    // takeAt() hands the layout item over to the caller, so it is deleted here; the widget it held
    // is not part of it and is discarded separately.
    while (auto* item = list_->takeAt(0)) {
        if (auto* w = item->widget()) discard(w);
        delete item;
    }
    // These pointers refer to the rows just discarded, so they must go before the early return for
    // an empty list.
    rows_.clear();
    auto& e = *editor_;
    const auto actions = e.actions();
    if (actions.empty()) {
        list_->addWidget(styled(qs(e.text("No launch actions yet. Create your first action on the right.",
                                          "Noch keine Startaktionen. Lege rechts deine erste Aktion an.")),
                                TextStyle::callout, Palette::secondaryText()));
        return;
    }
    for (const auto& action : actions) {
        auto* content = new QWidget;
        auto* texts = new QVBoxLayout(content);
        texts->setContentsMargins(12, 12, 12, 12);
        texts->addWidget(plainLabel(qs(action.name), systemFont(13, QFont::DemiBold), Palette::primaryText()));
        texts->addWidget(plainLabel(qs(e.appletName(action)), textStyleFont(TextStyle::caption), Palette::secondaryText()));
        // The row holds its own copy of the action, since the list it came from ends with this
        // function.
        auto* row = new PlainButton(content, [this, action] { editor_->edit(action); });
        // editingID() is empty while a new action is being written. An empty optional equals no
        // id, so no row is marked then.
        const bool selected = e.editingID() == action.id;
        QColor fill = Palette::accent();
        fill.setAlphaF(0.12);
        row->fill = selected ? fill : Palette::card();
        row->setCheckable(true);
        row->setChecked(selected);
        row->setAccessibleName(qs(action.name));
        list_->addWidget(row);
        rows_.push_back(row);
    }
}

// Draws the parameters and scripts of the chosen applet. Anything new that the form shows must
// also go into the key below, or a change to it will not appear on screen.
void AppletLaunchActionsView::rebuildForm() {
    auto& e = *editor_;
    const auto chosen = e.selected();
    // Rebuilt only when what it shows changed, so a typing field keeps its focus.
    std::string key = chosen ? chosen->id.uuidString() + (chosen->enabled ? "1" : "0") : "-";
    key += "|" + model_.language + "|" + std::to_string(e.optionsRevision()) + "|" +
           (e.loadingOptions() ? "l" : "") + (e.optionsError() ? *e.optionsError() : "") + "|" +
           (e.options() ? nlohmann::json::object().dump() + std::to_string(e.options()->fields.size()) : "none");
    if (chosen && e.options())
        for (const auto& [name, field] : e.options()->fields) {
            // The separator keeps value and label apart: value "ab" with label "c" must not give
            // the same key as value "a" with label "bc".
            key += name;
            for (const auto& o : field.options) key += o.value + "\x1f" + o.label;
        }
    for (const auto& [name, value] : e.values()) {
        // Text fields keep their own text; pickers show the stored value.
        auto* line = dynamic_cast<QLineEdit*>(parameterEditor(name));
        if (!line) key += name + "=" + value + ";";
    }
    for (const auto& id : e.approvedScripts()) key += "s:" + id;
    // Nothing has been touched up to here, so the widgets and the pointers to them stay valid when
    // the form is kept.
    if (key == formKey_) return;
    formKey_ = key;

    // The focus is remembered by parameter name, because the widget that has it is about to be
    // replaced by a new one.
    QWidget* focused = focusWidget();
    std::string focusedName;
    for (const auto& [name, w] : parameters_)
        if (w == focused) focusedName = name;
    while (auto* item = details_->takeAt(0)) {
        if (auto* w = item->widget()) discard(w);
        else if (auto* l = item->layout()) delete l;
        delete item;
    }
    // The maps and the error label still point at discarded widgets. They are cleared before the
    // return below, so that lookups find nothing when no applet is chosen.
    parameters_.clear();
    scripts_.clear();
    optionsError_ = nullptr;
    if (!chosen) return;
    const auto& manifest = chosen->manifest;
    // True when the applet supplies choices itself. It decides whether loading and errors are
    // shown, and the editor needs it to pick a control for each parameter.
    const bool provider = manifest.launchOptions.has_value();
    if (manifest.parameters.empty())
        details_->addWidget(styled(qs(e.text("This applet does not need launch parameters.",
                                             "Dieses Applet ben\u00f6tigt keine Startparameter.")),
                                   TextStyle::callout, Palette::secondaryText()));
    if (provider) {
        if (e.loadingOptions()) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* spinner = new QProgressBar;
            // A range from 0 to 0 makes Qt show a busy bar without a percentage, as the length of
            // the load is not known.
            spinner->setRange(0, 0);
            spinner->setFixedSize(40, 8);
            spinner->setTextVisible(false);
            line->addWidget(spinner);
            line->addWidget(styled(qs(e.text("Loading choices from applet\u2026", "Auswahl vom Applet laden \u2026")),
                                   TextStyle::callout, Palette::secondaryText()));
            details_->addWidget(row);
        }
        if (e.optionsError()) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            // Set only while an error is shown and null otherwise, so check it before use.
            optionsError_ = styled(qs(*e.optionsError()), TextStyle::callout, Palette::systemOrange());
            line->addWidget(optionsError_, 1);
            auto* retry = new QPushButton(qs(e.text("Try again", "Erneut versuchen")));
            retry->setAutoDefault(false);
            QObject::connect(retry, &QPushButton::clicked, this, [this] { editor_->retry(); });
            line->addWidget(retry);
            details_->addWidget(row);
        }
    }
    for (const auto& parameter : manifest.parameters) {
        // The editor decides the kind of control, its rows, selection and hints; the code below
        // only turns that into widgets.
        const auto pe = e.parameterEditor(parameter, provider);
        auto* box = new QWidget;
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(5);
        rows->addWidget(styled(qs(pe.heading), TextStyle::callout, Palette::secondaryText()));
        if (pe.kind == AppletParameterEditor::Kind::text) {
            auto* field = new QLineEdit(qs(pe.selection));
            field->setPlaceholderText(qs(pe.placeholder));
            field->setAccessibleName(qs(pe.label));
            // The name is captured by value, because pe ends with this pass of the loop while the
            // handler lives as long as the field.
            QObject::connect(field, &QLineEdit::textEdited, this, [this, name = pe.name](const QString& text) {
                editor_->setValue(text.toStdString(), name);
            });
            rows->addWidget(field);
            parameters_[pe.name] = field;
        } else {
            auto* picker = new QComboBox;
            picker->setAccessibleName(qs(pe.label));
            for (const auto& row : pe.rows) picker->addItem(qs(row.title), qs(row.value));
            // Stays -1 when the stored value is not among the rows: with rows "a" and "b" and the
            // selection "c" the box is left blank. Qt selects the first item as soon as one is
            // added, so without the explicit index "a" would look chosen although "c" is stored.
            int index = -1;
            for (int i = 0; i < picker->count(); ++i)
                if (picker->itemData(i).toString().toStdString() == pe.selection) {
                    index = i;
                    break;
                }
            // A yes/no parameter without a value shows its first row instead of a blank box. A
            // stored value that matches neither row still stays blank.
            if (pe.kind == AppletParameterEditor::Kind::yesNo && index < 0 && pe.selection.empty()) index = 0;
            picker->setCurrentIndex(index);
            picker->setEnabled(!pe.disabled);
            // Only a choice by the user is sent on, so the index set above does not write a value.
            // Capturing the picker is fine because the connection ends with it.
            QObject::connect(picker, &QComboBox::activated, this, [this, picker, name = pe.name](int i) {
                editor_->setValue(picker->itemData(i).toString().toStdString(), name);
            });
            rows->addWidget(picker);
            parameters_[pe.name] = picker;
        }
        if (!pe.hint.empty()) rows->addWidget(styled(qs(pe.hint), TextStyle::caption, Palette::secondaryText()));
        if (!pe.description.empty())
            rows->addWidget(styled(qs(pe.description), TextStyle::caption, Palette::secondaryText()));
        details_->addWidget(box);
    }
    if (!manifest.projectScripts.empty()) {
        details_->addSpacing(4);
        details_->addWidget(divider());
        details_->addSpacing(4);
        details_->addWidget(plainLabel(qs(e.text("Project scripts", "Projektskripte")), textStyleFont(TextStyle::headline),
                                       Palette::primaryText()));
        details_->addWidget(styled(qs(e.text("Allow this launch action to run specific scripts from this project. A "
                                             "script that changes must be reviewed here again. The applet may run "
                                             "approved scripts without another prompt.",
                                             "Erlaube dieser Startaktion bestimmte Skripte aus diesem Projekt. Wenn "
                                             "sich ein Skript \u00e4ndert, musst du es hier erneut pr\u00fcfen. Das "
                                             "Applet kann freigegebene Skripte ohne weitere Nachfrage starten.")),
                                   TextStyle::callout, Palette::secondaryText()));
        for (const auto& script : manifest.projectScripts) {
            auto* box = new QWidget;
            auto* rows = new QVBoxLayout(box);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(2);
            // The script's name from the manifest: its "&" is no mnemonic.
            auto* toggle = new QCheckBox(buttonText(qs(script.name)));
            // Set before the handler is connected: toggled is also sent for changes made in code,
            // and would otherwise report the stored state to the editor as a new decision.
            toggle->setChecked(e.approvedScripts().contains(script.id));
            QObject::connect(toggle, &QCheckBox::toggled, this,
                             [this, id = script.id](bool on) { editor_->setScript(id, on); });
            rows->addWidget(toggle);
            // The path as it is, its controls and direction marks visible.
            auto* path = styled(shown(script.path), TextStyle::caption, Palette::secondaryText());
            path->setFont(monospacedFont(11));
            rows->addWidget(path);
            if (!script.description.empty())
                rows->addWidget(styled(shown(script.description), TextStyle::caption, Palette::secondaryText()));
            details_->addWidget(box);
            scripts_.push_back(toggle);
        }
    }
    // If the new form no longer has this parameter, the lookup gives null and the focus is left
    // where Qt puts it.
    if (!focusedName.empty())
        if (auto* w = parameterEditor(focusedName)) w->setFocus();
}

// Gives null when the applets model has no executor, so the caller must check the result. The page
// keeps references to the setup model and the overview's handler uses the overview, so both have
// to outlive the page.
QWidget* makeAppletSettingsPage(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    auto& applets = workspace.applets();
    if (!applets.executor()) return nullptr;
    // Enabling asks for consent here too, also before the applets tab was ever shown.
    installAppletPresenters(applets);
    auto& overview = workspace.overview();
    auto* page = new AppletSettingsView(
        applets, overview.projects(), [&setup](const std::string& key) { return setup.text(key); }, parent);
    // The connection is shared so that the destroyed handler below can own it for as long as the
    // page lives. The handler holds a plain pointer to the page, so it must be cut off when the
    // page goes, or a later change of the projects would call into a deleted widget.
    auto connection = std::make_shared<VelmarPlatform::Connection>(
        overview.changed.connect([page, &overview](std::string_view field) {
            // The overview reports its other fields through the same signal; they do not concern
            // this page.
            if (field == "projects") page->setProjects(overview.projects());
        }));
    QObject::connect(page, &QObject::destroyed, [connection] { connection->reset(); });
    return page;
}

// Creates a new dialog on each call and does not show it; that is left to the caller, as is
// deleting it when there is no parent. The presenters are installed here too, because this dialog
// can be opened without the settings page having been made.
QDialog* makeAppletLaunchActionsView(WorkspaceModel& workspace, const VelmarCore::VelmarProject& project, QWidget* parent) {
    auto& applets = workspace.applets();
    installAppletPresenters(applets);
    return new AppletLaunchActionsView(applets, project, parent);
}

}  // namespace Velmarix
