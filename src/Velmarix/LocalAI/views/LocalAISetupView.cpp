/*
 * Shows the engine step or the model step of the local AI setup and keeps it in line with the
 * onboarding model. The constructor subscribes to the model; a change leads to rebuild, which
 * discards content_ and builds a new one from the model's current values. The model step is the
 * exception: once on screen, its ModelSelectionView stays and just the OpenCode note is switched.
 * A click on an engine writes to the model and comes back as a signal that redraws the rows.
 * builtStep_ records what content_ shows, and fitExpanded_ carries the open disclosure across
 * rebuilds of one step.
 */
#include "Velmarix/LocalAI/views/LocalAISetupView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "VelmarCore/TextRules.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/LocalAI/views/DiscoveryStatusRow.h"
#include "Velmarix/LocalAI/views/ModelFormatting.h"

namespace Velmarix {

using VelmarLocalAI::LocalAICatalog;
using VelmarLocalAI::LocalAISuitability;
using VelmarLocalAI::LocalEngine;
using VelmarOnboarding::LocalSetupStep;
using VelmarOnboarding::OnboardingModel;

namespace {

QLabel* wrapped(const QString& text, const QFont& font, const QColor& color, const QString& name = {}) {
    auto* label = plainLabel(text, font, color);
    label->setWordWrap(true);
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

QString decimal(const std::optional<std::int64_t>& value, const QString& placeholder) {
    return value ? QString::number(*value) : placeholder;
}

// A rounded card-coloured panel with a 1-point border.
class EngineRowFrame : public QFrame {
public:
    explicit EngineRowFrame(bool selected) : selected_(selected) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintChoiceCard(painter, QRectF(rect()), selected_);
    }

private:
    bool selected_;
};

// A detection entry alone is not enough: an entry with the same id that is not isFound leaves the
// answer false, as does an empty list. Used for the engines' ids and for the OpenCode note alike.
bool found(const OnboardingModel& model, const std::string& id) {
    for (const auto& d : model.detections.get())
        if (d.tool.id == id && d.isFound()) return true;
    return false;
}

}  // namespace

// Without a displayedStep the view follows the model's localSetupStep; with one it stays on that
// step. The view keeps a reference to model, which must therefore outlive it.
LocalAISetupView::LocalAISetupView(OnboardingModel& model, std::optional<LocalSetupStep> displayedStep,
                                   bool showsHeader, ModelSelectionView::Services services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      displayedStep_(displayedStep),
      showsHeader_(showsHeader),
      services_(std::move(services)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // False means the change matters on both steps: the sub-step decides which content is built,
    // and the detections below decide whether the OpenCode note shows. The properties observed
    // with the default affect the engine step's content alone.
    observe(model_.localSetupStep, false);
    observe(model_.hardware);
    observe(model_.isDetectingHardware);
    observe(model_.detections, false);
    observe(model_.didScan);
    observe(model_.isScanning);
    connections_.push_back(model_.selectedEngineIDChanged().connect([this](const std::string&) {
        if (effectiveStep() == LocalSetupStep::engine) rebuild();
    }));
    connections_.push_back(model_.languageChanged().connect([this](const auto&) {
        // With builtStep_ empty, rebuild sees a changed step and builds the model step anew too;
        // without this its early return would keep the texts in the old language. The disclosure
        // closes as a side effect, since a changed step resets fitExpanded_.
        builtStep_.reset();
        rebuild();
    }));
    rebuild();
}

// Connects rebuild to a property's change signal. The step is asked for when the signal fires, not
// when it is connected, so one subscription stays right while the wizard moves between its steps.
template <typename T>
void LocalAISetupView::observe(VelmarPlatform::Property<T>& property, bool engineStepOnly) {
    connections_.push_back(property.changed.connect([this, engineStepOnly](const T&) {
        // The model step's own view updates in place; only the step, the
        // header and the OpenCode note are this view's there.
        if (engineStepOnly && effectiveStep() != LocalSetupStep::engine) return;
        rebuild();
    }));
}

LocalSetupStep LocalAISetupView::effectiveStep() const {
    return displayedStep_.value_or(model_.localSetupStep.get());
}

// The first call builds in any case, because builtStep_ is still empty and so differs from the
// step. Later calls build anew on the engine step and after a change of step.
void LocalAISetupView::rebuild() {
    const LocalSetupStep step = effectiveStep();
    const bool stepChanged = builtStep_ != step;
    if (!stepChanged && step == LocalSetupStep::model && content_ != nullptr) {
        // Keep the model selection (and its search field) as it is.
        if (auto* note = content_->findChild<QLabel*>(QStringLiteral("needsOpenCode")))
            note->setVisible(!found(model_, "opencode"));
        return;
    }
    // The suitability details stay open while the engine step is redrawn, say when a scan ends,
    // but start closed after a change of step.
    if (stepChanged) fitExpanded_ = false;
    builtStep_ = step;
    discard(content_);
    // The selection view was a child of the discarded content, so the pointer must not survive it;
    // modelSelection() gives null on the engine step.
    selection_ = nullptr;
    content_ = new QWidget;
    auto* parts = new QVBoxLayout(content_);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(16);
    if (showsHeader_) {
        auto* header = new QVBoxLayout;
        header->setSpacing(6);
        QFont optionalFont = systemFont(10, QFont::Bold);
        optionalFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        header->addWidget(plainLabel(qs(model_.text("local.optional")).toUpper(), optionalFont, Palette::accent()));
        std::string titleKey;
        if (!displayedStep_) titleKey = step == LocalSetupStep::engine ? "local.substep.engine" : "local.substep.model";
        else titleKey = step == LocalSetupStep::engine ? "settings.engines" : "settings.models";
        auto* title = plainLabel(qs(model_.text(titleKey)), systemFont(28, QFont::Bold), Palette::primaryText());
        title->setObjectName(QStringLiteral("localTitle"));
        header->addWidget(title);
        header->addWidget(wrapped(qs(model_.text(step == LocalSetupStep::engine ? "local.engine.compact_intro" : "local.model_intro")),
                                  systemFont(13), Palette::secondaryText(), QStringLiteral("localIntro")));
        parts->addLayout(header);
    }
    if (step == LocalSetupStep::engine) {
        buildEngineStep(parts);
    } else {
        selection_ = new ModelSelectionView(model_, false, services_);
        parts->addWidget(selection_);
    }
    auto* note = wrapped(symbolGlyph(QStringLiteral("info.circle")) + QStringLiteral(" ") + qs(model_.text("local.needs_opencode")),
                         systemFont(12), Palette::systemOrange(), QStringLiteral("needsOpenCode"));
    // The note is built even when OpenCode is found and is then merely hidden, so that the early
    // return above can find it by name and show it later.
    note->setVisible(!found(model_, "opencode"));
    parts->addWidget(note);
    layout()->addWidget(content_);
}

void LocalAISetupView::buildEngineStep(QVBoxLayout* parts) {
    parts->addWidget(hardwareSummary());
    auto* list = new QVBoxLayout;
    list->setSpacing(10);
    list->addWidget(new DiscoveryStatusRow(model_, [&model = model_] { return qs(model.text("local.engine.list_title")); }));
    // Said once a scan has finished and none is running; before the first scan and during a repeat
    // the answer is still open.
    if (model_.didScan.get() && !model_.isScanning.get() && !model_.hasAvailableEngine())
        list->addWidget(wrapped(qs(model_.text("local.engine.none_available")), systemFont(12), Palette::systemOrange(),
                                QStringLiteral("localNone")));
    for (const auto& engine : LocalAICatalog::engines()) list->addWidget(engineRow(engine));
    parts->addLayout(list);
    parts->addWidget(wrapped(qs(model_.text(displayedStep_ ? "settings.engine_hint" : "local.engine.selection_hint")),
                             systemFont(11), Palette::secondaryText(), QStringLiteral("engineHint")));
}

QWidget* LocalAISetupView::hardwareSummary() {
    const auto& h = model_.hardware.get();
    const QString unknown = qs(model_.text("local.hardware.unknown"));
    auto* card = new RoundedPanel(12, Palette::card());
    card->setObjectName(QStringLiteral("hardwareSummary"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(7);
    auto* top = new QHBoxLayout;
    auto* chip = plainLabel(h.chipName ? outsideText(*h.chipName) : unknown, systemFont(13, QFont::DemiBold), Palette::primaryText());
    chip->setObjectName(QStringLiteral("chip"));
    top->addWidget(chip);
    top->addStretch(1);
    auto* memory = plainLabel(QStringLiteral("%1 GiB RAM").arg(h.memoryGiB), systemFont(12, QFont::Medium), Palette::primaryText());
    memory->setObjectName(QStringLiteral("memory"));
    top->addWidget(memory);
    column->addLayout(top);
    // A figure the system does not give (Linux counts no GPU cores) is left
    // out, never shown as unknown.
    QString cores;
    // Loading wins over figures already there. After that the text is chosen by which counts
    // exist: with 8 CPU cores and no GPU count the line is local.hardware.cpu_cores with "8"; with
    // neither count cores stays empty and no line is added.
    if (model_.isDetectingHardware.get())
        cores = qs(model_.text("local.hardware.loading"));
    else if (h.cpuCores && h.gpuCores)
        cores = qs(model_.text("local.hardware.cores", decimal(h.cpuCores, unknown).toStdString(),
                               decimal(h.gpuCores, unknown).toStdString()));
    else if (h.cpuCores)
        cores = qs(model_.text("local.hardware.cpu_cores", decimal(h.cpuCores, unknown).toStdString()));
    else if (h.gpuCores)
        cores = qs(model_.text("local.hardware.gpu_cores", decimal(h.gpuCores, unknown).toStdString()));
    if (!cores.isEmpty()) column->addWidget(wrapped(cores, systemFont(11), Palette::secondaryText(), QStringLiteral("cores")));
    // Linux reports the card instead of GPU cores.
    if (!h.gpuCores && h.gpuName)
        column->addWidget(wrapped(qs(model_.text("local.hardware.gpu", VelmarCore::withVisibleMarks(*h.gpuName))),
                                  systemFont(11), Palette::secondaryText(), QStringLiteral("gpu")));
    if (h.gpuBudgetGiB)
        column->addWidget(wrapped(qs(model_.text("local.hardware.budget", std::to_string(*h.gpuBudgetGiB) + " GiB")),
                                  systemFont(11), Palette::secondaryText(), QStringLiteral("budget")));

    // The three values below start in the warning form, orange with a triangle, and a plausible
    // rating replaces them together. A level that is neither discouraged nor plausible reads as
    // limited.
    const LocalAISuitability s = model_.localSuitability();
    QString symbolName = QStringLiteral("exclamationmark.triangle");
    QColor color = Palette::systemOrange();
    std::string levelKey = s.level == LocalAISuitability::Level::discouraged ? "local.fit.discouraged" : "local.fit.limited";
    if (s.level == LocalAISuitability::Level::plausible) {
        symbolName = QStringLiteral("info.circle");
        color = Palette::accent();
        levelKey = "local.fit.plausible";
    }
    auto* disclosure = new QToolButton;
    disclosure->setObjectName(QStringLiteral("fitDisclosure"));
    disclosure->setCheckable(true);
    // Checked before the toggled signal is connected, so restoring the state does not run the
    // handler. The visibility of the details and the arrow are set by hand below to match.
    disclosure->setChecked(fitExpanded_);
    disclosure->setAutoRaise(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextOnly);
    disclosure->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; }"));
    disclosure->setFont(systemFont(12, QFont::Medium));
    QPalette palette = disclosure->palette();
    palette.setColor(QPalette::ButtonText, color);
    disclosure->setPalette(palette);
    const QString label = symbolGlyph(symbolName) + QStringLiteral(" ") + qs(model_.text(levelKey));
    auto* details = new QWidget;
    details->setObjectName(QStringLiteral("fitDetails"));
    auto* detailColumn = new QVBoxLayout(details);
    detailColumn->setContentsMargins(0, 5, 0, 0);
    detailColumn->setSpacing(6);
    detailColumn->addWidget(wrapped(qs(model_.text(s.reasonKey)), systemFont(12), Palette::primaryText()));
    detailColumn->addWidget(wrapped(qs(model_.text("local.fit.no_benchmark")), systemFont(12), Palette::secondaryText()));
    details->setVisible(fitExpanded_);
    auto setLabel = [disclosure, label](bool open) {
        disclosure->setText((open ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) + label);
    };
    setLabel(fitExpanded_);
    // With disclosure as the context the connection ends with the button, which sits in the same
    // card as details. fitExpanded_ is written here because the next rebuild reads it to restore
    // the state.
    connect(disclosure, &QToolButton::toggled, disclosure, [this, details, setLabel](bool open) {
        fitExpanded_ = open;
        details->setVisible(open);
        setLabel(open);
    });
    disclosure->setAccessibleName(qs(model_.text(levelKey)));
    column->addWidget(disclosure);
    column->addWidget(details);
    // A warning keeps its reason in view even with the details closed; a plausible rating has it
    // in the details alone.
    if (s.level != LocalAISuitability::Level::plausible)
        column->addWidget(wrapped(qs(model_.text(s.reasonKey)), systemFont(12), Palette::systemOrange(), QStringLiteral("fitReason")));
    return card;
}

// Builds one engine's row from the model's state at this moment. meets and selectable are separate
// questions: supports() decides on the requirements line, canSelectEngine() on whether the mark
// can be pressed.
QWidget* LocalAISetupView::engineRow(const LocalEngine& e) {
    const auto& h = model_.hardware.get();
    const bool meets = e.supports(h);
    const bool selectable = model_.canSelectEngine(e);
    // An engine that cannot be selected is not drawn as chosen, even if its id is still the
    // selected one in the model.
    const bool selected = selectable && model_.selectedEngineID() == e.id;
    const bool isFound = found(model_, e.id);
    auto* row = new EngineRowFrame(selected);
    row->setObjectName(QStringLiteral("engine-") + qs(e.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(12);

    auto* mark = new QToolButton;
    mark->setObjectName(QStringLiteral("select"));
    mark->setAutoRaise(true);
    mark->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; }"));
    mark->setText(symbolGlyph(selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle")));
    mark->setFont(systemFont(18));
    QPalette markPalette = mark->palette();
    markPalette.setColor(QPalette::ButtonText, selectable ? Palette::accent() : Palette::secondaryText());
    // This must follow the call above: setting a role without a group sets it for the disabled
    // state too and would overwrite this colour.
    markPalette.setColor(QPalette::Disabled, QPalette::ButtonText, Palette::secondaryText());
    mark->setPalette(markPalette);
    mark->setEnabled(selectable);
    mark->setAccessibleName(qs(model_.text("local.select", e.name)));
    mark->setAccessibleDescription(qs(model_.text(selected ? "local.selected" : "local.unselected")));
    // The id is copied, since the button outlives this call and the reference e need not. The
    // click changes the model and no widget; the new mark appears through rebuild.
    connect(mark, &QToolButton::clicked, this, [this, id = e.id] { model_.setSelectedEngineID(id); });
    line->addWidget(mark);

    auto* info = new QVBoxLayout;
    info->setSpacing(4);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    nameRow->addWidget(plainLabel(qs(e.name), systemFont(13, QFont::DemiBold), Palette::primaryText()));
    const auto recommended = LocalAICatalog::recommendedEngine(h);
    if (recommended && recommended->id == e.id) {
        auto* badge = plainLabel(qs(model_.text("local.recommended")), systemFont(10), Palette::accent());
        badge->setObjectName(QStringLiteral("recommended"));
        nameRow->addWidget(badge);
    }
    nameRow->addStretch(1);
    info->addLayout(nameRow);
    // The key is put together from the id, lmstudio giving local.engine.short.lmstudio, so an
    // engine added to the catalogue needs a text under that key.
    info->addWidget(wrapped(qs(model_.text("local.engine.short." + e.id)), systemFont(11), Palette::secondaryText()));
    if (!meets)
        info->addWidget(wrapped(qs(model_.text("local.requirements", e.minimumOS, std::string("Apple Silicon"))),
                                systemFont(11), Palette::systemOrange(), QStringLiteral("requirements")));
    line->addLayout(info, 1);
    line->addSpacing(4);

    auto* status = new QVBoxLayout;
    status->setSpacing(5);
    // A running scan replaces the last result in the text, while the colour still follows it: an
    // engine found before keeps the accent colour under the scanning text.
    const std::string statusKey = model_.isScanning.get() ? "Suche …" : isFound ? "local.cli_found" : "local.cli_missing";
    auto* tool = plainLabel(qs(model_.text(statusKey)), systemFont(10), isFound ? Palette::accent() : Palette::secondaryText());
    tool->setObjectName(QStringLiteral("toolStatus"));
    tool->setAlignment(Qt::AlignRight);
    status->addWidget(tool, 0, Qt::AlignRight);
    auto* link = new QToolButton;
    link->setObjectName(QStringLiteral("website"));
    link->setAutoRaise(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; }"));
    link->setText(qs(model_.text("local.engine.setup_link")));
    link->setFont(systemFont(11));
    QPalette linkPalette = link->palette();
    linkPalette.setColor(QPalette::ButtonText, Palette::accent());
    link->setPalette(linkPalette);
    connect(link, &QToolButton::clicked, this, [this, url = e.website] { services_.open(url); });
    status->addWidget(link, 0, Qt::AlignRight);
    line->addLayout(status);
    return row;
}

}  // namespace Velmarix
