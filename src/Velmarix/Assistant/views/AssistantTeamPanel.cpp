/*
 * Shows a team as a heading with a count, a search field with a status filter, and a list made row
 * by row: a graph, worker cards and tasks. update() stores new inputs, index() derives the lookups
 * from them, and rebuild() turns inputs, query, filter and graph state into an ordered list of
 * string keys for the LazyStack. The stack calls back with a key, through makeRow() for the widget
 * and estimate() for a height. The lookups hold positions in the current vectors, so index() has
 * to run after the inputs change and before rebuild(). Expanded tasks are remembered in the panel
 * and not in their rows, so they outlast a remade row.
 */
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
#include <string_view>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Assistant/AssistantViewRules.h"
#include "Velmarix/Assistant/views/AssistantViewParts.h"
#include "Velmarix/Kit/views/LazyStack.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace rules = AssistantViewRules;

namespace {

// Each value is used three ways: as the combo box's item data, as the filter given to the view
// rules, and as the ending of the text key "team.filter.<value>". The first one is also what the
// menu falls back to.
constexpr const char* filters[] = {"all", "active", "question", "finished"};

// The list's keys: its fixed rows, and the workers and tasks by their ids.
constexpr std::string_view graphKey = "graph";
// Stands in the list when there are no workers at all.
constexpr std::string_view noneKey = "none";
// Stands in the list when there are workers but the filter and the query leave none of them.
constexpr std::string_view noMatchKey = "no-match";
constexpr std::string_view tasksKey = "tasks";
// The prefixes keep a worker and a task with the same id apart, and the colon keeps both apart
// from the fixed keys. cards() tells worker rows from the others by this prefix alone.
constexpr std::string_view workerPrefix = "worker:";
constexpr std::string_view taskPrefix = "task:";

// index() files tasks under this string and rebuild() lists them by it, so both must build it here
// or makeRow() would not find the task.
std::string taskKey(const VelmarControl::ControlTask& task) {
    return std::string(taskPrefix) + task.id.uuidString();
}

QColor lineColor() {
    QColor c = Palette::accent();
    c.setAlphaF(0.35f);
    return c;
}

// A width of 0 leaves the width to the layout, which makes a horizontal bar; any positive width is
// fixed. The widget has no parent until a layout takes it in.
QWidget* filled(int width, int height) {
    auto* line = new QWidget;
    // A plain QWidget paints no background of its own, so without this the palette colour below
    // would not show.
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
    // The grid becomes the cell's parent and so its owner; the vector only keeps the order in
    // which cells are placed. Adding places nothing: that happens at the next resize.
    void add(QWidget* cell) {
        cell->setParent(this);
        cells_.push_back(cell);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    // Before the grid has a useful width, the height is worked out for one column of 68 and not
    // for a narrower one.
    QSize sizeHint() const override { return QSize(68, arrange(std::max(width(), 68), false)); }
    QSize minimumSizeHint() const override { return QSize(68, 0); }

protected:
    void resizeEvent(QResizeEvent*) override { arrange(width(), true); }

private:
    // One routine both measures and places, so the height the layout is told and the rows the
    // cells get come from the same sums. With place false no cell is touched.
    int arrange(int width, bool place) const {
        if (cells_.empty()) return 0;
        // n columns need 68n + 10(n - 1) = 78n - 10, hence the 10 added before dividing by 78. A
        // width of 300 gives 310 / 78 = 3 columns; a width under 68 still gives one.
        const int columns = std::max(1, (width + 10) / (68 + 10));
        // At 300 with 3 columns this is (300 - 20) / 3 = 93, and the pixel lost in the division
        // stays free at the right. Below 68 the cell keeps 68 and reaches past the grid's edge.
        const int cell = std::max(68, (width - (columns - 1) * 10) / columns);
        int y = 0;
        for (std::size_t i = 0; i < cells_.size(); i += std::size_t(columns)) {
            int rowHeight = 0;
            // The tallest size hint in the row counts, and every cell of the row gets that height.
            // The min() stops at the last cell when the final row is not full.
            for (std::size_t j = i; j < std::min(cells_.size(), i + std::size_t(columns)); ++j)
                rowHeight = std::max(rowHeight, cells_[j]->sizeHint().height());
            if (place)
                for (std::size_t j = i; j < std::min(cells_.size(), i + std::size_t(columns)); ++j)
                    cells_[j]->setGeometry(int(j - i) * (cell + 10), y, cell, rowHeight);
            y += rowHeight + 10;
        }
        // Takes off the gap added after the last row. The early return for no cells keeps this
        // from giving -10.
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
    // textEdited is sent for the user's typing and not for setText(), so setQuery() can write into
    // the field without being called again.
    QObject::connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { setQuery(text); });
    controls->addWidget(search_);
    auto* filterRow = new QHBoxLayout;
    filterTitle_ = plainLabel(QString(), systemFont(12), Palette::secondaryText());
    filterMenu_ = new QComboBox;
    filterMenu_->setObjectName(QStringLiteral("team-filter"));
    // The visible texts stay empty here; rebuild() fills them in for the current language, and the
    // data keeps the untranslated value.
    for (const char* value : filters) filterMenu_->addItem(QString(), QString::fromLatin1(value));
    // activated is sent for the user's choice only, so the setCurrentIndex() in rebuild() does not
    // come back here as a new filter.
    QObject::connect(filterMenu_, &QComboBox::activated, this, [this](int index) {
        setFilter(filterMenu_->itemData(index).toString().toStdString());
    });
    filterRow->addWidget(filterTitle_);
    filterRow->addWidget(filterMenu_, 1);
    controls->addLayout(filterRow);
    outer->addWidget(controls_);

    // The view places the panel in its scroll area: the list finds it when shown.
    stack_ = new LazyStack(
        this, nullptr, [this](const std::string& key) { return makeRow(key); },
        [this](const std::string& key) { return estimate(key); });
    stack_->setSpacing(19);
    outer->addWidget(stack_);
    // Takes the height left over, so the list keeps to the top of a taller panel.
    outer->addStretch(1);
    // Has to come last, since it writes to the labels, the controls and the stack made above.
    rebuild();
}

// Equal inputs change nothing and return early. Otherwise the old lookups are kept beside the new
// ones just long enough to find the made rows whose content differs, and only those are named
// stale.
void AssistantTeamPanel::update(Inputs inputs) {
    if (inputs == inputs_) return;
    // Must be read before the next line replaces the old inputs.
    const bool languageChanged = inputs.german != inputs_.german;
    inputs_ = std::move(inputs);
    // Old positions are only good for the old vectors, so both are kept. A worker that moves from
    // place 2 to place 0 is compared as oldLooks[2] with looks_[0], and its card stays if the two
    // are equal.
    const auto oldWorkerAt = std::move(workerAt_);
    const auto oldLooks = std::move(looks_);
    const auto oldListed = std::move(listed_);
    const auto oldTaskAt = std::move(taskAt_);
    index();
    // The made rows that show what changed: a worker's or a task's own row,
    // and every row for a new language. The graph watches its own inputs.
    std::vector<std::string> stale;
    if (languageChanged) {
        // A new language touches the fixed rows too, so this goes through the stack's keys and not
        // through workers and tasks. The graph is left out because its state holds the language.
        for (const auto& key : stack_->keys())
            if (key != graphKey && stack_->row(key)) stale.push_back(key);
    } else {
        for (std::size_t i = 0; i < inputs_.workers.size(); ++i) {
            const auto& key = workerKeys_[i];
            // A row not made yet has nothing out of date: makeRow() will build it from the new
            // inputs.
            if (!stack_->row(key)) continue;
            const auto was = oldWorkerAt.find(key);
            // Only the look is compared, so a change elsewhere in the worker does not cost a new
            // card.
            if (was != oldWorkerAt.end() && !(oldLooks[was->second] == looks_[i])) stale.push_back(key);
        }
        for (const auto& task : listed_) {
            const auto key = taskKey(task);
            if (!stack_->row(key)) continue;
            const auto was = oldTaskAt.find(key);
            // Tasks have no reduced look: any difference the task's own comparison sees makes its
            // row stale.
            if (was != oldTaskAt.end() && !(oldListed[was->second] == task)) stale.push_back(key);
        }
    }
    rebuild(std::move(stale));
}

// Reached both from typing and from callers. The query is kept as typed; visibleIndexes() trims it
// and lowers its case when it searches.
void AssistantTeamPanel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    // While the user types, the field already holds this text, and setting it again would send the
    // text cursor to the end.
    if (search_->text() != query) search_->setText(query);
    rebuild();
}

void AssistantTeamPanel::setFilter(const std::string& filter) {
    if (filter == filter_) return;
    filter_ = filter;
    rebuild();
}

// The flag is part of the graph's state, so rebuild() sees a difference and has the graph made
// again with the other number of nodes.
void AssistantTeamPanel::setExpandedGraph(bool expanded) {
    if (expanded == expandedGraph_) return;
    expandedGraph_ = expanded;
    rebuild();
}

// Fills three vectors that run parallel to inputs_.workers: place i in the keys, looks and search
// texts is worker i. Everything is cleared first, as update() has moved the old contents away.
void AssistantTeamPanel::index() {
    const QLocale locale = QLocale::system();
    workerKeys_.clear();
    looks_.clear();
    searchTexts_.clear();
    workerAt_.clear();
    workerKeys_.reserve(inputs_.workers.size());
    looks_.reserve(inputs_.workers.size());
    searchTexts_.reserve(inputs_.workers.size());
    for (std::size_t i = 0; i < inputs_.workers.size(); ++i) {
        const auto& worker = inputs_.workers[i];
        Look look;
        look.name = worker.project.agentName(worker.session);
        if (worker.task) look.task = worker.task->title;
        look.status = worker.status;
        look.active = worker.active;
        look.color = worker.project.colorHex();
        if (const auto persona = worker.project.persona(worker.session)) look.theme = persona->theme();
        look.terminal = worker.session.isTerminal();
        // Name and task title in one lower-case string: "Ada" with the task "Fix build" gives "ada
        // fix build", which the query "Ada fix" finds. This must read the look before the next
        // line moves it away.
        searchTexts_.push_back(locale.toLower(qs(look.name + " " + look.task.value_or(std::string()))));
        looks_.push_back(std::move(look));
        workerKeys_.push_back(std::string(workerPrefix) + worker.id().uuidString());
        workerAt_.emplace(workerKeys_.back(), i);
    }
    listed_ = rules::listedTasks(inputs_.tasks);
    taskAt_.clear();
    // These positions count in listed_, not in inputs_.tasks, which listedTasks() need not match
    // one for one.
    for (std::size_t i = 0; i < listed_.size(); ++i) taskAt_.emplace(taskKey(listed_[i]), i);
}

// Returns positions and not workers, so that rebuild() can use them for the keys and looks as
// well. A worker has to pass both the filter and the query, and the order of the inputs is kept.
std::vector<std::size_t> AssistantTeamPanel::visibleIndexes() const {
    // Lowered with the same locale as the search texts, or the two might not meet. A query of
    // blanks is empty after trimming and lets every worker through.
    const QString query = QLocale::system().toLower(query_.trimmed());
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < inputs_.workers.size(); ++i) {
        if (!rules::passesFilter(inputs_.workers[i], filter_)) continue;
        if (!query.isEmpty() && !searchTexts_[i].contains(query)) continue;
        out.push_back(i);
    }
    return out;
}

std::vector<AssistantWorker> AssistantTeamPanel::visibleWorkers() const {
    std::vector<AssistantWorker> out;
    for (const auto i : visibleIndexes()) out.push_back(inputs_.workers[i]);
    return out;
}

QWidget* AssistantTeamPanel::graph() const { return stack_->row(std::string(graphKey)); }

// Gives only the cards the stack has made, in list order, so there can be fewer than
// visibleWorkers() returns.
std::vector<QWidget*> AssistantTeamPanel::cards() const {
    std::vector<QWidget*> out;
    for (const auto& key : stack_->keys())
        if (key.starts_with(workerPrefix))
            if (auto* card = stack_->row(key)) out.push_back(card);
    return out;
}

std::vector<QWidget*> AssistantTeamPanel::nodes() const {
    auto* shown = graph();
    if (!shown) return {};
    // Found by the object name makeGraph() gives the cells; the two must stay the same.
    const auto found = shown->findChildren<QWidget*>(QStringLiteral("graph-node"));
    return {found.begin(), found.end()};
}

QPushButton* AssistantTeamPanel::graphToggle() const {
    auto* shown = graph();
    return shown ? shown->findChild<QPushButton*>(QStringLiteral("graph-toggle")) : nullptr;
}

// Brings the texts, the controls, the graph and the list of keys in line with the present state.
// It reads the lookups and does not refresh them. The stale keys go on to the stack, which is to
// make those rows again.
void AssistantTeamPanel::rebuild(std::vector<std::string> stale) {
    const bool german = inputs_.german;
    const auto visible = visibleIndexes();
    heading_->setText(qs(setup_.text("Persona & Agents")));
    // The two %lld places take 64-bit integers, hence the casts: first the workers that pass, then
    // the whole number of them.
    count_->setText(qs(setup_.text("%lld / %lld", std::int64_t(visible.size()), std::int64_t(inputs_.workers.size()))));
    // Goes by all workers and not by those that pass, so a search that leaves two of twelve does
    // not hide the field it was typed in.
    controls_->setVisible(inputs_.workers.size() >= 7);
    search_->setPlaceholderText(assistantText("team.search", german));
    filterTitle_->setText(assistantText("team.status", german));
    for (int i = 0; i < filterMenu_->count(); ++i)
        filterMenu_->setItemText(i, assistantText("team.filter." + filterMenu_->itemData(i).toString().toStdString(), german));
    // findData() gives -1 for a filter that is not in the menu, and the menu then shows its first
    // entry.
    filterMenu_->setCurrentIndex(std::max(0, filterMenu_->findData(qs(filter_))));

    // Holds what decides the graph's appearance, so one comparison with the last state tells
    // whether it must be made again. A change that belongs in the picture but not in here would
    // not reach the screen.
    GraphState state;
    // Counts every worker that passes, even when fewer nodes are drawn, because the toggle's label
    // and its presence depend on the full number.
    state.visible = visible.size();
    const std::size_t shown = rules::graphNodes(visible.size(), expandedGraph_);
    for (std::size_t i = 0; i < shown; ++i) {
        state.keys.push_back(workerKeys_[visible[i]]);
        state.nodes.push_back(looks_[visible[i]]);
    }
    state.expanded = expandedGraph_;
    // Without both of them rootColor stays unset, and makeGraph() then leaves out the avatar and
    // name at the top.
    if (inputs_.persona && inputs_.project) {
        state.rootColor = inputs_.project->colorHex();
        state.personaName = inputs_.persona->name();
        state.theme = inputs_.persona->theme();
    }
    state.live = inputs_.live;
    state.agentStatus = inputs_.agentStatus;
    state.german = german;
    // The graph, made again first: the rows below are then placed after its
    // new height and not by its old one.
    if (state != graphState_) {
        // Stored before the remake because makeGraph() reads graphState_ and takes no state as an
        // argument.
        graphState_ = std::move(state);
        stack_->remake(std::string(graphKey));
    }

    std::vector<std::string> keys;
    // The 3 are the graph, one of the two message rows, and the tasks' heading.
    keys.reserve(visible.size() + listed_.size() + 3);
    keys.emplace_back(graphKey);
    if (inputs_.workers.empty()) keys.emplace_back(noneKey);
    else if (visible.empty()) keys.emplace_back(noMatchKey);
    for (const auto i : visible) keys.push_back(workerKeys_[i]);
    if (!inputs_.tasks.empty()) {
        keys.emplace_back(tasksKey);
        for (const auto& task : listed_) keys.push_back(taskKey(task));
    }
    stack_->setKeys(keys, stale);
}

// The stack's way from a key to a widget. Fixed keys come first, then the lookups, whose positions
// point into the present inputs; a key found nowhere gives null.
QWidget* AssistantTeamPanel::makeRow(const std::string& key) {
    const bool german = inputs_.german;
    if (key == graphKey) return makeGraph();
    if (key == noneKey) {
        auto* none = plainLabel(assistantText("team.none", german), systemFont(11), Palette::secondaryText());
        none->setObjectName(QStringLiteral("team-none"));
        none->setWordWrap(true);
        return none;
    }
    if (key == noMatchKey) {
        auto* none = plainLabel(assistantText("team.noMatch", german), systemFont(11), Palette::secondaryText());
        none->setObjectName(QStringLiteral("team-no-match"));
        return none;
    }
    if (key == tasksKey) {
        auto* title = plainLabel(assistantText("team.tasks", german), systemFont(13, QFont::DemiBold), Palette::primaryText());
        title->setContentsMargins(0, 4, 0, 0);
        return title;
    }
    if (const auto worker = workerAt_.find(key); worker != workerAt_.end())
        return workerCard(inputs_.workers[worker->second]);
    if (const auto task = taskAt_.find(key); task != taskAt_.end()) return taskRow(listed_[task->second]);
    return nullptr;
}

// Near the heights the rows take, so the scroll bar hardly moves as rows are made.
int AssistantTeamPanel::estimate(const std::string& key) const {
    if (key == graphKey) return 220;
    // A card with a task also shows its title, for which 24 more are reckoned.
    if (const auto worker = workerAt_.find(key); worker != workerAt_.end())
        return inputs_.workers[worker->second].task ? 104 : 80;
    if (key.starts_with(taskPrefix)) return 49;
    // The heading and the message rows, each about one line of text.
    return 20;
}

// Draws the root, a stem down to a horizontal bar, and below it a grid whose cells begin with a
// short stem of their own. The state says which workers to draw, while their data comes from the
// inputs and looks that rebuild() took the state from.
QWidget* AssistantTeamPanel::makeGraph() {
    const GraphState& state = graphState_;
    const bool german = state.german;
    auto* graph = new QWidget;
    graph->setObjectName(QStringLiteral("team-graph"));
    auto* column = new QVBoxLayout(graph);
    column->setContentsMargins(0, 12, 0, 12);
    // No spacing, so that the stem, the bar and the cells' stems touch and read as connected
    // lines.
    column->setSpacing(0);
    if (state.rootColor) {
        auto* avatar = new ProjectPersonaAvatar(projectColor(*state.rootColor), state.agentStatus, !state.live,
                                                state.theme);
        avatar->setObjectName(QStringLiteral("graph-root"));
        avatar->setFixedSize(62, 74);
        column->addWidget(avatar, 0, Qt::AlignHCenter);
        auto* name = plainLabel(qs(state.personaName), systemFont(12, QFont::DemiBold), Palette::primaryText());
        name->setContentsMargins(0, 4, 0, 0);
        column->addWidget(name, 0, Qt::AlignHCenter);
    }
    // With no worker to connect, the graph ends here, without lines, grid or toggle.
    if (state.visible == 0) return graph;
    column->addWidget(filled(1, 18), 0, Qt::AlignHCenter);
    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(36, 0, 36, 0);
    barRow->addWidget(filled(0, 1));
    column->addWidget(bar);
    auto* grid = new AdaptiveGrid;
    for (const auto& key : state.keys) {
        const auto at = workerAt_.find(key);
        if (at == workerAt_.end()) continue;
        const auto& worker = inputs_.workers[at->second];
        const auto& look = looks_[at->second];
        auto* cell = new QWidget;
        cell->setObjectName(QStringLiteral("graph-node"));
        auto* node = new QVBoxLayout(cell);
        node->setContentsMargins(0, 0, 0, 0);
        node->setSpacing(4);
        node->addWidget(filled(1, 12), 0, Qt::AlignHCenter);
        auto* avatar = makeSessionAvatar(worker.project, worker.session, look.status);
        avatar->setFixedSize(49, 49);
        // Set on the avatar alone, so a stopped worker's picture is at half strength while its
        // name stays fully drawn. The avatar takes ownership of the effect.
        auto* fade = new QGraphicsOpacityEffect(avatar);
        fade->setOpacity(look.active ? 1.0 : 0.5);
        avatar->setGraphicsEffect(fade);
        // Lets the opacity be read from the cell without looking for the avatar's effect.
        cell->setProperty("avatarOpacity", fade->opacity());
        node->addWidget(avatar, 0, Qt::AlignHCenter);
        auto* name = plainLabel(qs(rules::shortName(look.name)), systemFont(10), Palette::primaryText());
        name->setObjectName(QStringLiteral("node-name"));
        node->addWidget(name, 0, Qt::AlignHCenter);
        grid->add(cell);
    }
    column->addWidget(grid);
    // Tests the workers that pass, not the nodes drawn, so the button is also there when expanded
    // and can fold the graph again.
    if (state.visible > rules::graphLimit) {
        const QString label = state.expanded ? assistantText("team.collapse", german)
                                             : assistantText("team.showAllPrefix", german) +
                                                   QString::number(state.visible) +
                                                   assistantText("team.showAllSuffix", german);
        auto* toggle = new QPushButton(label);
        toggle->setObjectName(QStringLiteral("graph-toggle"));
        toggle->setFont(systemFont(11));
        // Ends in rebuild(), which has the whole graph remade, this button included; the new one
        // gets the other label.
        QObject::connect(toggle, &QPushButton::clicked, this, [this] { setExpandedGraph(!expandedGraph_); });
        column->addSpacing(12);
        column->addWidget(toggle, 0, Qt::AlignHCenter);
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
    // Being stopped wins over the status: a worker that is not active gets grey even if its last
    // status was working.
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
        // Shows at most three lines of the title; with a line spacing of 14 that is 42, and the
        // rest of a longer title is cut off.
        task->setMaximumHeight(task->fontMetrics().lineSpacing() * 3);
        column->addWidget(task);
    }

    auto* bottom = new QHBoxLayout;
    // The status only counts for an active worker, and its text comes from the setup model under a
    // key made from the status name, not from the assistant's own texts.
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
    // The worker as now loaded: the card outlives loads that leave its look alone.
    const std::string key = std::string(workerPrefix) + worker.id().uuidString();
    // Captures the key and not the worker, whose reference points into a vector that update()
    // replaces. A worker no longer in the inputs makes the click do nothing.
    QObject::connect(view, &QPushButton::clicked, this, [this, key] {
        const auto at = workerAt_.find(key);
        if (at == workerAt_.end() || !openWorker_) return;
        // A copy, because the handler may lead to update(), which would replace the vector a
        // reference points into while the handler still uses it.
        const AssistantWorker current = inputs_.workers[at->second];
        openWorker_(current);
    });
    bottom->addWidget(view);
    column->addLayout(bottom);
    return card;
}

QWidget* AssistantTeamPanel::taskRow(const VelmarControl::ControlTask& task) {
    // Only a completed task gets the check mark and green; every other status shows the list
    // symbol in the secondary colour.
    const bool done = task.status == VelmarControl::ControlTaskStatus::completed;
    const std::string id = task.id.uuidString();
    auto* row = new AssistantDisclosure(done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("list.bullet"),
                                        qs(task.title), systemFont(11),
                                        done ? Palette::systemGreen() : Palette::secondaryText(),
                                        expandedTasks_.contains(id));
    row->setObjectName(QStringLiteral("task-row"));
    // Keeps the open state in the panel under the task's id, so a row made again for a changed
    // task or a new language opens as the user left it. The id is captured by value, as the task
    // itself may be replaced before the next toggle.
    row->onToggled = [this, id](bool open) {
        if (open) expandedTasks_.insert(id);
        else expandedTasks_.erase(id);
    };
    // The result takes the place of the instructions as soon as there is one, whatever the task's
    // status.
    auto* text = plainLabel(qs(task.result ? *task.result : task.instructions), systemFont(11), Palette::secondaryText());
    text->setObjectName(QStringLiteral("task-text"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->setContent(text, 8);
    return row;
}

}  // namespace Velmarix
