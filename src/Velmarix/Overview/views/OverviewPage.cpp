#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Overview/views/FocusParking.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Overview/views/OverviewControls.h"
#include "Velmarix/Overview/views/OverviewLayout.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Overview/views/ProjectOverviewCard.h"
#include "Velmarix/Overview/views/WorkspaceOrganizationViews.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

OverviewPage::OverviewPage(MainWindowPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context), alive_(context.workspace.weak_from_this()) {
    auto& workspace = context_.workspace;
    auto& setup = context_.model;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(24, 16, 24, 16);
    headerColumn->setSpacing(14);
    auto* titleRow = new QHBoxLayout;
    title_ = plainLabel({}, systemFont(23, QFont::Bold), Palette::primaryText(), header);
    titleRow->addWidget(title_);
    count_ = plainLabel({}, systemFont(13), Palette::secondaryText(), header);
    count_->setObjectName("projectCount");
    titleRow->addWidget(count_);
    titleRow->addSpacing(24);
    titleRow->addStretch(1);
    auto* box = new RoundedPanel(11, Palette::card(), Palette::white(0.09), header);
    box->setMaximumWidth(420);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 10, 10, 10);
    boxRow->setSpacing(10);
    boxRow->addWidget(plainLabel(symbolGlyph("magnifyingglass"), systemFont(13), Palette::secondaryText(), box));
    search_ = new QLineEdit(box);
    search_->setFrame(false);
    search_->setPlaceholderText(q(setup.text("projects.search")));
    search_->setAccessibleName(q(setup.text("projects.search")));
    search_->setText(q(workspace.projectQuery()));
    search_->setStyleSheet("QLineEdit { background: transparent; }");
    search_->installEventFilter(this);
    boxRow->addWidget(search_, 1);
    auto* clear = new QToolButton(box);
    clear->setText(symbolGlyph("xmark.circle.fill"));
    clear->setAutoRaise(true);
    clear->setToolTip(q(setup.text("projects.clear_search")));
    clear->setVisible(!workspace.projectQuery().empty());
    clear_ = clear;
    boxRow->addWidget(clear);
    auto* tab = plainLabel(QStringLiteral("⇥"), systemFont(12), Palette::secondaryText(), box);
    tab->setToolTip(q(setup.text("projects.search_tab_hint")));
    boxRow->addWidget(tab);
    titleRow->addWidget(box, 1);
    headerColumn->addLayout(titleRow);
    browser_ = new ProjectWorkspaceBrowser(context_, header);
    headerColumn->addWidget(browser_);
    layout->addWidget(header);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet("background: rgba(255,255,255,10);");
    layout->addWidget(divider);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_, 1);

    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        context_.workspace.setProjectQuery(text.toStdString());
    });
    connect(clear, &QToolButton::clicked, this, [this] { context_.workspace.setProjectQuery(""); });

    connections_.push_back(workspace.changed.connect([this](std::string_view name) {
        if (name == "projectQuery") queryChanged();
        else if (name == "overviewSelection") selectionChanged();
        else if (name == "overviewWorkspaceJump") jumpChanged();
        else if (name == "projectSearchFocused" && !syncingFocus_) {
            const bool want = context_.workspace.projectSearchFocused();
            if (want && !search_->hasFocus()) search_->setFocus(Qt::OtherFocusReason);
            else if (!want && search_->hasFocus()) search_->clearFocus();
        }
    }));
    connections_.push_back(workspace.overview().changed.connect([this](std::string_view name) {
        if (name == "projects") scheduleRebuild(false);
        else if (name == "loaded") scheduleRebuild();
    }));
    connections_.push_back(workspace.organization().changed.connect([this](std::string_view name) {
        // In the grid, an organization that leaves the mode and every card
        // in its place is the cards' own business: each looks at it itself.
        // Rebuilding the page then would move thousands of cards for nothing.
        if (name == "value" || name == "loaded")
            scheduleRebuild(state_ != std::string_view("grid") || context_.workspace.organization().value().overviewMode !=
                                                                      VelmarCore::WorkspaceOverviewMode::projects);
    }));
    // Of the setup the page shows only its texts; the cards watch the rest.
    connections_.push_back(setup.languageChanged().connect([this, clear, tab](VelmarOnboarding::AppLanguage) {
        // The header stays through rebuilds: its texts are read again here.
        const auto& s = context_.model;
        search_->setPlaceholderText(q(s.text("projects.search")));
        search_->setAccessibleName(q(s.text("projects.search")));
        clear->setToolTip(q(s.text("projects.clear_search")));
        tab->setToolTip(q(s.text("projects.search_tab_hint")));
        languageChanged();
    }));
    // A card still waiting for its rebuild is rebuilt as it comes into view,
    // on the next turn: a click on a card's button may be what scrolls.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [] { ProjectOverviewCard::rebuildPendingInViewSoon(); });
    rebuild();
}

void OverviewPage::retitle() {
    const bool workspacesMode =
        context_.workspace.organization().value().overviewMode == VelmarCore::WorkspaceOverviewMode::workspaces;
    title_->setText(q(context_.model.text(workspacesMode ? "organization.workspaces_tab" : "projects.title")));
}

void OverviewPage::languageChanged() {
    // The cards take the new language themselves, a few a turn; the page
    // keeps them where they are and sets only its own texts.
    if (state_ != std::string_view("grid") && state_ != std::string_view("workspaces")) return scheduleRebuild();
    retitle();
    for (auto& [id, area] : areas_) area->retranslate();
}

void OverviewPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ProjectOverviewCard::rebuildPendingInViewSoon();
}

OverviewPage::~OverviewPage() {
    if (auto workspace = alive_.lock(); workspace && workspace->projectSearchFocused()) workspace->setProjectSearchFocused(false);
    // The cards go out of the window before they go: deleted inside it,
    // every widget of thousands of cards has the window's repaint manager
    // walk its whole subtree again.
    fill_.reset();
    spare_.clear();
    cards_.clear();
    delete scroll_->takeWidget();
}

void OverviewPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The field goes with the page: its focus does too.
    if (auto workspace = alive_.lock(); workspace && workspace->projectSearchFocused()) workspace->setProjectSearchFocused(false);
}

bool OverviewPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && !alive_.expired()) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            syncingFocus_ = true;
            context_.workspace.setProjectSearchFocused(event->type() == QEvent::FocusIn);
            syncingFocus_ = false;
        } else if (event->type() == QEvent::MouseButtonPress) {
            context_.workspace.raiseNavigationRevision();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OverviewPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!framesPending_) {
        framesPending_ = true;
        QTimer::singleShot(0, this, [this] {
            framesPending_ = false;
            reportFrames();
        });
    }
}

std::vector<ProjectOverviewCard*> OverviewPage::cards() const {
    std::vector<ProjectOverviewCard*> out;
    for (const auto& [id, card] : cards_) out.push_back(card);
    return out;
}

ProjectOverviewCard* OverviewPage::card(const UUID& projectID) const {
    const auto it = cards_.find(projectID);
    return it == cards_.end() ? nullptr : it->second;
}

std::vector<WorkspaceProjectArea*> OverviewPage::areas() const {
    std::vector<WorkspaceProjectArea*> out;
    for (const auto& id : areaOrder_) out.push_back(areas_.at(id));
    return out;
}

WorkspaceProjectArea* OverviewPage::area(const UUID& workspaceID) const {
    const auto it = areas_.find(workspaceID);
    return it == areas_.end() ? nullptr : it->second;
}

void OverviewPage::scheduleRebuild(bool full) {
    fullRebuild_ = fullRebuild_ || full;
    rebuilds_.schedule();
}

void OverviewPage::rebuildNow() {
    rebuilds_.cancel();
    fullRebuild_ = true;
    rebuild();
    // Every card at once, as asked.
    fillGrid(std::numeric_limits<std::size_t>::max());
}

OverviewPage::Placement OverviewPage::placement(const std::vector<VelmarProject>& filtered) const {
    auto& workspace = context_.workspace;
    auto& organization = workspace.organization();
    const bool workspacesMode = organization.value().overviewMode == VelmarCore::WorkspaceOverviewMode::workspaces;
    Placement out{state_, workspace.projectQuery().empty(), {}};
    auto& areas = std::get<2>(out);
    if (workspacesMode && organization.anyWorkspaceVisible()) {
        for (const auto& named : organization.visibleWorkspaces()) {
            areas.emplace_back(named.id, std::vector<UUID>{});
            for (const auto& p : filtered)
                if (organization.value().workspaceID(p.id()) == named.id) areas.back().second.push_back(p.id());
        }
    } else {
        areas.emplace_back(UUID(), std::vector<UUID>{});
        for (const auto& p : filtered) areas.back().second.push_back(p.id());
    }
    return out;
}

ProjectOverviewCard* OverviewPage::cardFor(const VelmarProject& project, QWidget* parent) {
    if (auto it = cards_.find(project.id()); it != cards_.end()) {
        it->second->setParent(parent);
        it->second->setProject(project);
        return it->second;
    }
    auto* c = &context_;
    ProjectOverviewCard::Callbacks callbacks;
    // The card is kept across changes of its project: it hands over the
    // value it shows then, never the one it was made with.
    callbacks.onEdit = [c](const VelmarProject& shown) { c->editingProject.set(shown); };
    callbacks.onDelete = [c](const VelmarProject& shown) { c->deletingProject.set(shown); };
    callbacks.onAppletSettings = [c](const VelmarProject& shown) { c->appletProject.set(shown); };
    callbacks.onEndResource = [c](ResourceTerminationRequest request) { c->endingResource.set(std::move(request)); };
    auto* card = new ProjectOverviewCard(project, context_.workspace, context_.model, std::move(callbacks), parent);
    cards_[project.id()] = card;
    return card;
}

void OverviewPage::rebuild() {
    auto& workspace = context_.workspace;
    auto& setup = context_.model;
    auto& overview = workspace.overview();
    auto& organization = workspace.organization();
    const bool workspacesMode = organization.value().overviewMode == VelmarCore::WorkspaceOverviewMode::workspaces;
    retitle();
    const auto filtered = workspace.filteredProjects();
    count_->setText(QString("%1 / %2").arg(filtered.size()).arg(overview.projects().size()));
    const bool full = std::exchange(fullRebuild_, false);
    if (!full && placed_ && overview.loaded() && !filtered.empty() && placement(filtered) == *placed_) {
        // The same cards in the same places: each takes its project's value
        // and rebuilds only when that differs.
        bool any = false;
        for (const auto& project : filtered)
            if (auto it = cards_.find(project.id()); it != cards_.end() && it->second->project() != project) {
                it->second->setProject(project);
                any = true;
            }
        // After the changed cards' own rebuilds, which come first.
        if (any) scheduleFrames();
        return;
    }
    if (rearrange(filtered)) return;
    // Every card moves into the new content, hidden and shown again.
    FocusParking parking(this, scroll_);

    // Cards that stay are moved to the new content; the rest go.
    std::map<UUID, ProjectOverviewCard*> previous = std::move(cards_);
    cards_.clear();
    previous.merge(spare_);
    spare_.clear();
    fill_.reset();
    // Made inside the window, so that the cards moving into it stay in the
    // window's focus chain (a move out of the window walks the whole chain).
    auto* content = new QWidget(scroll_->viewport());
    content->hide();
    // Cards joining below grow the content: only what comes into view is
    // painted then, not the cards already on screen.
    content->setAttribute(Qt::WA_StaticContents);
    // Set on the content below unless the grid lays the content out itself.
    auto* column = new QVBoxLayout;
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->setAlignment(Qt::AlignTop);
    // Areas that stay keep their state (drop hover) across rebuilds.
    std::map<UUID, WorkspaceProjectArea*> previousAreas = std::move(areas_);
    areas_.clear();
    areaOrder_.clear();
    fill_ = Fill{{}, 0, ++fillGeneration_};
    auto centred = [&](const std::vector<QWidget*>& parts, int margin) {
        auto* box = new QWidget(content);
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(0, margin, 0, margin);
        l->setSpacing(14);
        for (auto* w : parts) l->addWidget(w, 0, Qt::AlignHCenter);
        return box;
    };
    if (!overview.loaded()) {
        state_ = "loading";
        auto* spinner = new QProgressBar(content);
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(160);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
    } else if (workspacesMode && organization.anyWorkspaceVisible()) {
        state_ = "workspaces";
        // Not a box layout, for the same reason as the grid's.
        auto* areasColumn = new OverviewColumnQtLayout(nullptr, 18);
        areasColumn->setContentsMargins(24, 24, 24, 24);
        content->setLayout(areasColumn);
        for (const auto& named : organization.visibleWorkspaces()) {
            WorkspaceProjectArea* area = nullptr;
            if (auto it = previousAreas.find(named.id); it != previousAreas.end()) {
                area = it->second;
                previousAreas.erase(it);
                area->setParent(content);
            } else {
                area = new WorkspaceProjectArea(context_, named, content);
            }
            std::vector<VelmarProject> members;
            for (const auto& p : filtered)
                if (organization.value().workspaceID(p.id()) == named.id) members.push_back(p);
            area->present(named, members,
                          [&](BandedProjectOverviewQtLayout& layout) { queueGrid(layout, members, previous); });
            areas_[named.id] = area;
            areaOrder_.push_back(named.id);
            areasColumn->addWidget(area);
            area->show();
        }
    } else if (workspacesMode) {
        state_ = "noneSelected";
        auto* all = new PrimaryButton(q(setup.text("organization.all")), [&workspace] {
            workspace.organization().setAllWorkspacesVisible(true);
            workspace.raiseNavigationRevision();
        });
        all->setObjectName("showAll");
        column->addWidget(centred({plainLabel(symbolGlyph("square.stack.3d.up"), systemFont(32), Palette::secondaryText()),
                                   plainLabel(q(setup.text("organization.none_selected")), systemFont(15, QFont::DemiBold),
                                              Palette::primaryText()),
                                   plainLabel(q(setup.text("organization.none_selected_hint")), systemFont(12),
                                              Palette::secondaryText()),
                                   all},
                                  70));
    } else if (!overview.projects().empty() && !filtered.empty()) {
        state_ = "grid";
        // The grid is the content's own layout: a box layout would hold it to
        // Qt's largest layout size (about 524,000 px), and the rows below that
        // would lie outside it, never painted.
        auto* layout = new BandedProjectOverviewQtLayout(nullptr, 18);
        layout->setContentsMargins(24, 24, 24, 24);
        content->setLayout(layout);
        queueGrid(*layout, filtered, previous);
    } else if (!overview.projects().empty()) {
        state_ = "noResults";
        column->addWidget(new SettingsEmptyState(q(setup.text("projects.no_results")), q(setup.text("projects.no_results_hint")),
                                                 QStringLiteral("magnifyingglass"), content));
    } else {
        state_ = "empty";
        auto* create = new PrimaryButton(q(setup.text("projects.create")), [&workspace] {
            workspace.setProjectCreationPresented(true);
        });
        create->setObjectName("createProject");
        column->addWidget(centred({plainLabel(symbol("folder.badge.plus"), systemFont(40), Palette::accent()),
                                   plainLabel(q(setup.text("projects.empty")), systemFont(15, QFont::DemiBold),
                                              Palette::primaryText()),
                                   plainLabel(q(setup.text("projects.empty_hint")), systemFont(12), Palette::secondaryText()),
                                   create},
                                  90));
    }
    if (content->layout()) delete column;
    else content->setLayout(column);
    if (fill_->grids.empty()) fill_.reset();
    else fillGrid(firstCards);
    for (auto& [id, card] : previous) discardNow(card);
    for (auto& [id, area] : previousAreas) discardNow(area);
    const int scrolled = scroll_->verticalScrollBar()->value();
    // The cards kept come back a few a turn: the place scrolled to is taken
    // again once the content reaches it.
    scrollTarget_.reset();
    if (fill_ && scrolled > 0) scrollTarget_ = scrolled;
    if (auto* old = scroll_->takeWidget()) discardNow(old);
    content_ = content;
    placed_.reset();
    if (state_ == std::string_view("grid") || state_ == std::string_view("workspaces")) placed_ = placement(filtered);
    scroll_->setWidget(content);
    scroll_->verticalScrollBar()->setValue(scrolled);
    if (fill_) scheduleFill();
    scheduleFrames();
}

bool OverviewPage::rearrange(const std::vector<VelmarProject>& filtered) {
    auto& workspace = context_.workspace;
    auto& overview = workspace.overview();
    auto& organization = workspace.organization();
    if (!overview.loaded() || fill_ || !content_ || !placed_ || filtered.empty()) return false;
    const bool workspacesMode = organization.value().overviewMode == VelmarCore::WorkspaceOverviewMode::workspaces;
    if (workspacesMode && !organization.anyWorkspaceVisible()) return false;
    if (std::string_view(state_) != (workspacesMode ? "workspaces" : "grid")) return false;
    // A few new projects get their cards here; more are made by a fill.
    std::vector<const VelmarProject*> missing;
    for (const auto& project : filtered)
        if (!cards_.contains(project.id()) && (missing.push_back(&project), missing.size() > firstCards)) return false;
    // So are many cards moving to other places: each move shows all of a
    // card's widgets again.
    auto existing = [&](const std::vector<VelmarProject>& projects) {
        std::vector<QWidget*> out;
        for (const auto& project : projects) {
            const auto it = cards_.find(project.id());
            out.push_back(it == cards_.end() ? nullptr : it->second);
        }
        return out;
    };
    auto membersOf = [&](const UUID& workspaceID) {
        std::vector<VelmarProject> out;
        for (const auto& p : filtered)
            if (organization.value().workspaceID(p.id()) == workspaceID) out.push_back(p);
        return out;
    };
    std::size_t moves = 0;
    if (!workspacesMode) {
        auto* grid = dynamic_cast<BandedProjectOverviewQtLayout*>(content_->layout());
        if (!grid) return false;
        moves = grid->movesFor(existing(filtered));
    } else {
        if (!dynamic_cast<OverviewColumnQtLayout*>(content_->layout())) return false;
        for (const auto& named : organization.visibleWorkspaces()) {
            const auto members = membersOf(named.id);
            const auto it = areas_.find(named.id);
            if (it != areas_.end() && it->second->grid()) moves += it->second->grid()->movesFor(existing(members));
            else moves += members.size();
        }
    }
    if (moves > movesAtOnce) return false;
    std::set<UUID> shown;
    for (const auto& project : filtered) shown.insert(project.id());
    // A focused control that stays keeps its focus, and with it a press on
    // it (a button that loses the focus drops its press, and the release
    // clicks nothing). One that goes with its card or its area waits on the
    // page meanwhile; a card moving to another band parks it itself.
    std::optional<FocusParking> parking;
    if (goesAway(QApplication::focusWidget(), shown)) parking.emplace(this, scroll_);
    for (const auto* project : missing) cardFor(*project, content_);
    auto cardsOf = [&](const std::vector<VelmarProject>& projects) {
        std::vector<QWidget*> out;
        out.reserve(projects.size());
        for (const auto& project : projects) {
            auto* card = cards_.at(project.id());
            card->setProject(project);
            out.push_back(card);
        }
        return out;
    };
    // Cards of projects no longer shown, and areas of workspaces no longer
    // shown: they go once the grids have taken their cards.
    std::vector<QWidget*> goneCards;
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (shown.contains(it->first)) {
            ++it;
            continue;
        }
        goneCards.push_back(it->second);
        it = cards_.erase(it);
    }
    std::map<UUID, WorkspaceProjectArea*> goneAreas;
    std::vector<std::function<void()>> emptied;
    if (!workspacesMode) {
        auto* grid = dynamic_cast<BandedProjectOverviewQtLayout*>(content_->layout());
        if (!grid) return false;
        const auto shownCards = cardsOf(filtered);
        if (placement(filtered) != *placed_) grid->rearrange(shownCards);
    } else {
        auto* column = dynamic_cast<OverviewColumnQtLayout*>(content_->layout());
        if (!column) return false;
        goneAreas = std::move(areas_);
        areas_.clear();
        areaOrder_.clear();
        const bool searchEmpty = workspace.projectQuery().empty();
        std::map<UUID, std::vector<UUID>> before;
        for (const auto& [id, members] : std::get<2>(*placed_)) before[id] = members;
        std::vector<QWidget*> order;
        // Grids that stay first, then new grids, then the grids that go:
        // a card moves into its new grid before its old one goes.
        std::vector<std::function<void()>> made;
        for (const auto& named : organization.visibleWorkspaces()) {
            const auto members = membersOf(named.id);
            std::vector<UUID> ids;
            for (const auto& p : members) ids.push_back(p.id());
            WorkspaceProjectArea* area = nullptr;
            if (auto it = goneAreas.find(named.id); it != goneAreas.end()) {
                area = it->second;
                goneAreas.erase(it);
            } else {
                area = new WorkspaceProjectArea(context_, named, content_);
            }
            if (area->grid() && !members.empty()) {
                area->presentHeader(named, members.size());
                if (before[named.id] != ids) area->grid()->rearrange(cardsOf(members));
                else cardsOf(members);
            } else if (area->emptyPanel() && members.empty() && searchEmpty == std::get<1>(*placed_)) {
                area->presentHeader(named, 0);
            } else {
                auto present = [this, area, named, members, &cardsOf] {
                    const auto cards = cardsOf(members);
                    area->present(named, members, [&](BandedProjectOverviewQtLayout& grid) { grid.rearrange(cards); });
                };
                (members.empty() ? emptied : made).push_back(std::move(present));
            }
            areas_[named.id] = area;
            areaOrder_.push_back(named.id);
            order.push_back(area);
        }
        for (auto& present : made) present();
        for (auto* card : goneCards) discardNow(card);
        goneCards.clear();
        for (auto& present : emptied) present();
        column->rearrange(order);
        for (auto* area : order) area->show();
    }
    for (auto* card : goneCards) discardNow(card);
    for (auto& [id, area] : goneAreas) discardNow(area);
    placed_ = placement(filtered);
    scheduleFrames();
    return true;
}

bool OverviewPage::goesAway(const QWidget* focused, const std::set<UUID>& shown) const {
    if (!focused || !content_ || !content_->isAncestorOf(focused)) return false;
    const auto& organization = context_.workspace.organization();
    const bool workspacesMode = organization.value().overviewMode == VelmarCore::WorkspaceOverviewMode::workspaces;
    for (const QWidget* w = focused; w && w != content_; w = w->parentWidget()) {
        if (const auto* card = dynamic_cast<const ProjectOverviewCard*>(w)) {
            if (!shown.contains(card->project().id())) return true;
        } else if (const auto* area = dynamic_cast<const WorkspaceProjectArea*>(w)) {
            const auto& visible = organization.visibleWorkspaces();
            if (!workspacesMode || std::none_of(visible.begin(), visible.end(),
                                                [&](const auto& named) { return named.id == area->item().id; }))
                return true;
        }
    }
    return false;
}

void OverviewPage::scheduleFrames() {
    if (framesPending_) return;
    framesPending_ = true;
    QTimer::singleShot(0, this, [this] {
        framesPending_ = false;
        reportFrames();
    });
}

void OverviewPage::queueGrid(BandedProjectOverviewQtLayout& layout, const std::vector<VelmarProject>& projects,
                             std::map<UUID, ProjectOverviewCard*>& previous) {
    Fill::Grid grid{&layout, {}, 0};
    grid.ids.reserve(projects.size());
    for (const auto& project : projects) {
        grid.ids.push_back(project.id());
        // Kept cards wait for their place in order; the others are made a
        // few at a time.
        if (auto it = previous.find(project.id()); it != previous.end()) {
            // Out of the old content before it goes; shown in its turn.
            it->second->setParent(layout.parentWidget());
            spare_.insert(*it);
            previous.erase(it);
        }
    }
    fill_->grids.push_back(std::move(grid));
}

void OverviewPage::fillGrid(std::size_t made) {
    if (!fill_) return;
    auto& overview = context_.workspace.overview();
    std::size_t count = 0, moved = 0;
    // A workspace area's layout keeps its grid's last measure: a grid that
    // took cards tells it, or the page's height (and a scroll position
    // restored against it) would be that of the grid before.
    BandedProjectOverviewQtLayout* grown = nullptr;
    auto told = [&grown] {
        if (grown) grown->parentWidget()->updateGeometry();
        grown = nullptr;
    };
    // A kept card costs a move, not a build: many of them a turn, but not
    // thousands, or the turn holds the window.
    const std::size_t keptMost = made > std::numeric_limits<std::size_t>::max() / keptPerMade ? made : made * keptPerMade;
    while (fill_->current < fill_->grids.size() && count < made && moved < keptMost) {
        auto& grid = fill_->grids[fill_->current];
        if (grid.next >= grid.ids.size()) {
            ++fill_->current;
            continue;
        }
        if (grown != grid.layout) told();
        grown = grid.layout;
        const UUID id = grid.ids[grid.next++];
        // The project's value now: the list may have changed since the
        // rebuild, and a rebuild for that is on its way.
        const VelmarProject* project = overview.project(id);
        auto kept = spare_.find(id);
        if (!project) {
            if (kept != spare_.end()) {
                discardNow(kept->second);
                spare_.erase(kept);
            }
            continue;
        }
        ProjectOverviewCard* card = nullptr;
        if (kept != spare_.end()) {
            card = kept->second;
            cards_[id] = card;
            spare_.erase(kept);
            card->setProject(*project);
            ++moved;
        } else {
            card = cardFor(*project, grid.layout->nextParent());
            ++count;
        }
        grid.layout->addCard(card);
        // Below its band until the grid places it: where it was made it
        // would show over the band's first card for a frame.
        if (auto* band = card->parentWidget()) card->move(0, band->height());
        card->show();
    }
    told();
    while (fill_->current < fill_->grids.size() && fill_->grids[fill_->current].next >= fill_->grids[fill_->current].ids.size())
        ++fill_->current;
    if (fill_->current >= fill_->grids.size()) endFill();
}

void OverviewPage::scheduleFill() {
    if (!fill_) return;
    const auto generation = fill_->generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (!fill_ || fill_->generation != generation) return;
        fillGrid(cardsPerTurn);
        restoreScroll();
        if (fill_) scheduleFill();
        else scheduleFrames();
    });
}

void OverviewPage::restoreScroll() {
    if (!scrollTarget_) return;
    auto* bar = scroll_->verticalScrollBar();
    // The grid grew in the turn before: its new height is known once laid out.
    if (content_ && content_->layout()) content_->layout()->activate();
    if (bar->maximum() >= *scrollTarget_ || !fill_) {
        bar->setValue(*scrollTarget_);
        scrollTarget_.reset();
    }
}

void OverviewPage::endFill() {
    fill_.reset();
    for (auto& [id, card] : spare_) discardNow(card);
    spare_.clear();
}

void OverviewPage::reportFrames() {
    if (!content_) return;
    // What a layout pass brought into view shows its new state.
    ProjectOverviewCard::rebuildPendingInView();
    auto& workspace = context_.workspace;
    std::unordered_map<OverviewSelection, VelmarTerminal::PaneRect> frames;
    // The placed cards' own lists: a walk of the content would visit every
    // widget of thousands of cards.
    for (const auto& [id, card] : cards_)
        for (auto* marker : card->markers()) {
            if (!marker->isVisibleTo(content_)) continue;
            const QPoint at = marker->mapTo(content_, QPoint(0, 0));
            frames[marker->target()] = {double(at.x()), double(at.y()), double(marker->width()), double(marker->height())};
        }
    std::map<UUID, VelmarTerminal::PaneRect> viewports;
    for (const auto& [id, card] : cards_) {
        const QRect r = card->resourcesFrame();
        const QPoint at = card->mapTo(content_, r.topLeft());
        viewports[id] = {double(at.x()), double(at.y()), double(r.width()), double(r.height())};
    }
    workspace.overviewFrames = std::move(frames);
    workspace.overviewResourceViewports = std::move(viewports);
}

void OverviewPage::queryChanged() {
    auto& workspace = context_.workspace;
    const QString text = q(workspace.projectQuery());
    if (search_->text() != text) search_->setText(text);
    clear_->setVisible(!text.isEmpty());
    const auto filtered = workspace.filteredProjects();
    const auto& selection = workspace.overviewSelection();
    const bool kept = selection && std::any_of(filtered.begin(), filtered.end(),
                                               [&](const VelmarProject& p) { return p.id() == selection->projectID(); });
    if (!kept) workspace.setOverviewSelection(std::nullopt);
    scheduleRebuild();
}

void OverviewPage::selectionChanged() {
    auto& workspace = context_.workspace;
    const auto& selection = workspace.overviewSelection();
    if (!selection || workspace.overviewWorkspaceJump()) return;
    const bool row = selection->kind() == OverviewSelection::Case::session ||
                     selection->kind() == OverviewSelection::Case::persona;
    if (row) {
        if (auto* c = card(selection->projectID())) scrollIntoView(scroll_, c, 150);
        return;
    }
    if (!content_) return;
    if (auto* c = card(selection->projectID()))
        for (auto* marker : c->markers())
            if (marker->target() == *selection) scrollIntoView(scroll_, marker, 150);
}

void OverviewPage::jumpChanged() {
    const auto& jump = context_.workspace.overviewWorkspaceJump();
    if (!jump) return;
    if (auto it = areas_.find(*jump); it != areas_.end())
        scrollTo(scroll_, it->second->mapTo(content_, QPoint(0, 0)).y(), 150);
}

}  // namespace Velmarix
