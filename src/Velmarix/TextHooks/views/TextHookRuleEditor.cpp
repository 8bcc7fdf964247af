/*
 * Shows a modal form that edits its own copy of a rule and hands it to the model in saveRule().
 * Typing writes straight into rule_ and then calls ruleChanged(), which drops the last test
 * outcome; picking another destination goes through chooseTarget(), which replaces the action and
 * rebuilds the parameter fields. test() runs the matcher on a separate thread with copies of rule
 * and sample, and the outcome is posted back to the application's thread. rebuildResults() turns
 * results_, error_ and testing_ into widgets, so code that changes them calls it afterwards.
 */
#include "Velmarix/TextHooks/views/TextHookRuleEditor.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "VelmarTextHooks/TextHookText.h"

namespace Velmarix {

using VelmarTextHooks::TextHookDestination;
using VelmarTextHooks::TextHookMatcher;

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }

// takeAt() hands over the layout item but not its widget, so the two are freed separately. The
// widget goes through deleteLater() so that a row can be cleared while one of its signals is still
// being delivered.
void clear(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
}
}  // namespace

// The key identifies a destination in the picker and in target_. An applet action with
// installation U and action "open" gives "U:open", and one with neither id gives ":". The colon
// keeps applet keys apart from the two fixed words.
std::string TextHookRuleEditor::targetKey(const TextHookAction& action) {
    switch (action.destination) {
        case TextHookDestination::notes: return "notes";
        case TextHookDestination::fileBrowser: return "fileBrowser";
        case TextHookDestination::applet: break;
    }
    return (action.installationID ? action.installationID->uuidString() : std::string()) + ":" +
           action.actionID.value_or("");
}

// Built afresh on each call, so it follows applets being enabled or disabled while the dialog is
// open. `notes` is used as constructed, so its entry counts on a new TextHookAction having the
// notes destination.
std::vector<TextHookRuleEditor::Target> TextHookRuleEditor::targets() const {
    std::vector<Target> out;
    TextHookAction notes, browser;
    browser.destination = TextHookDestination::fileBrowser;
    out.push_back({"notes", model_.text("Notes / read-only viewer", "Notes / schreibgeschützter Viewer"), notes});
    out.push_back({"fileBrowser", model_.text("File browser", "Dateibrowser"), browser});
    for (const auto& installation : model_.applets().enabledInstallations())
        for (const auto& declared : installation.manifest.textHookActions) {
            TextHookAction action;
            action.destination = TextHookDestination::applet;
            action.installationID = installation.id;
            action.actionID = declared.id;
            out.push_back({targetKey(action), installation.manifest.name + " · " + declared.name, action});
        }
    return out;
}

// The built-in destinations take a single "path" value; an applet's fields come from its manifest.
// If the installation or action is not found among the enabled ones, the list is empty and the
// form shows no fields, while the values in rule_ stay untouched.
std::vector<std::pair<std::string, std::string>> TextHookRuleEditor::parameters() const {
    if (rule_.action.destination != TextHookDestination::applet)
        return {{"path", model_.text("File path", "Dateipfad")}};
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& installation : model_.applets().enabledInstallations()) {
        if (!rule_.action.installationID || installation.id != *rule_.action.installationID) continue;
        for (const auto& declared : installation.manifest.textHookActions) {
            if (!rule_.action.actionID || declared.id != *rule_.action.actionID) continue;
            for (const auto& p : declared.parameters) rows.emplace_back(p.name, p.label);
            break;
        }
        break;
    }
    return rows;
}

TextHookRuleEditor::TextHookRuleEditor(TextHookWorkspaceModel& model, std::vector<VelmarCore::VelmarProject> projects,
                                       TextHookRule rule, QWidget* parent)
    : QDialog(parent), model_(model), projects_(std::move(projects)), rule_(std::move(rule)) {
    // The key may match no current target, for example after the applet was disabled;
    // rebuildForm() and saveRule() both deal with that case.
    target_ = targetKey(rule_.action);
    setWindowModality(Qt::WindowModal);
    setFixedSize(620, 650);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);
    auto* title = new QLabel(q(model_.text("Text hook rule", "Text-Hook-Regel")), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    outer->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setSpacing(14);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    name_ = new QLineEdit(q(rule_.name), form);
    name_->setPlaceholderText(QStringLiteral("Name"));
    column->addWidget(name_);
    pattern_ = new QLineEdit(q(rule_.pattern), form);
    pattern_->setPlaceholderText(q(model_.text("Regular expression", "Regulärer Ausdruck")));
    pattern_->setFont(monospacedFont(13));
    column->addWidget(pattern_);

    // `box` is a reference to the member pointer, so each call fills in destination_ or scope_.
    // The lambda runs only during construction, which is why it can capture locals by reference.
    auto picker = [&](const std::string& en, const std::string& de, QComboBox*& box) {
        auto* row = new QHBoxLayout;
        row->addWidget(plainTextLabel(q(model_.text(en, de)), form));
        box = new QComboBox(form);
        row->addWidget(box, 1);
        column->addLayout(row);
    };
    picker("Destination", "Ziel", destination_);
    picker("Scope", "Geltungsbereich", scope_);
    // The empty item data stands for "no project"; the scope handler below turns it back into an
    // empty projectID.
    scope_->addItem(QStringLiteral("Global"), QString());
    for (const auto& p : projects_) scope_->addItem(markedText(p.name()), q(p.id().uuidString()));
    if (rule_.projectID) scope_->setCurrentIndex(std::max(0, scope_->findData(q(rule_.projectID->uuidString()))));

    auto* hint = plainTextLabel(q(model_.text("Parameters: $0 is the complete match, $1, $2… are captured groups; ${name} uses "
                                          "a named group. Enter fixed values directly.",
                                          "Parameter: $0 ist der vollständige Treffer, $1, $2… sind Gruppen; ${name} "
                                          "verwendet eine benannte Gruppe. Feste Werte direkt eintragen.")),
                            form);
    hint->setWordWrap(true);
    setLabelColor(hint, Palette::secondaryText());
    column->addWidget(hint);
    parameterRows_ = new QVBoxLayout;
    column->addLayout(parameterRows_);
    auto* divider = new QFrame(form);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* heading = new QLabel(q(model_.text("Test expression", "Ausdruck testen")), form);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    sample_ = new QLineEdit(form);
    sample_->setPlaceholderText(q(model_.text("Example terminal text", "Beispieltext aus dem Terminal")));
    column->addWidget(sample_);
    auto* testRow = new QHBoxLayout;
    test_ = new QPushButton(q(model_.text("Test", "Testen")), form);
    // Push buttons in a dialog are auto-default. Switching that off here and on Cancel leaves
    // Enter to the Save button.
    test_->setAutoDefault(false);
    testRow->addWidget(test_);
    progress_ = new QProgressBar(form);
    // A range of 0 to 0 makes Qt show a busy indicator without a percentage.
    progress_->setRange(0, 0);
    progress_->setMaximumWidth(60);
    progress_->hide();
    testRow->addWidget(progress_);
    testRow->addStretch(1);
    column->addLayout(testRow);
    resultRows_ = new QVBoxLayout;
    column->addLayout(resultRows_);
    errorLine_ = plainTextLabel(QString(), form);
    errorLine_->setWordWrap(true);
    errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setLabelColor(errorLine_, QColor(255, 149, 0));
    errorLine_->hide();
    column->addWidget(errorLine_);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(q(model_.text("Cancel", "Abbrechen")), this);
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(q(model_.text("Save rule", "Regel speichern")), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    outer->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects too
    connect(save_, &QPushButton::clicked, this, [this] { saveRule(); });
    connect(test_, &QPushButton::clicked, this, [this] { test(); });
    // textEdited, like the boxes' activated signal, fires for user input and not for changes made
    // by code, so filling a control never writes back into rule_.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) {
        rule_.name = t.toStdString();
        ruleChanged();
    });
    connect(pattern_, &QLineEdit::textEdited, this, [this](const QString& t) {
        rule_.pattern = t.toStdString();
        ruleChanged();
    });
    connect(sample_, &QLineEdit::textEdited, this, [this](const QString& t) {
        sample_text_ = t.toStdString();
        ruleChanged();
    });
    connect(scope_, &QComboBox::activated, this, [this](int index) {
        const auto id = scope_->itemData(index).toString();
        rule_.projectID = id.isEmpty() ? std::nullopt : VelmarCore::UUID::fromString(id.toStdString());
        ruleChanged();
    });
    connect(destination_, &QComboBox::activated, this, [this](int index) {
        chooseTarget(destination_->itemData(index).toString().toStdString());
    });
    rebuildForm();
}

// Reads the fields back from the layout, in the order of parameters(). Each field carries its
// parameter name as object name.
std::vector<QLineEdit*> TextHookRuleEditor::parameterFields() const {
    std::vector<QLineEdit*> fields;
    for (int i = 0; i < parameterRows_->count(); ++i)
        if (auto* field = qobject_cast<QLineEdit*>(parameterRows_->itemAt(i)->widget())) fields.push_back(field);
    return fields;
}

// Refills the picker and the parameter fields from target_ and rule_. While building_ is set,
// ruleChanged() does nothing, so filling the form cannot clear a test outcome.
void TextHookRuleEditor::rebuildForm() {
    building_ = true;
    destination_->clear();
    bool known = false;
    for (const auto& t : targets()) {
        destination_->addItem(markedText(t.label), q(t.key));
        known = known || t.key == target_;
    }
    // A target that is gone still gets an entry under its old key. The picker can then show the
    // rule's real state, and findData() below finds an index instead of returning -1.
    if (!known) destination_->addItem(q(model_.text("Unavailable action", "Aktion nicht verfügbar")), q(target_));
    destination_->setCurrentIndex(destination_->findData(q(target_)));
    clear(parameterRows_);
    for (const auto& [name, label] : parameters()) {
        auto found = rule_.action.parameters.find(name);
        auto* field = new QLineEdit(found == rule_.action.parameters.end() ? QString() : q(found->second));
        field->setPlaceholderText(q(label));
        field->setObjectName(q(name));
        // `name` is copied into the lambda because the vector from parameters() is gone after the
        // loop. The map gains an entry once the user types, so an untouched field adds no empty
        // value.
        connect(field, &QLineEdit::textEdited, this, [this, name = name](const QString& t) {
            rule_.action.parameters[name] = t.toStdString();
            ruleChanged();
        });
        parameterRows_->addWidget(field);
    }
    building_ = false;
    rebuildResults();
}

// Matches and the error line can appear together, as when a test stops at its time limit after
// finding some. The Test button is disabled during a run, so it cannot start a second one.
void TextHookRuleEditor::rebuildResults() {
    clear(resultRows_);
    for (const auto& entry : results_) {
        auto* label = plainTextLabel(q(entry));
        label->setFont(monospacedFont(11));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        resultRows_->addWidget(label);
    }
    setPlainText(errorLine_, error_ ? q(*error_) : QString());
    errorLine_->setVisible(error_.has_value());
    test_->setEnabled(!testing_);
    progress_->setVisible(testing_);
}

// Called after rule_ or sample_text_ has been updated. It does not stop a running test; the
// comparison in test() discards that outcome later.
void TextHookRuleEditor::ruleChanged() {
    if (building_) return;
    results_.clear();
    error_.reset();
    rebuildResults();
}

// Picking the current target again returns early and so keeps the typed parameters. Another target
// replaces the whole action: a built-in one starts with path = "$0", the complete match, while an
// applet one starts without values. A key not among targets() changes nothing.
void TextHookRuleEditor::chooseTarget(const std::string& key) {
    if (key == target_) return;
    for (const auto& t : targets()) {
        if (t.key != key) continue;
        target_ = key;
        rule_.action = t.action;
        if (t.action.destination != TextHookDestination::applet) rule_.action.parameters = {{"path", "$0"}};
        results_.clear();
        error_.reset();
        rebuildForm();
        return;
    }
}

void TextHookRuleEditor::test() {
    // An invalid expression is reported at once, without starting a thread.
    if (auto valid = TextHookMatcher::validate(rule_); !valid) {
        error_ = VelmarTextHooks::describe(valid.error());
        rebuildResults();
        return;
    }
    testing_ = true;
    error_.reset();
    results_.clear();
    rebuildResults();
    // The worker gets copies because the user can go on editing rule_ and sample_text_ while it
    // runs.
    const TextHookRule rule = rule_;
    const std::string sample = sample_text_;
    // The dialog may be closed and deleted before the worker ends. The pointer then reads as null,
    // and it is checked only in the posted call, on the application's thread.
    QPointer<TextHookRuleEditor> self(this);
    std::thread([self, rule, sample] {
        auto outcome = TextHookMatcher::preview(rule, VelmarTextHooks::utf16(sample), TextHookMatcher::previewBudget);
        // The application object is the context, so posting needs no living dialog, and the call
        // runs in the thread that owns the widgets.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, rule, sample, outcome = std::move(outcome)] {
            if (!self) return;
            // Reset even for an outdated outcome, otherwise the Test button would stay disabled.
            self->testing_ = false;
            // If the sample went from "a" to "ab" during the run, the outcome for "a" is dropped
            // and the result list stays empty.
            if (self->rule_ == rule && self->sample_text_ == sample) {
                if (!outcome) {
                    self->error_ = VelmarTextHooks::describe(outcome.error());
                } else {
                    for (const auto& m : outcome->matches) {
                        // The range is half open: a match "a.md" at location 3 with end 7 and the
                        // value path = a.md becomes "[3..<7] a.md", then "path = a.md" on the next
                        // line.
                        std::string entry = "[" + std::to_string(m.range.location) + "..<" +
                                            std::to_string(m.range.end()) + "] " + m.text + "\n";
                        bool first = true;
                        for (const auto& [name, value] : m.action.parameters) {  // std::map: byte order
                            if (!first) entry += "\n";
                            entry += name + " = " + value;
                            first = false;
                        }
                        self->results_.push_back(std::move(entry));
                    }
                    // The time limit takes precedence over truncation, and matches found before it
                    // stay listed above the message.
                    if (outcome->timedOut)
                        self->error_ = self->model_.text("The expression exceeded the time limit. Simplify the pattern.",
                                                         "Der Ausdruck hat das Zeitlimit überschritten. Vereinfache das Muster.");
                    else if (outcome->truncated)
                        self->error_ = self->model_.text("Showing the first 64 matches.",
                                                         "Die ersten 64 Treffer werden angezeigt.");
                    // "No match." appears only without an error, so a run that timed out
                    // empty-handed does not claim that nothing matches.
                    if (self->results_.empty() && !self->error_)
                        self->results_.push_back(self->model_.text("No match.", "Kein Treffer."));
                }
            }
            self->rebuildResults();
        });
    }).detach();
}

// The destination is checked against a fresh targets() list, since an applet can disappear while
// the dialog is open. If that check or the model's save fails, the dialog stays open with the
// message and the edits; accept() is reached only after a successful save.
void TextHookRuleEditor::saveRule() {
    const auto all = targets();
    if (std::ranges::none_of(all, [&](const Target& t) { return t.key == target_; })) {
        error_ = model_.text("Choose an available destination.", "Wähle ein verfügbares Ziel.");
        rebuildResults();
        return;
    }
    if (auto saved = model_.save(rule_); !saved) {
        error_ = saved.error();
        rebuildResults();
        return;
    }
    accept();
}

}  // namespace Velmarix
