/*
 * Shows the health of the saved local model next to the machine's hardware, and builds its whole
 * content anew whenever something it reads changes. Signals from the health model and the setup
 * model lead to rebuild, which composes both cards from current values. startCardTask runs a check
 * that ends with the view's visibility, while checkNow runs one on demand that does not. Neither
 * handles a result itself: it arrives through the health model's properties, which trigger the
 * next rebuild.
 */
#include "Velmarix/LocalAI/views/LocalAIHealthView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/LocalAI/views/ModelFormatting.h"

namespace Velmarix {

using VelmarRuntime::LocalAIHealthReport;

namespace {

// Digits only, no grouping, in every language.
QString plainNumber(std::int64_t value) { return QString::number(value); }

// The label has no parent yet; it gets one when the layout it is added to belongs to a widget.
QLabel* wrapped(const QString& text, const QFont& font, const QColor& color, const QString& name = {}) {
    auto* label = plainLabel(text, font, color);
    label->setWordWrap(true);
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

// The panel's layout must stay a QVBoxLayout, because modelCard and hardwareCard static_cast it to
// that type.
QWidget* card(const QString& name) {
    auto* panel = new RoundedPanel(14, Palette::card());
    panel->setObjectName(name);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    return panel;
}

}  // namespace

LocalAIHealthView::LocalAIHealthView(VelmarOnboarding::OnboardingModel& setup, std::shared_ptr<LocalAIHealthModel> health,
                                     bool showsHeader, QWidget* parent)
    : QWidget(parent), setup_(setup), health_(std::move(health)), showsHeader_(showsHeader) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The signal's value is ignored, as rebuild reads the current state itself. The generic
    // parameter lets one lambda serve signals of different types.
    auto redraw = [this](const auto&) { rebuild(); };
    connections_.push_back(health_->report.changed.connect(redraw));
    connections_.push_back(health_->checking.changed.connect(redraw));
    connections_.push_back(health_->binding.changed.connect(redraw));
    // The binding follows the saved choice and the engines found.
    auto bindingMayChange = [this](const auto&) {
        rebuild();
        if (isVisible() && setup_.localModelBinding() != shownBinding_) startCardTask();
    };
    connections_.push_back(setup_.verifiedLocalBinding.changed.connect(bindingMayChange));
    connections_.push_back(setup_.detections.changed.connect(bindingMayChange));
    connections_.push_back(setup_.hardware.changed.connect(redraw));
    connections_.push_back(setup_.languageChanged().connect(redraw));
    // Super+R as on the Mac, and Ctrl+R, which desktops leave to applications.
    for (const auto& keys : {QKeySequence(Qt::META | Qt::Key_R), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        auto* shortcut = new QShortcut(keys, this);
        // The keys act only while the focus is in this view or one of its children.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { checkNow(); });
    }
    rebuild();
}

LocalAIHealthView::~LocalAIHealthView() {
    // The connections go first, so that no later signal calls into a view being torn down. The
    // health model is shared and may live on, so the card's check has to be cancelled explicitly.
    connections_.clear();
    cancelCardTask();
}

// Each showing starts over: check clears the previous report, so the state lines vanish until the
// new result arrives.
void LocalAIHealthView::showEvent(QShowEvent*) { startCardTask(); }
void LocalAIHealthView::hideEvent(QHideEvent*) { cancelCardTask(); }

// shownBinding_ records what this check was asked about, so that a later signal can be told from a
// real change of binding. Without a binding it becomes empty and no check starts, but the previous
// one is still cancelled.
void LocalAIHealthView::startCardTask() {
    cancelCardTask();
    shownBinding_ = setup_.localModelBinding();
    rebuild();
    if (shownBinding_) cardTask_ = health_->check(*shownBinding_);
}

void LocalAIHealthView::cancelCardTask() {
    // Only a request: the run may go on for a while, and the health model drops its result when it
    // comes back.
    if (cardTask_) cardTask_->request_stop();
    cardTask_.reset();
}

void LocalAIHealthView::checkNow() {
    const auto binding = setup_.localModelBinding();
    // While checking is set this returns, whichever call started the check. The test is needed
    // besides the disabled button, because the shortcuts come here directly.
    if (!binding || health_->checking.get()) return;
    // Not tied to the view: it runs on when the view goes.
    (void)health_->check(*binding);
}

QWidget* LocalAIHealthView::row(const std::string& titleKey, const QString& value) {
    auto* line = new QWidget;
    // rows() finds a line by this prefix and its texts by the names "title" and "value" below; a
    // name changed only here would make the line disappear from its answer.
    line->setObjectName(QStringLiteral("row-") + qs(titleKey));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    const QFont font = textStyleFont(TextStyle::callout);
    auto* title = plainLabel(qs(setup_.text(titleKey)), font, Palette::secondaryText());
    title->setObjectName(QStringLiteral("title"));
    auto* shown = plainLabel(value, font, Palette::primaryText());
    shown->setObjectName(QStringLiteral("value"));
    layout->addWidget(title);
    layout->addStretch(1);
    layout->addWidget(shown);
    return line;
}

QWidget* LocalAIHealthView::capability(const std::string& titleKey, const std::optional<bool>& value) {
    // Three outcomes: no value reads as unknown, true as supported, false as unsupported. An
    // engine that reports nothing is therefore not shown as lacking the ability.
    const char* key = !value ? "health.unknown" : *value ? "health.supported" : "health.unsupported";
    return row(titleKey, qs(setup_.text(key)));
}

void LocalAIHealthView::rebuild() {
    discard(content_);
    // The button belongs to the old content, so the pointer must not outlast it. modelCard sets it
    // again; without a binding it stays null, and checkButton() returns null.
    check_ = nullptr;
    content_ = new QWidget;
    auto* parts = new QVBoxLayout(content_);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(18);
    if (showsHeader_) {
        QFont title = textStyleFont(TextStyle::largeTitle);
        title.setBold(true);
        parts->addWidget(plainLabel(qs(setup_.text("health.title")), title, Palette::primaryText()));
        parts->addWidget(wrapped(qs(setup_.text("health.description")), systemFont(13), Palette::secondaryText()));
    }
    if (const auto binding = setup_.localModelBinding()) {
        parts->addWidget(modelCard(*binding));
    } else {
        parts->addWidget(wrapped(qs(setup_.text("projects.local_ai_incomplete")), systemFont(13), Palette::systemOrange(),
                                 QStringLiteral("incomplete")));
    }
    parts->addWidget(hardwareCard());
    parts->addStretch(1);
    layout()->addWidget(content_);
}

QWidget* LocalAIHealthView::modelCard(const VelmarCore::LocalModelBinding& binding) {
    auto* panel = card(QStringLiteral("modelCard"));
    auto* column = static_cast<QVBoxLayout*>(panel->layout());
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(symbolGlyph(QStringLiteral("cpu")), textStyleFont(TextStyle::headline), Palette::accent()));
    auto* engine = plainLabel(outsideText(binding.engineID), textStyleFont(TextStyle::headline), Palette::primaryText());
    engine->setObjectName(QStringLiteral("engineID"));
    header->addWidget(engine);
    header->addStretch(1);
    // The flag belongs to the shared health model, so the spinner also shows for a check started
    // elsewhere on the same model.
    if (health_->checking.get()) {
        auto* spinner = new QProgressBar;
        spinner->setObjectName(QStringLiteral("checking"));
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(28, 6);
        header->addWidget(spinner);
    }
    auto* button = new QPushButton(qs(setup_.text("health.check")));
    button->setObjectName(QStringLiteral("check"));
    button->setEnabled(!health_->checking.get());
    connect(button, &QPushButton::clicked, this, [this] { checkNow(); });
    check_ = button;
    header->addWidget(button);
    column->addLayout(header);
    auto* modelID = plainLabel(outsideText(binding.modelID), monospacedFont(13), Palette::primaryText());
    modelID->setObjectName(QStringLiteral("modelID"));
    modelID->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(modelID);

    const auto& report = health_->report.get();
    // A report counts only for the binding it was made for. If the saved choice moves from model A
    // to model B while A's report is still held, the card stops after B's model ID instead of
    // showing A's state under B's name.
    if (!report || health_->binding.get() != binding) return panel;
    const bool ready = report->state == LocalAIHealthReport::State::ready;
    // The raw state becomes part of the text keys, "health.state." and, when not ready,
    // "health.help.". A new state needs a text under each key that it can reach.
    const std::string raw(LocalAIHealthReport::rawValue(report->state));
    const QColor color = ready ? Palette::systemGreen() : Palette::systemOrange();
    auto* state = plainLabel(symbolGlyph(ready ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle.fill")) +
                                 QStringLiteral(" ") + qs(setup_.text("health.state." + raw)),
                             textStyleFont(TextStyle::body), color);
    state->setObjectName(QStringLiteral("state"));
    column->addWidget(state);
    const QFont caption = textStyleFont(TextStyle::caption);
    if (report->endpoint) {
        auto* endpoint = plainLabel(outsideText(*report->endpoint), caption, Palette::secondaryText());
        endpoint->setObjectName(QStringLiteral("endpoint"));
        endpoint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(endpoint);
    }
    if (report->latencyMilliseconds)
        column->addWidget(wrapped(qs(setup_.text("health.latency", plainNumber(*report->latencyMilliseconds).toStdString())),
                                  caption, Palette::secondaryText(), QStringLiteral("latency")));
    // Capabilities are listed for a ready model only. In another state the card ends with that
    // state's help, below the endpoint and latency if the report has them.
    if (!ready) {
        column->addWidget(wrapped(qs(setup_.text("health.help." + raw)), textStyleFont(TextStyle::callout),
                                  Palette::secondaryText(), QStringLiteral("help")));
        return panel;
    }
    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    const auto& c = report->capabilities;
    const QString unknown = qs(setup_.text("health.unknown"));
    column->addWidget(capability("health.tools", c.tools));
    column->addWidget(capability("health.vision", c.vision));
    column->addWidget(row("health.max_context", c.maximumContext ? plainNumber(*c.maximumContext) : unknown));
    column->addWidget(row("health.loaded_context", c.loadedContext ? plainNumber(*c.loadedContext) : unknown));
    column->addWidget(wrapped(qs(setup_.text("health.capability_hint")), caption, Palette::secondaryText()));
    // Compares with a known false, so that an unknown value gives no warning. Writing !c.tools
    // would reverse this: it is true for a missing value and false for a known false.
    if (c.tools == std::optional<bool>(false))
        column->addWidget(wrapped(qs(setup_.text("health.no_tools")), textStyleFont(TextStyle::callout), Palette::systemOrange(),
                                  QStringLiteral("noTools")));
    return panel;
}

QWidget* LocalAIHealthView::hardwareCard() {
    const auto& h = setup_.hardware.get();
    const QString unknown = qs(setup_.text("health.unknown"));
    auto* panel = card(QStringLiteral("hardwareCard"));
    auto* column = static_cast<QVBoxLayout*>(panel->layout());
    column->addWidget(plainLabel(qs(setup_.text("health.hardware")), textStyleFont(TextStyle::headline), Palette::primaryText()));
    column->addWidget(row("health.chip", h.chipName ? outsideText(*h.chipName) : unknown));
    column->addWidget(row("health.memory", plainNumber(h.memoryGiB) + QStringLiteral(" GiB")));
    // Linux names the card where a Mac counts its GPU cores.
    QString gpu = unknown;
    // The count goes before the name: with 10 cores and a name the row reads "10", with a name
    // alone it shows the name, and with neither it keeps the unknown text.
    if (h.gpuCores) gpu = plainNumber(*h.gpuCores);
    else if (h.gpuName) gpu = outsideText(*h.gpuName);
    column->addWidget(row("health.gpu", gpu));
    // A budget of 12 reads "12 GiB"; a missing one shows the unknown text without a unit.
    column->addWidget(row("health.budget", h.gpuBudgetGiB ? plainNumber(*h.gpuBudgetGiB) + QStringLiteral(" GiB") : unknown));
    // The verdict carries a text key, not a finished sentence, so it is looked up here and follows
    // the language at each rebuild.
    column->addWidget(wrapped(qs(setup_.text(setup_.localSuitability().reasonKey)), systemFont(13), Palette::secondaryText(),
                              QStringLiteral("reason")));
    column->addWidget(wrapped(qs(setup_.text("health.concurrency_hint")), textStyleFont(TextStyle::caption),
                              Palette::secondaryText()));
    return panel;
}

// Reads the texts back from the widgets, so a test sees what the page displays and not the data
// behind it.
std::vector<std::pair<QString, QString>> LocalAIHealthView::rows() const {
    std::vector<std::pair<QString, QString>> out;
    if (content_ == nullptr) return out;
    for (auto* line : content_->findChildren<QWidget*>()) {
        // findChildren searches all levels and also returns cards and labels; the prefix picks out
        // the lines made by row().
        if (!line->objectName().startsWith(QStringLiteral("row-"))) continue;
        auto* title = line->findChild<QLabel*>(QStringLiteral("title"));
        auto* value = line->findChild<QLabel*>(QStringLiteral("value"));
        if (title && value) out.emplace_back(title->text(), value->text());
    }
    return out;
}

}  // namespace Velmarix
