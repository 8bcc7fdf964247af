/*
 * Builds two settings pages on one TextHookWorkspaceModel: a global page with tabs and a search,
 * and a page for a single project that the global one embeds under its projects tab. Clicks call
 * the model, or open a TextHookRuleEditor when a rule is to be written. The model's change signal
 * then leads to rebuild() or rebuildContent(), which discard the section's widgets and create new
 * ones from the current settings. What must outlive such a rebuild is kept outside it: the project
 * page's folder card and the global page's header with the search field.
 */
#include "Velmarix/TextHooks/views/TextHookSettingsView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <set>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/TextHooks/views/TextHookRuleEditor.h"

namespace Velmarix {

using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }

// Also descends into nested layouts, because their widgets belong to the page and would outlive
// the layout. Widgets are hidden first: deleteLater() waits for the event loop, and until then
// they would still be painted at their old place. Deleting the item frees a nested layout too,
// since a QLayout is its own item.
void clear(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (auto* l = item->layout()) {
            clear(l);
        }
        delete item;
    }
}

// `parent` may be null; the label then gets its parent when the layout it is added to belongs to a
// widget.
QLabel* secondary(const QString& text, QWidget* parent = nullptr) {
    auto* label = plainTextLabel(text, parent);
    label->setWordWrap(true);
    setLabelColor(label, Palette::secondaryText());
    return label;
}

QLabel* headline(const QString& text, QWidget* parent = nullptr) {
    auto* label = plainTextLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QLabel* errorLabel(const std::string& text) {
    auto* label = plainTextLabel(q(text));
    label->setObjectName(QStringLiteral("errorLine"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setLabelColor(label, QColor(255, 149, 0));
    return label;
}

// A fresh rule gets a random id, hands the complete match ("$0") over as "path", and applies
// globally when projectID is empty. Name and pattern are left for the editor.
TextHookRule newRule(std::optional<UUID> projectID) {
    TextHookRule rule;
    rule.id = UUID::random().uuidString();
    rule.action.parameters = {{"path", "$0"}};
    rule.projectID = projectID;
    return rule;
}

// Covers LF, VT, FF and CR, then NEL and the Unicode line and paragraph separators. A CR LF pair
// counts as two breaks; the empty piece between them is skipped by folderEntries().
bool isNewline(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
// Tab is a control character and not in the space separator category, so it is named separately.
// No-break spaces are in that category and get trimmed too.
bool isHorizontalSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Unicode scalar order of the canonically composed texts.
std::string composed(const std::string& text) {
    // An "é" stored as one character and one stored as "e" plus accent give the same result. UTF-8
    // bytes sort like the code points they encode, so comparing the returned strings is enough. If
    // ICU fails, the text comes back unchanged and can still be sorted.
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    auto out = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    std::string result;
    if (U_FAILURE(status)) return text;
    return out.toUTF8String(result);
}
}  // namespace

// ---- the project's page --------------------------------------------------------------------------

TextHookProjectSettingsView::TextHookProjectSettingsView(TextHookWorkspaceModel& model, VelmarProject project,
                                                         QWidget* parent)
    : QWidget(parent), model_(model), project_(std::move(project)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    const std::vector<std::tuple<std::string, std::string, std::string>> items = {
        {"folders", "Documentation", "Dokumentation"},
        {"rules", "Rules", "Regeln"},
        {"targets", "Remembered destinations", "Gemerkte Ziele"}};
    // The first value doubles as the button's object name, which setSection() compares with
    // section_ to decide what is checked.
    for (const auto& [value, en, de] : items) {
        auto* button = new QPushButton(q(model_.text(en, de)), this);
        button->setCheckable(true);
        button->setChecked(value == section_);
        button->setObjectName(q(value));
        button->setAccessibleDescription(q(model_.text("Project settings", "Projekteinstellungen")));
        group->addButton(button);
        segments->addWidget(button);
        segments_.push_back(button);
        // The value is copied into the lambda because `items` ends with the constructor.
        connect(button, &QPushButton::clicked, this, [this, value = value] { setSection(value); });
    }
    segments->addStretch(1);
    layout->addLayout(segments);

    // The folder card lives as long as the page so its unsaved text stays.
    folders_ = new SettingsCard(QString(), this);
    auto* card = static_cast<SettingsCard*>(folders_)->contentLayout();
    card->addWidget(headline(q(model_.text("Editable documentation folders", "Bearbeitbare Dokumentationsordner"))));
    card->addWidget(secondary(q(model_.text(
        "One relative or absolute folder per line. The project's .velmarix/notes and docs folders are always included. "
        "All other Markdown remains read-only.",
        "Ein relativer oder absoluter Ordner pro Zeile. .velmarix/notes und docs des Projekts gehören immer dazu. Alle "
        "anderen Markdown-Dateien bleiben schreibgeschützt."))));
    folderEditor_ = new QPlainTextEdit(folders_);
    folderEditor_->setFont(monospacedFont(13));
    folderEditor_->setMinimumHeight(65);
    folderEditor_->setMaximumHeight(100);
    folderEditor_->setAccessibleName(q(model_.text("Documentation folders", "Dokumentationsordner")));
    card->addWidget(folderEditor_);
    auto* save = new QPushButton(q(model_.text("Save folders", "Ordner speichern")), folders_);
    save->setObjectName(QStringLiteral("saveFolders"));
    connect(save, &QPushButton::clicked, this, [this] { saveFolders(); });
    card->addWidget(save, 0, Qt::AlignLeft);
    // Created once and hidden; saveFolders() only changes its text and visibility, so a message
    // survives rebuild().
    folderMessage_ = errorLabel({});
    folderMessage_->hide();
    card->addWidget(folderMessage_);
    layout->addWidget(folders_);

    body_ = new QVBoxLayout;
    body_->setSpacing(10);
    layout->addLayout(body_);
    // "revision" changes are skipped; another change replaces what is in body_ but leaves the
    // folder card alone.
    connection_ = model_.changed.connect([this](std::string_view what) {
        if (what != "revision") rebuild();
    });
    rebuild();
}

// Loads the stored folders into the editor whenever the page is shown. Switching sections hides
// just the card and not the page, so it does not come through here and unsaved text stays.
void TextHookProjectSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto folders = model_.projectSettings(project_.id()).documentationDirectories;
    QStringList lines;
    for (const auto& f : folders) lines << q(f);
    folderEditor_->setPlainText(lines.join(u'\n'));
}

// The last two conditions mirror rebuild(), which treats a name other than "folders" or "rules" as
// the remembered destinations, so the checked button agrees with the content.
void TextHookProjectSettingsView::setSection(std::string section) {
    section_ = std::move(section);
    // The exclusive group ignores setChecked(false) on its checked button; checking the new one is
    // what releases the old one.
    for (auto* b : segments_) b->setChecked(b->objectName().toStdString() == section_ ||
                                            (b->objectName() == "targets" && section_ != "folders" && section_ != "rules"));
    rebuild();
}

// Turns the editor text into a list of folders, one per line. Blank input gives an empty list,
// which is valid, while one refused entry makes the whole result nullopt. For example, the lines "
// docs ", "", "/a/b" and "docs" give "docs" and "/a/b".
std::optional<std::vector<std::string>> TextHookProjectSettingsView::folderEntries(const QString& text) {
    std::vector<QString> pieces{QString()};
    for (QChar c : text) {
        if (isNewline(c.unicode())) pieces.emplace_back();
        else pieces.back().append(c);
    }
    std::vector<std::string> entries;
    for (auto& piece : pieces) {
        // Trims both ends only, so a folder such as "my notes" keeps its inner space.
        qsizetype start = 0, end = piece.size();
        while (start < end && isHorizontalSpace(piece[start])) ++start;
        while (end > start && isHorizontalSpace(piece[end - 1])) --end;
        if (start == end) continue;
        entries.push_back(piece.mid(start, end - start).toStdString());
    }
    // The limit applies before duplicates are removed, so 65 lines naming the same folder are
    // refused as well.
    if (entries.size() > 64) return std::nullopt;
    for (const auto& e : entries)
        if (e.find('\0') != std::string::npos || e.find("://") != std::string::npos || e.size() > 4096)
            return std::nullopt;
    // The first occurrence wins and the user's order is kept. With 64 entries at most, the linear
    // search costs little.
    std::vector<std::string> unique;
    for (auto& e : entries)
        if (std::ranges::find(unique, e) == unique.end()) unique.push_back(std::move(e));
    return unique;
}

// Refused input leaves both the model and the typed text as they are and just shows the message;
// the next successful save hides it.
void TextHookProjectSettingsView::saveFolders() {
    auto entries = folderEntries(folderEditor_->toPlainText());
    if (!entries) {
        folderError_ = model_.text("Enter up to 64 local folder paths.", "Gib höchstens 64 lokale Ordnerpfade ein.");
    } else {
        // Starts from the current settings and replaces one field, so the project's remembered
        // destinations are written back unchanged.
        auto settings = model_.projectSettings(project_.id());
        settings.documentationDirectories = std::move(*entries);
        model_.setProjectSettings(settings, project_);
        folderError_.reset();
    }
    setPlainText(folderMessage_, folderError_ ? q(*folderError_) : QString());
    folderMessage_->setVisible(folderError_.has_value());
}

void TextHookProjectSettingsView::addRule() { openEditor(newRule(project_.id())); }

// One editor at a time: opening another closes the earlier one, and its unsaved edits go with it.
// Qt deletes the dialog on close, accept and reject. As just this project is passed on, the scope
// box offers "Global" and this project.
void TextHookProjectSettingsView::openEditor(const TextHookRule& rule) {
    if (editor_) editor_->close();
    editor_ = new TextHookRuleEditor(model_, {project_}, rule, this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->open();
}

// Rebuilds what is below the folder card for the current section. The card itself is only shown or
// hidden, which keeps its unsaved text.
void TextHookProjectSettingsView::rebuild() {
    clear(body_);
    folders_->setVisible(section_ == "folders");
    const auto& settings = model_.settings();
    if (section_ == "rules") {
        auto* top = new QHBoxLayout;
        top->addWidget(headline(q(model_.text("Project rules", "Projektregeln"))));
        top->addStretch(1);
        auto* add = new QPushButton(symbolIcon(QStringLiteral("plus"), 14, Palette::accent()),
                                    q(model_.text("Add rule", "Regel hinzufügen")));
        add->setObjectName(QStringLiteral("addRule"));
        connect(add, &QPushButton::clicked, this, [this] { addRule(); });
        top->addWidget(add);
        body_->addLayout(top);
        bool any = false;
        for (const auto& rule : settings.rules) {
            // A global rule has no projectID and so never equals the project's id; it is left out
            // here although it applies to the project, as the text for an empty list says.
            if (rule.projectID != project_.id()) continue;
            any = true;
            auto* row = new QWidget;
            row->setObjectName(q(rule.id));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* toggle = new QCheckBox(buttonText(q(rule.name)), row);
            toggle->setChecked(!settings.disabledHookIDs.contains(rule.id));
            // The model's change signal can lead back into rebuild() and clear this very row. That
            // works because clear() defers deletion, so the check box is still there when its
            // click handler returns.
            connect(toggle, &QCheckBox::clicked, this, [this, id = rule.id](bool on) { model_.setEnabled(id, on); });
            line->addWidget(toggle);
            line->addStretch(1);
            auto* edit = new QPushButton(q(model_.text("Edit", "Bearbeiten")), row);
            // The lambda holds a copy of the rule, since the loop's reference points into the
            // model's settings, which may have changed by the time of the click.
            connect(edit, &QPushButton::clicked, this, [this, rule] { openEditor(rule); });
            line->addWidget(edit);
            auto* trash = new QToolButton(row);
            trash->setObjectName(QStringLiteral("delete"));
            trash->setIcon(symbolIcon(QStringLiteral("trash"), 14, QColor(255, 69, 58)));
            connect(trash, &QToolButton::clicked, this, [this, rule] { model_.remove(rule); });
            line->addWidget(trash);
            body_->addWidget(row);
        }
        if (!any)
            body_->addWidget(new SettingsEmptyState(q(model_.text("No project rules", "Keine Projektregeln")),
                                                    q(model_.text("Global and applet hooks also apply here.",
                                                                  "Globale und Applet-Hooks gelten auch hier.")),
                                                    QStringLiteral("tray")));
    } else if (section_ != "folders") {
        body_->addWidget(headline(q(model_.text("Remembered destinations", "Gemerkte Ziele"))));
        const auto remembered = model_.projectSettings(project_.id()).rememberedTargets;
        if (remembered.empty())
            body_->addWidget(secondary(q(model_.text("Choose “Remember for this project” when several hooks match.",
                                                     "Wähle bei mehreren Treffern „Für dieses Projekt merken“."))));
        // Copied out of the container so that the rows can be put in an order of their own.
        // Sorting by composed() gives the same place to keys that differ only in how accents are
        // stored, and the stable sort keeps such keys in their original order.
        std::vector<std::pair<std::string, std::string>> rows(remembered.begin(), remembered.end());
        std::ranges::stable_sort(rows, [](const auto& a, const auto& b) { return composed(a.first) < composed(b.first); });
        const auto registered = model_.registeredRules(true);
        for (const auto& [key, ruleID] : rows) {
            // The user's own rules are searched first, then the registered ones, and the first hit
            // gives the name. An id found in neither, such as that of a deleted rule, leaves it
            // empty and the row says the target is unavailable.
            std::optional<std::string> name;
            for (const auto& r : settings.rules)
                if (!name && r.id == ruleID) name = r.name;
            for (const auto& r : registered)
                if (!name && r.id == ruleID) name = r.name;
            auto* row = new QWidget;
            row->setObjectName(q(key));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* stack = new QVBoxLayout;
            auto* keyLabel = plainTextLabel(q(key), row);
            keyLabel->setFont(monospacedFont(11));
            stack->addWidget(keyLabel);
            stack->addWidget(secondary(q(name.value_or(model_.text("Target unavailable", "Ziel nicht verfügbar"))), row));
            line->addLayout(stack);
            line->addStretch(1);
            auto* forget = new QPushButton(q(model_.text("Forget", "Vergessen")), row);
            // Reads the settings again at the time of the click and removes one key, so changes
            // made since the row was built are not overwritten.
            connect(forget, &QPushButton::clicked, this, [this, key = key] {
                auto s = model_.projectSettings(project_.id());
                s.rememberedTargets.erase(key);
                model_.setProjectSettings(s, project_);
            });
            line->addWidget(forget);
            body_->addWidget(row);
        }
    }
    // Added below whichever section is showing, the folder section included.
    if (const auto& error = model_.error()) body_->addWidget(errorLabel(*error));
}

// ---- the global page -----------------------------------------------------------------------------

TextHookSettingsView::TextHookSettingsView(TextHookWorkspaceModel& model, std::vector<VelmarProject> projects,
                                           QWidget* parent)
    : QWidget(parent), model_(model), projects_(std::move(projects)) {
    pageLayout_ = new QVBoxLayout(this);
    pageLayout_->setContentsMargins(0, 0, 0, 0);
    pageLayout_->setSpacing(0);
    tabs_ = new SettingsTabs({{"behavior", q(model_.text("Behavior", "Verhalten"))},
                              {"custom", q(model_.text("Your rules", "Eigene Regeln"))},
                              {"applets", q(model_.text("Applet hooks", "Applet-Hooks"))},
                              {"projects", q(model_.text("Projects", "Projekte"))}},
                             QStringLiteral("behavior"), [this](const QString& v) { setSection(v.toStdString()); },
                             this);
    pageLayout_->addWidget(tabs_);
    // The header lives apart from the content so that the search field is not recreated while the
    // user types: setQuery() rebuilds the content alone.
    header_ = new QWidget(this);
    headerLayout_ = new QVBoxLayout(header_);
    headerLayout_->setContentsMargins(24, 14, 24, 14);
    pageLayout_->addWidget(header_);
    // Without a project page, as when there are no projects, the projects tab is rebuilt like the
    // other tabs.
    connection_ = model_.changed.connect([this](std::string_view what) {
        // The project page follows the model itself and keeps its unsaved text.
        if (what == "revision" || (section_ == "projects" && projectPage_)) return;
        rebuildContent();
    });
    // The header comes first because it creates count_, which rebuildContent() then fills.
    rebuildHeader();
    rebuildContent();
}

void TextHookSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reconcileProject();
}

// Makes sure the selection names a project in the list. With projects A and B and a selection C
// that is gone, A is chosen; with an empty list nothing is selected. A selection that is still
// valid returns early, so simply showing the page does not rebuild it.
void TextHookSettingsView::reconcileProject() {
    const bool found = projectID_ && std::ranges::any_of(projects_, [&](const VelmarProject& p) { return p.id() == *projectID_; });
    if (found) return;
    projectID_ = projects_.empty() ? std::nullopt : std::optional<UUID>(projects_.front().id());
    if (section_ == "projects") {
        rebuildHeader();
        rebuildContent();
    }
}

// Rebuilds even if the selection stands, because project names also appear in the picker and in
// the scope text of the rules.
void TextHookSettingsView::setProjects(std::vector<VelmarProject> projects) {
    projects_ = std::move(projects);
    reconcileProject();
    rebuildHeader();
    rebuildContent();
}

// The header stays as it is: its picker is what calls this and already shows the new choice.
void TextHookSettingsView::setProjectID(std::optional<UUID> id) {
    projectID_ = id;
    rebuildContent();
}

// Returning early for the current section also ends the round trip if the tabs report
// setSelection() back through their callback. The query is cleared before the header is rebuilt,
// so a search does not carry over to the next tab's field.
void TextHookSettingsView::setSection(std::string section) {
    if (section == section_) return;
    section_ = std::move(section);
    query_.clear();
    tabs_->setSelection(q(section_));
    rebuildHeader();
    rebuildContent();
}

void TextHookSettingsView::setQuery(std::string query) {
    query_ = std::move(query);
    rebuildContent();
}

// The "custom" tab lists the user's own rules; the applet tab gets the registered ones.
std::vector<TextHookRule> TextHookSettingsView::rules() const {
    return section_ == "custom" ? model_.settings().rules : model_.registeredRules(true);
}

// Three outcomes: no project id means global, a known id gives the project's name, and an id
// missing from projects_ is reported as unavailable.
std::string TextHookSettingsView::scope(const TextHookRule& rule) const {
    if (!rule.projectID) return model_.text("Global", "Global");
    for (const auto& p : projects_)
        if (p.id() == *rule.projectID) return p.name();
    return model_.text("Project unavailable", "Projekt nicht verfügbar");
}

// Keeps rules whose joined text of name, pattern, destination and scope contains the query,
// ignoring case. The query is one piece, not separate words: for a global rule "Docs" with pattern
// "\w+\.md", "global" matches through the scope, but "docs global" does not, as the pattern lies
// between them.
std::vector<TextHookRule> TextHookSettingsView::filteredRules() const {
    auto all = rules();
    if (query_.empty()) return all;
    const QString query = q(query_);
    std::erase_if(all, [&](const TextHookRule& r) {
        const auto text = r.name + " " + r.pattern + " " + model_.targetLabel(r.action, std::nullopt) + " " + scope(r);
        return !q(text).contains(query, Qt::CaseInsensitive);
    });
    return all;
}

void TextHookSettingsView::addRule() { openEditor(newRule(std::nullopt)); }

// Works like the project page's editor, except that the scope box offers all projects of this
// page.
void TextHookSettingsView::openEditor(const TextHookRule& rule) {
    if (editor_) editor_->close();
    editor_ = new TextHookRuleEditor(model_, projects_, rule, this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->open();
}

void TextHookSettingsView::rebuildHeader() {
    clear(headerLayout_);
    // clear() has just scheduled the old label for deletion. Without the reset, rebuildContent()
    // would write the count to a dying widget, or to a deleted one in a tab without a counter.
    count_ = nullptr;
    // The behavior tab has no header, nor has the projects tab while there is nothing to pick
    // from.
    header_->setVisible(section_ == "custom" || section_ == "applets" || (section_ == "projects" && !projects_.empty()));
    if (section_ == "custom" || section_ == "applets") {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        // The field starts with the current query, so a header rebuilt by setProjects() still
        // shows what the list is filtered by.
        auto* search = new SettingsSearchField(
            q(model_.text("Search rules, projects or applets", "Regeln, Projekte oder Applets suchen")), q(query_),
            q(model_.applets().language), [this](const QString& text) { setQuery(text.toStdString()); });
        search->setObjectName(QStringLiteral("search"));
        row->addWidget(search, 1);
        count_ = new QLabel;
        count_->setObjectName(QStringLiteral("count"));
        count_->setFont(monospacedFont(12));
        setLabelColor(count_, Palette::secondaryText());
        row->addWidget(count_);
        if (section_ == "custom") {
            auto* add = new QPushButton(symbolIcon(QStringLiteral("plus"), 14, Qt::white),
                                        q(model_.text("Add rule", "Regel hinzufügen")));
            add->setObjectName(QStringLiteral("addRule"));
            connect(add, &QPushButton::clicked, this, [this] { addRule(); });
            row->addWidget(add);
        }
        headerLayout_->addLayout(row);
    } else if (section_ == "projects" && !projects_.empty()) {
        auto* picker = new QComboBox;
        picker->setObjectName(QStringLiteral("projectPicker"));
        picker->setAccessibleName(q(model_.text("Project", "Projekt")));
        for (const auto& p : projects_) picker->addItem(markedText(p.name()), q(p.id().uuidString()));
        if (projectID_) picker->setCurrentIndex(picker->findData(q(projectID_->uuidString())));
        // activated reports user choices only, so preselecting the project above does not call
        // setProjectID() and rebuild the content in the middle of this method.
        connect(picker, &QComboBox::activated, this, [this, picker](int index) {
            setProjectID(UUID::fromString(picker->itemData(index).toString().toStdString()));
        });
        headerLayout_->addWidget(picker);
    }
}

// Builds the card for one rule. Edit and delete are offered for the user's own rules alone; the
// switch and the pattern are there for applet rules as well. The handlers keep copies of the rule
// or its id, because the card can outlast the list it was built from.
QWidget* TextHookSettingsView::row(const TextHookRule& rule, bool editable) {
    auto* card = new SettingsCard;
    card->setObjectName(q(rule.id));
    auto* line = new QHBoxLayout;
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    column->addWidget(headline(q(rule.name)));
    column->addWidget(secondary(q(model_.targetLabel(rule.action, std::nullopt) + " · " + scope(rule))));
    line->addLayout(column);
    line->addStretch(1);
    // An unavailable destination disables the switch and adds the note at the end of the card, but
    // the rule can still be edited or deleted.
    const bool available = model_.isAvailable(rule.action);
    if (editable) {
        auto* edit = new QPushButton(q(model_.text("Edit", "Bearbeiten")));
        edit->setObjectName(QStringLiteral("edit"));
        connect(edit, &QPushButton::clicked, this, [this, rule] { openEditor(rule); });
        line->addWidget(edit);
        auto* trash = new QToolButton;
        trash->setObjectName(QStringLiteral("delete"));
        trash->setIcon(symbolIcon(QStringLiteral("trash"), 14, QColor(255, 69, 58)));
        trash->setAccessibleName(q(model_.text("Delete rule", "Regel löschen") + " · " + rule.name));
        connect(trash, &QToolButton::clicked, this, [this, rule] { model_.remove(rule); });
        line->addWidget(trash);
    }
    auto* toggle = new QCheckBox;
    toggle->setObjectName(QStringLiteral("switch"));
    toggle->setAccessibleName(q(rule.name));
    // The switch is on only if the rule itself is enabled and its id is not in the disabled set;
    // either one alone turns it off.
    toggle->setChecked(rule.enabled && !model_.settings().disabledHookIDs.contains(rule.id));
    toggle->setEnabled(available);
    connect(toggle, &QCheckBox::clicked, this, [this, id = rule.id](bool on) { model_.setEnabled(id, on); });
    line->addWidget(toggle);
    card->contentLayout()->addLayout(line);

    auto* disclosure = new QToolButton;
    disclosure->setText(q(model_.text("Pattern", "Suchmuster")));
    disclosure->setCheckable(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setAutoRaise(true);
    auto* pattern = plainTextLabel(q(rule.pattern));
    pattern->setObjectName(QStringLiteral("pattern"));
    pattern->setFont(monospacedFont(12));
    pattern->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pattern->setWordWrap(true);
    pattern->hide();
    // The label is the context object, so the connection ends with it. Whether the pattern is open
    // is stored nowhere else, so a rebuilt card starts closed.
    connect(disclosure, &QToolButton::toggled, pattern, [disclosure, pattern](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        pattern->setVisible(open);
    });
    card->contentLayout()->addWidget(disclosure);
    card->contentLayout()->addWidget(pattern);
    if (!available)
        card->contentLayout()->addWidget(secondary(q(model_.text("Inactive — the applet or action is unavailable.",
                                                                 "Inaktiv – das Applet oder die Aktion ist nicht verfügbar."))));
    return card;
}

void TextHookSettingsView::rebuildContent() {
    // The old content is taken out and hidden at once but deleted later. This method often runs
    // from a click on a widget inside it, such as the link to the projects tab, and that widget
    // must last until its handler returns.
    if (content_) {
        pageLayout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = new SettingsContent(this);
    // The project page was a child of the old content. Resetting the pointer lets the change
    // handler in the constructor tell whether the current content has such a page.
    projectPage_ = nullptr;
    pageLayout_->addWidget(content_, 1);
    auto* body = content_->contentLayout();
    const auto& settings = model_.settings();
    if (section_ == "behavior") {
        auto* paths = new SettingsCard(q(model_.text("Recognize local paths", "Lokale Pfade erkennen")));
        auto* toggle = new QCheckBox(q(model_.text("Local file and folder paths", "Lokale Datei- und Ordnerpfade")));
        toggle->setObjectName(QStringLiteral("paths"));
        toggle->setChecked(settings.pathsEnabled);
        connect(toggle, &QCheckBox::clicked, this, [this, toggle](bool on) {
            model_.setPathsEnabled(on);
            // Takes the state back from the model, so the box shows the old value again if the
            // change was not accepted. The box may already have been replaced by a rebuild here,
            // but its deletion is still pending.
            toggle->setChecked(model_.settings().pathsEnabled);
        });
        paths->contentLayout()->addWidget(toggle);
        paths->contentLayout()->addWidget(secondary(q(model_.text(
            "Hold Alt to underline text with an available action. Click to open; choose a destination if several hooks "
            "match.",
            "Halte Alt, um Text mit einer verfügbaren Aktion zu unterstreichen. Ein Klick öffnet das Ziel; bei mehreren "
            "Treffern kannst du es auswählen."))));
        body->addWidget(paths);
        auto* where = new SettingsCard(q(model_.text("Where files open", "Wo Dateien geöffnet werden")));
        // The columns are symbol name, English title, German title, English text and German text;
        // the loop below reads them by index.
        const std::vector<std::array<std::string, 5>> destinations = {
            {"note.text", "Notes & documentation", "Notizen & Dokumentation",
             "Markdown in Notes and configured documentation folders opens for editing in Notes.",
             "Markdown aus Notes und festgelegten Dokumentationsordnern öffnet in Notes zum Bearbeiten."},
            {"doc.richtext", "Other Markdown files", "Andere Markdown-Dateien", "Open in the formatted, read-only viewer.",
             "Öffnen im formatierten, schreibgeschützten Viewer."},
            {"folder", "Other files & folders", "Andere Dateien & Ordner",
             "Open in the file browser; supported files open directly in its editor.",
             "Öffnen im Dateibrowser; unterstützte Dateien direkt im Editor."}};
        for (std::size_t i = 0; i < destinations.size(); ++i) {
            const auto& d = destinations[i];
            // Dividers go between entries only: three entries get two lines.
            if (i > 0) {
                auto* divider = new QFrame;
                divider->setFrameShape(QFrame::HLine);
                where->contentLayout()->addWidget(divider);
            }
            auto* line = new QHBoxLayout;
            line->setSpacing(12);
            auto* symbol = new SymbolView(q(d[0]), 16, Palette::accent());
            symbol->setFixedWidth(22);
            line->addWidget(symbol, 0, Qt::AlignTop);
            auto* text = new QVBoxLayout;
            text->setSpacing(4);
            text->addWidget(headline(q(model_.text(d[1], d[2]))));
            text->addWidget(secondary(q(model_.text(d[3], d[4]))));
            line->addLayout(text, 1);
            where->contentLayout()->addLayout(line);
        }
        body->addWidget(where);
        auto* link = new QPushButton(q(model_.text("Configure documentation folders per project",
                                                   "Dokumentationsordner je Projekt festlegen")));
        link->setObjectName(QStringLiteral("toProjects"));
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        connect(link, &QPushButton::clicked, this, [this] { setSection("projects"); });
        body->addWidget(link, 0, Qt::AlignLeft);
    } else if (section_ == "projects") {
        // Points into projects_, which is fine within this method; the project page takes its
        // project by value and keeps its own copy. It stays null without a valid selection, which
        // leads to the empty state.
        const VelmarProject* selected = nullptr;
        for (const auto& p : projects_)
            if (projectID_ && p.id() == *projectID_) selected = &p;
        if (selected) {
            projectPage_ = new TextHookProjectSettingsView(model_, *selected);
            body->addWidget(projectPage_);
        } else {
            body->addWidget(new SettingsEmptyState(q(model_.text("No projects yet", "Noch keine Projekte")),
                                                   q(model_.text("Project rules and documentation folders appear here "
                                                                 "once you create a project.",
                                                                 "Nach dem Anlegen eines Projekts kannst du hier dessen "
                                                                 "Regeln und Dokumentationsordner verwalten.")),
                                                   QStringLiteral("tray")));
        }
    } else {
        // This branch serves both rule lists. `custom` picks the introduction, decides whether
        // rows can be edited, and selects the text for an empty list.
        const bool custom = section_ == "custom";
        body->addWidget(secondary(q(custom ? model_.text("Your own patterns can open files or call an applet. Rules may "
                                                         "apply globally or to a single project.",
                                                         "Eigene Muster können Dateien öffnen oder ein Applet aufrufen. "
                                                         "Regeln gelten global oder für ein einzelnes Projekt.")
                                           : model_.text("Applets provide these rules automatically. Enable the hooks "
                                                         "you want to use; search by ticket prefix or applet name.",
                                                         "Applets stellen diese Regeln automatisch bereit. Aktiviere die "
                                                         "gewünschten Hooks; suche nach Ticket-Kürzel oder Applet-Namen."))));
        const auto shown = filteredRules();
        for (const auto& rule : shown) body->addWidget(row(rule, custom));
        // An empty list has different texts for a search without hits, for no rules of one's own,
        // and for no applet rules. The search comes first, since rules may exist behind the
        // filter.
        if (shown.empty()) {
            const bool searching = !query_.empty();
            body->addWidget(new SettingsEmptyState(
                q(searching ? model_.text("No matches", "Keine Treffer") : model_.text("No rules yet", "Noch keine Regeln")),
                q(searching ? model_.text("Try another search term.", "Versuche einen anderen Suchbegriff.")
                  : custom  ? model_.text("Built-in and applet hooks work without custom rules.",
                                          "Eingebaute und Applet-Hooks funktionieren auch ohne eigene Regeln.")
                            : model_.text("Open a compatible applet once to let it register its configured hooks.",
                                          "Öffne ein unterstütztes Applet einmal, damit es seine eingerichteten Hooks "
                                          "registriert.")),
                QStringLiteral("cursorarrow.click.2")));
        }
        // Shows the number of rules left after filtering, not the total.
        if (count_) count_->setText(QString::number(shown.size()));
    }
    if (const auto& error = model_.error()) body->addWidget(errorLabel(*error));
    // The stretch takes up the spare height, so a short list stays at the top instead of spreading
    // out.
    body->addStretch(1);
}

}  // namespace Velmarix
