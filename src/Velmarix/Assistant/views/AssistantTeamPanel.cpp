#include "Velmarix/Assistant/views/AssistantTeamPanel.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Assistant/AssistantViewRules.h"
#include "Velmarix/Assistant/views/AssistantViewParts.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace rules = AssistantViewRules;

namespace {

constexpr const char* filters[] = {"all", "active", "question", "finished"};

QColor lineColor() {
    QColor c = Palette::accent();
    c.setAlphaF(0.35f);
    return c;
}

QWidget* filled(int width, int height) {
    auto* line = new QWidget;
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, lineColor());
    line->setPalette(p);
    if (width > 0) line->setFixedWidth(width);
    line->setFixedHeight(height);
    return line;
}


// Columns of at least 68 points with 10 between them, as many as fit, the
// cells stretched to share the width; rows 10 apart.
class AdaptiveGrid : public QWidget {
public:
    void add(QWidget* cell) {
        cell->setParent(this);
        cells_.push_back(cell);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    QSize sizeHint() const override { return QSize(68, arrange(std::max(width(), 68), false)); }
    QSize minimumSizeHint() const override { return QSize(68, 0); }

protected:
    void resizeEvent(QResizeEvent*) override { arrange(width(), true); }

private:
    int arrange(int width, bool place) const {
        if (cells_.empty()) return 0;
        const int columns = std::max(1, (width + 10) / (68 + 10));
        const int cell = std::max(68, (width - (columns - 1) * 10) / columns);
        int y = 0;
        for (std::size_t i = 0; i < cells_.size(); i += std::size_t(columns)) {
            int rowHeight = 0;
            for (std::size_t j = i; j < std::min(cells_.size(), i + std::size_t(columns)); ++j)
                rowHeight = std::max(rowHeight, cells_[j]->sizeHint().height());
            if (place)
                for (std::size_t j = i; j < std::min(cells_.size(), i + std::size_t(columns)); ++j)
                    cells_[j]->setGeometry(int(j - i) * (cell + 10), y, cell, rowHeight);
            y += rowHeight + 10;
        }
        return y - 10;
    }
    std::vector<QWidget*> cells_;
};

}  // namespace

AssistantTeamPanel::AssistantTeamPanel(const VelmarOnboarding::OnboardingModel& setup,
                                       std::function<void(const AssistantWorker&)> openWorker, QWidget* parent)
    : QWidget(parent), setup_(setup), openWorker_(std::move(openWorker)) {
    setObjectName(QStringLiteral("assistant-team"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 22, 22, 22);
    outer->setSpacing(19);

    auto* heading = new QHBoxLayout;
    heading_ = plainLabel(qs(setup_.text("Persona & Agents")), systemFont(16, QFont::Bold), Palette::primaryText());
    count_ = plainLabel(QString(), systemFont(12), Palette::secondaryText());
    count_->setObjectName(QStringLiteral("team-count"));
    heading->addWidget(heading_);
    heading->addStretch(1);
    heading->addWidget(count_);
    outer->addLayout(heading);

    controls_ = new QWidget;
    auto* controls = new QVBoxLayout(controls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("team-search"));
    search_->setClearButtonEnabled(true);
    QObject::connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { setQuery(text); });
    controls->addWidget(search_);
    auto* filterRow = new QHBoxLayout;
    filterTitle_ = plainLabel(QString(), systemFont(12), Palette::secondaryText());
    filterMenu_ = new QComboBox;
    filterMenu_->setObjectName(QStringLiteral("team-filter"));
    for (const char* value : filters) filterMenu_->addItem(QString(), QString::fromLatin1(value));
    QObject::connect(filterMenu_, &QComboBox::activated, this, [this](int index) {
        setFilter(filterMenu_->itemData(index).toString().toStdString());
    });
    filterRow->addWidget(filterTitle_);
    filterRow->addWidget(filterMenu_, 1);
    controls->addLayout(filterRow);
    outer->addWidget(controls_);

    body_ = new QWidget;
    stack_ = new QVBoxLayout(body_);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(19);
    outer->addWidget(body_);
    outer->addStretch(1);
    rebuild();
}

void AssistantTeamPanel::update(Inputs inputs) {
    if (inputs == inputs_) return;
    inputs_ = std::move(inputs);
    rebuild();
}

void AssistantTeamPanel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    if (search_->text() != query) search_->setText(query);
    rebuild();
}

void AssistantTeamPanel::setFilter(const std::string& filter) {
    if (filter == filter_) return;
    filter_ = filter;
    rebuild();
}

void AssistantTeamPanel::setExpandedGraph(bool expanded) {
    if (expanded == expandedGraph_) return;
    expandedGraph_ = expanded;
    rebuild();
}

std::vector<AssistantWorker> AssistantTeamPanel::visibleWorkers() const {
    const QLocale locale = QLocale::system();
    const QString query = locale.toLower(query_.trimmed());
    std::vector<AssistantWorker> out;
    for (const auto& worker : inputs_.workers) {
        if (!rules::passesFilter(worker, filter_)) continue;
        if (!query.isEmpty()) {
            std::string text = worker.project.agentName(worker.session) + " ";
            if (worker.task) text += worker.task->title;
            if (!locale.toLower(qs(text)).contains(query)) continue;
        }
        out.push_back(worker);
    }
    return out;
}

void AssistantTeamPanel::rebuild() {
    const bool german = inputs_.german;
    const auto visible = visibleWorkers();
    heading_->setText(qs(setup_.text("Persona & Agents")));
    count_->setText(qs(setup_.text("%lld / %lld", std::int64_t(visible.size()), std::int64_t(inputs_.workers.size()))));
    controls_->setVisible(inputs_.workers.size() >= 7);
    search_->setPlaceholderText(assistantText("team.search", german));
    filterTitle_->setText(assistantText("team.status", german));
    for (int i = 0; i < filterMenu_->count(); ++i)
        filterMenu_->setItemText(i, assistantText("team.filter." + filterMenu_->itemData(i).toString().toStdString(), german));
    filterMenu_->setCurrentIndex(std::max(0, filterMenu_->findData(qs(filter_))));

    while (auto* item = stack_->takeAt(0)) {
        if (auto* w = item->widget()) discard(w);
        delete item;
    }
    cards_.clear();
    nodes_.clear();
    graphToggle_ = nullptr;

    graph_ = makeGraph(visible);
    stack_->addWidget(graph_);
    if (inputs_.workers.empty()) {
        auto* none = plainLabel(assistantText("team.none", german), systemFont(11), Palette::secondaryText());
        none->setObjectName(QStringLiteral("team-none"));
        none->setWordWrap(true);
        stack_->addWidget(none);
    } else if (visible.empty()) {
        auto* none = plainLabel(assistantText("team.noMatch", german), systemFont(11), Palette::secondaryText());
        none->setObjectName(QStringLiteral("team-no-match"));
        stack_->addWidget(none);
    }
    for (const auto& worker : visible) {
        auto* card = workerCard(worker);
        cards_.push_back(card);
        stack_->addWidget(card);
    }
    if (!inputs_.tasks.empty()) {
        auto* title = plainLabel(assistantText("team.tasks", german), systemFont(13, QFont::DemiBold), Palette::primaryText());
        title->setContentsMargins(0, 4, 0, 0);
        stack_->addWidget(title);
        for (const auto& task : rules::listedTasks(inputs_.tasks)) stack_->addWidget(taskRow(task));
    }
}

QWidget* AssistantTeamPanel::makeGraph(const std::vector<AssistantWorker>& visible) {
    const bool german = inputs_.german;
    auto* graph = new QWidget;
    graph->setObjectName(QStringLiteral("team-graph"));
    auto* column = new QVBoxLayout(graph);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(0);
    if (inputs_.persona && inputs_.project) {
        auto* avatar = new ProjectPersonaAvatar(projectColor(inputs_.project->colorHex()), inputs_.agentStatus,
                                                !inputs_.live, inputs_.persona->theme());
        avatar->setObjectName(QStringLiteral("graph-root"));
        avatar->setFixedSize(62, 74);
        column->addWidget(avatar, 0, Qt::AlignHCenter);
        auto* name = plainLabel(qs(inputs_.persona->name()), systemFont(12, QFont::DemiBold), Palette::primaryText());
        name->setContentsMargins(0, 4, 0, 0);
        column->addWidget(name, 0, Qt::AlignHCenter);
    }
    if (visible.empty()) return graph;
    column->addWidget(filled(1, 18), 0, Qt::AlignHCenter);
    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(36, 0, 36, 0);
    barRow->addWidget(filled(0, 1));
    column->addWidget(bar);
    auto* grid = new AdaptiveGrid;
    const std::size_t shown = rules::graphNodes(visible.size(), expandedGraph_);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& worker = visible[i];
        auto* cell = new QWidget;
        cell->setObjectName(QStringLiteral("graph-node"));
        auto* node = new QVBoxLayout(cell);
        node->setContentsMargins(0, 0, 0, 0);
        node->setSpacing(4);
        node->addWidget(filled(1, 12), 0, Qt::AlignHCenter);
        auto* avatar = makeSessionAvatar(worker.project, worker.session, worker.status);
        avatar->setFixedSize(49, 49);
        auto* fade = new QGraphicsOpacityEffect(avatar);
        fade->setOpacity(worker.active ? 1.0 : 0.5);
        avatar->setGraphicsEffect(fade);
        cell->setProperty("avatarOpacity", fade->opacity());
        node->addWidget(avatar, 0, Qt::AlignHCenter);
        auto* name = plainLabel(qs(rules::shortName(worker.project.agentName(worker.session))), systemFont(10),
                                Palette::primaryText());
        name->setObjectName(QStringLiteral("node-name"));
        node->addWidget(name, 0, Qt::AlignHCenter);
        grid->add(cell);
        nodes_.push_back(cell);
    }
    column->addWidget(grid);
    if (visible.size() > rules::graphLimit) {
        const QString label = expandedGraph_ ? assistantText("team.collapse", german)
                                             : assistantText("team.showAllPrefix", german) +
                                                   QString::number(visible.size()) +
                                                   assistantText("team.showAllSuffix", german);
        graphToggle_ = new QPushButton(label);
        graphToggle_->setObjectName(QStringLiteral("graph-toggle"));
        graphToggle_->setFont(systemFont(11));
        QObject::connect(graphToggle_, &QPushButton::clicked, this, [this] { setExpandedGraph(!expandedGraph_); });
        column->addSpacing(12);
        column->addWidget(graphToggle_, 0, Qt::AlignHCenter);
    }
    return graph;
}

QWidget* AssistantTeamPanel::workerCard(const AssistantWorker& worker) {
    const bool german = inputs_.german;
    auto* card = new AssistantCardFrame(Palette::white(0.035), Palette::white(0.07), 11);
    card->setObjectName(QStringLiteral("worker-card"));
    card->setProperty("sessionID", qs(worker.id().uuidString()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(9);

    auto* top = new QHBoxLayout;
    top->addWidget(new SymbolView(QStringLiteral("cpu"), 14, Palette::accent()));
    auto* name = plainLabel(qs(worker.project.agentName(worker.session)), systemFont(13, QFont::DemiBold),
                            Palette::primaryText());
    name->setObjectName(QStringLiteral("worker-name"));
    top->addWidget(name, 1);
    const QColor dotColor = !worker.active ? Palette::systemGrey()
                            : worker.status == VelmarCore::AgentStatus::working ? Palette::systemOrange()
                                                                                : Palette::accent();
    auto* dot = new AssistantDot(6, dotColor);
    dot->setObjectName(QStringLiteral("worker-dot"));
    dot->setProperty("color", dotColor);
    top->addWidget(dot);
    column->addLayout(top);

    if (worker.task) {
        auto* task = plainLabel(qs(worker.task->title), systemFont(11), Palette::secondaryText());
        task->setObjectName(QStringLiteral("worker-task"));
        task->setWordWrap(true);
        task->setMaximumHeight(task->fontMetrics().lineSpacing() * 3);
        column->addWidget(task);
    }

    auto* bottom = new QHBoxLayout;
    const QString status = worker.active
                               ? qs(setup_.text("agent.status." + std::string(VelmarCore::toString(worker.status))))
                               : assistantText("team.stopped", german);
    auto* statusText = plainLabel(status, systemFont(10), Palette::secondaryText());
    statusText->setObjectName(QStringLiteral("worker-status"));
    bottom->addWidget(statusText);
    bottom->addStretch(1);
    auto* view = new QPushButton(assistantText("team.view", german));
    view->setObjectName(QStringLiteral("worker-view"));
    view->setEnabled(worker.active);
    QObject::connect(view, &QPushButton::clicked, this, [this, worker] {
        if (openWorker_) openWorker_(worker);
    });
    bottom->addWidget(view);
    column->addLayout(bottom);
    return card;
}

QWidget* AssistantTeamPanel::taskRow(const VelmarControl::ControlTask& task) {
    const bool done = task.status == VelmarControl::ControlTaskStatus::completed;
    const std::string id = task.id.uuidString();
    auto* row = new AssistantDisclosure(done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("list.bullet"),
                                        qs(task.title), systemFont(11),
                                        done ? Palette::systemGreen() : Palette::secondaryText(),
                                        expandedTasks_.contains(id));
    row->setObjectName(QStringLiteral("task-row"));
    row->onToggled = [this, id](bool open) {
        if (open) expandedTasks_.insert(id);
        else expandedTasks_.erase(id);
    };
    auto* text = plainLabel(qs(task.result ? *task.result : task.instructions), systemFont(11), Palette::secondaryText());
    text->setObjectName(QStringLiteral("task-text"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->setContent(text, 8);
    return row;
}

}  // namespace Velmarix
