/*
 * Builds the launch form and keeps it in step with two models, the selection and the setup. A
 * control's callback calls a setter on the selection; the selection's changed signal then runs
 * refresh(), which rewrites the controls from both models. A change named engineID also starts a
 * model load, but not before the form has been shown once. The constructor creates the widgets
 * before it connects the signals and calls refresh(), because refresh() dereferences them without
 * a null check.
 */
#include "Velmarix/AgentPanes/views/AgentConfigurationView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

namespace {

// These codes feed only the printed shortcut labels and the reload tooltip. Nothing in this file
// compares a key press with them, so changing one alters the text, not the key that works.
constexpr std::uint16_t kKeyD = 2, kKey1 = 18, kKey2 = 19, kKey3 = 20, kKeyR = 15;

// harnesses() drops every id not listed here when the form is for a persona. The match is exact,
// so a new harness stays out of persona forms until its id is added.
bool supportsResume(const std::string& id) {
    return id == "claude" || id == "codex" || id == "gemini" || id == "opencode";
}

// The parent may be null, because row() adopts the label when it lays it out.
QLabel* shortcutLabel(const std::string& text, QWidget* parent) {
    auto* label = plainLabel(qs(text), systemFont(10), Palette::tertiaryText(), parent);
    label->setAccessibleName(QString());
    label->setAccessibleDescription(QString());
    return label;
}

// Wraps, so a long translation or id adds height instead of width. The text starts empty and is
// filled in by the constructor or by refresh().
QLabel* captionLine(QWidget* parent, const QColor& color) {
    auto* label = plainLabel(QString(), systemFont(11), color, parent);
    label->setWordWrap(true);
    return label;
}

// Items may arrive without a parent: each is reparented to the new container and is then destroyed
// with it. The trailing stretch takes the spare width and keeps the items at the left.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> items, int spacing = 8) {
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    for (auto* item : items) {
        item->setParent(w);
        l->addWidget(item, 0, Qt::AlignVCenter);
    }
    l->addStretch(1);
    return w;
}

}  // namespace

// Every language other than German passes false to label().
std::string commandKeyLabel(std::uint16_t keyCode, const VelmarOnboarding::OnboardingModel& setup) {
    return HotkeyBinding(keyCode, HotkeyBinding::command).label(setup.language() == VelmarOnboarding::AppLanguage::german);
}

// The selection, setup and keyboard are held by reference and must outlive the form. The project
// is taken by value, so the form reads its own copy.
AgentConfigurationView::AgentConfigurationView(AgentConfigurationModel& selection, VelmarCore::VelmarProject project,
                                               VelmarOnboarding::OnboardingModel& setup,
                                               CreationKeyboardNavigation& keyboard, bool persona, QWidget* parent)
    : QWidget(parent), selection_(selection), project_(std::move(project)), setup_(setup), keyboard_(keyboard), persona_(persona) {
    setObjectName(QStringLiteral("agent-configuration"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // The checkbox reports its state as text; only the exact string "true" switches the project
    // default on.
    checkbox_ = new CreationCheckbox(keyboard_, CreationFocusTarget::projectDefault,
                                     [this](const std::string& value) { selection_.setUseProjectDefault(value == "true"); });
    checkbox_->setMinimumHeight(22);
    column->addWidget(row(this, {checkbox_, shortcutLabel(commandKeyLabel(kKeyD, setup_), nullptr)}));

    // Alternates with explicit_: refresh() shows one of the two containers and hides the other.
    defaultSummary_ = new QWidget(this);
    auto* summaryColumn = new QVBoxLayout(defaultSummary_);
    summaryColumn->setContentsMargins(0, 0, 0, 0);
    summaryColumn->setSpacing(4);
    summary_ = plainLabel(QString(), systemFont(12, QFont::Medium), Palette::primaryText(), defaultSummary_);
    bindingLine_ = captionLine(defaultSummary_, Palette::secondaryText());
    bindingLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    unavailable_ = captionLine(defaultSummary_, Palette::systemOrange());
    summaryColumn->addWidget(summary_);
    summaryColumn->addWidget(bindingLine_);
    summaryColumn->addWidget(unavailable_);
    column->addWidget(defaultSummary_);

    explicit_ = new QWidget(this);
    auto* explicitColumn = new QVBoxLayout(explicit_);
    explicitColumn->setContentsMargins(0, 0, 0, 0);
    explicitColumn->setSpacing(12);
    // Capturing by reference holds because the lambda is called only inside this constructor.
    auto choiceLabel = [&](const char* key) {
        return plainLabel(qs(setup_.text(key)), systemFont(12), Palette::primaryText(), nullptr);
    };
    harness_ = new CreationPopup(keyboard_, CreationFocusTarget::harness,
                                 [this](std::string value) { selection_.setHarnessID(std::move(value)); });
    harness_->setMinimumHeight(26);
    explicitColumn->addWidget(
        row(explicit_, {choiceLabel("projects.harness"), harness_, shortcutLabel(commandKeyLabel(kKey1, setup_), nullptr)}));

    // A second level inside explicit_: the engine and model rows appear only while the chosen
    // harness is opencode.
    local_ = new QWidget(explicit_);
    auto* localColumn = new QVBoxLayout(local_);
    localColumn->setContentsMargins(0, 0, 0, 0);
    localColumn->setSpacing(12);
    engine_ = new CreationPopup(keyboard_, CreationFocusTarget::engine,
                                [this](std::string value) { selection_.setEngineID(std::move(value)); });
    engine_->setMinimumHeight(26);
    localColumn->addWidget(
        row(local_, {choiceLabel("launch.engine"), engine_, shortcutLabel(commandKeyLabel(kKey2, setup_), nullptr)}));
    model_ = new CreationPopup(keyboard_, CreationFocusTarget::model,
                               [this](std::string value) { selection_.setModelID(std::move(value)); });
    model_->setMinimumHeight(26);
    spinner_ = new QProgressBar;
    // An equal minimum and maximum of 0 makes QProgressBar show a busy indicator instead of a
    // percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 8);
    auto* reload = new QToolButton;
    reload->setText(symbol("arrow.clockwise"));
    reload->setAutoRaise(true);
    reload->setToolTip(plainTip(qs(setup_.text("launch.refresh_models") + " (" + commandKeyLabel(kKeyR, setup_) + ")")));
    reload->setAccessibleName(qs(setup_.text("launch.refresh_models")));
    reload->setObjectName(QStringLiteral("reload-models"));
    // The keyboard object belongs to the caller and may still hold the reload callback after this
    // form is gone. The weak pointer expires with alive_, which lets the callback notice that
    // without touching the form.
    std::weak_ptr<int> alive = alive_;
    // A click passes no token from automatic_, so stopping the automatic load does not reach this
    // one through that token.
    QObject::connect(reload, &QToolButton::clicked, this, [this] { selection_.reload(setup_); });
    reloadButton_ = reload;
    localColumn->addWidget(row(local_, {choiceLabel("launch.model"), model_,
                                        shortcutLabel(commandKeyLabel(kKey3, setup_), nullptr), spinner_, reload}));
    failed_ = captionLine(local_, Palette::systemOrange());
    failed_->setText(qs(setup_.text("launch.inventory_failed")));
    fit_ = captionLine(local_, Palette::secondaryText());
    localColumn->addWidget(failed_);
    localColumn->addWidget(fit_);
    explicitColumn->addWidget(local_);
    column->addWidget(explicit_);

    auto* hint = captionLine(this, Palette::secondaryText());
    hint->setText(qs(setup_.text(persona_ ? "launch.persona_hint" : "launch.session_hint")));
    column->addWidget(hint);
    auto* keys = plainLabel(qs(setup_.text("launch.keyboard_hint")), systemFont(10), Palette::tertiaryText(), this);
    keys->setWordWrap(true);
    column->addWidget(keys);

    // The reload key: only for an explicit OpenCode choice, never while loading.
    keyboard_.reload = [this, alive] {
        // This check must stay first, since the next line already reads selection_ through the
        // captured form. The callback returns true only when it has asked for a reload.
        if (alive.expired()) return false;
        if (selection_.useProjectDefault() || selection_.harnessID() != "opencode" || selection_.loading()) return false;
        selection_.reload(setup_);
        return true;
    };

    // The reload is requested before the redraw, so refresh() reads the selection as that call
    // left it. Other field names only redraw.
    connections_.push_back(selection_.changed.connect([this](std::string_view name) {
        if (name == "engineID") startAutomaticReload();
        refresh();
    }));
    // The setup supplies the texts, tools, detections, model binding and hardware shown here, so a
    // change in it redraws the whole form.
    connections_.push_back(setup_.changed.connect([this] { refresh(); }));
    refresh();
}

// The selection belongs to the caller and can outlast the form, so the automatic load is asked to
// stop here.
AgentConfigurationView::~AgentConfigurationView() { automatic_.request_stop(); }

// Falls back to the id itself, so a harness without a matching tool still gets a visible name.
std::string AgentConfigurationView::toolName(const std::string& id) const {
    for (const auto& tool : setup_.tools())
        if (tool.id == id) return tool.name;
    return id;
}

// Filtering keeps the setup's order. If claude, foo and codex are available, a persona form offers
// claude and codex, and another form offers all three.
std::vector<std::string> AgentConfigurationView::harnesses() const {
    auto ids = setup_.availableProjectHarnessIDs();
    if (persona_) std::erase_if(ids, [](const std::string& id) { return !supportsResume(id); });
    return ids;
}

// Gives the popup an entry for its current value. With options a and b, the value x7 yields x7, a,
// b, the first one labelled x7; an empty value yields a first entry labelled with the choose text.
// If an option already has the value, the list comes back unchanged, so the prompt goes away once
// a listed option is picked.
CreationPopup::Options AgentConfigurationView::withPlaceholder(CreationPopup::Options options, const std::string& value,
                                                               const std::string& choose) {
    if (std::none_of(options.begin(), options.end(), [&](const auto& o) { return o.first == value; }))
        options.insert(options.begin(), {value, value.empty() ? choose : value});
    return options;
}

// A selected harness that is no longer offered stays in the list, labelled with its bare id.
CreationPopup::Options AgentConfigurationView::harnessOptions() const {
    CreationPopup::Options options;
    for (const auto& id : harnesses()) options.emplace_back(id, toolName(id));
    return withPlaceholder(std::move(options), selection_.harnessID(), setup_.text("launch.choose"));
}

// Follows the catalog's order, not that of the detections. An engine is listed only if a detection
// with the same id reports it as found.
CreationPopup::Options AgentConfigurationView::engineOptions() const {
    CreationPopup::Options options;
    const auto& detections = setup_.detections.get();
    for (const auto& engine : VelmarLocalAI::LocalAICatalog::engines())
        if (std::any_of(detections.begin(), detections.end(),
                        [&](const VelmarCore::ToolDetection& d) { return d.tool.id == engine.id && d.isFound(); }))
            options.emplace_back(engine.id, engine.name);
    return withPlaceholder(std::move(options), selection_.engineID(), setup_.text("launch.choose"));
}

// With nothing installed the list holds a single entry: the selected model's id, or the choose
// text when none is selected.
CreationPopup::Options AgentConfigurationView::modelOptions() const {
    CreationPopup::Options options;
    for (const auto& m : selection_.installed()) options.emplace_back(m.id, m.name);
    return withPlaceholder(std::move(options), selection_.modelID(), setup_.text("launch.choose"));
}

void AgentConfigurationView::refresh() {
    const bool useDefault = selection_.useProjectDefault();
    checkbox_->update(qs(setup_.text("launch.use_default")), useDefault);
    defaultSummary_->setVisible(useDefault);
    explicit_->setVisible(!useDefault);
    // The summary describes the project's own harness, which can differ from the one picked in the
    // explicit part.
    const auto& harness = project_.harnessID();
    summary_->setText(symbol("terminal") + QStringLiteral("  ") + qs(toolName(harness)));
    const auto binding = setup_.localModelBinding();
    bindingLine_->setVisible(harness == "opencode" && binding);
    // The binding is optional and must be tested before it is dereferenced. The text may be set
    // while the line is hidden.
    if (binding) bindingLine_->setText(markedText(binding->engineID + " · " + binding->modelID));
    const auto offered = harnesses();
    unavailable_->setText(qs(setup_.text("launch.default_unavailable")));
    // The search uses the filtered list, so in a persona form a default harness that is available
    // but fails supportsResume() also shows this notice.
    unavailable_->setVisible(std::find(offered.begin(), offered.end(), harness) == offered.end());

    harness_->update(qs(setup_.text("projects.harness")), selection_.harnessID(), harnessOptions());
    local_->setVisible(selection_.harnessID() == "opencode");
    engine_->update(qs(setup_.text("launch.engine")), selection_.engineID(), engineOptions());
    model_->update(qs(setup_.text("launch.model")), selection_.modelID(), modelOptions());
    model_->setEnabled(!selection_.loading());
    spinner_->setVisible(selection_.loading());
    failed_->setVisible(selection_.failed());
    const auto& installed = selection_.installed();
    // The fit line needs an installed entry to judge. An empty model id, or one missing from the
    // list, normally finds none, and the line is hidden.
    const auto chosen = std::find_if(installed.begin(), installed.end(),
                                     [&](const auto& m) { return m.id == selection_.modelID(); });
    fit_->setVisible(chosen != installed.end());
    if (chosen != installed.end()) fit_->setText(qs(setup_.text(fitKey(*chosen, setup_.hardware.get()))));
}

// Does nothing before the first show. An engine set earlier is picked up by showEvent(), which
// calls this once the form appears.
void AgentConfigurationView::startAutomaticReload() {
    if (!shown_) return;
    // The old source has to be stopped before it is replaced, because afterwards nothing here can
    // reach the earlier load's token. A stopped source cannot be rearmed, hence the new one for
    // each load.
    automatic_.request_stop();
    automatic_ = std::stop_source();
    reloadedEngine_ = selection_.engineID();
    // With no engine chosen, the call only stops the previous load.
    if (!reloadedEngine_.empty()) selection_.reload(setup_, automatic_.get_token());
}

void AgentConfigurationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Un-minimising shows the form again: the running task stays.
    if (shown_) return;
    // Must be set before the call below, which returns at once while it is false.
    shown_ = true;
    startAutomaticReload();
}

// Fills only the rounded card, so the parent's background shows at the corners.
void AgentConfigurationView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::card());
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

}  // namespace Velmarix
