/*
 * Builds a small panel from one git status and keeps no link to that status, so a changed status
 * needs a new widget. The constructor creates the branch line and one label per kind of change,
 * and stores each label's full text beside it. Every resize then goes through fitTreeLine(), which
 * works from those stored texts to choose the font size and shorten what doesn't fit. The tooltip
 * and the accessible name both come from details().
 */
#include "Velmarix/Git/views/ProjectGitSummary.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Git/views/GitText.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The colour is taken by value, so the shared constants keep their full opacity.
QColor faded(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

const QColor green(48, 209, 88);
const QColor orange(255, 159, 10);

}  // namespace

// The clean line is added to the counts and doesn't replace them. A clean branch with an upstream
// gives five entries: branch, clean, changes, upstream and the tracking note. A changed one
// without an upstream gives three.
std::string ProjectGitSummary::details(const VelmarRuntime::ProjectGitStatus& s,
                                       const VelmarOnboarding::OnboardingModel& setup) {
    std::string text = "Git \u00B7 " + s.branch;
    if (s.clean()) text += "\n" + setup.text("git.clean");
    text += "\n" + setup.text("git.changes", s.staged, s.modified, s.untracked, s.conflicts);
    if (s.upstream) {
        text += "\n" + setup.text("git.upstream", *s.upstream, s.ahead, s.behind);
        text += "\n" + setup.text("git.local_tracking");
    } else {
        text += "\n" + setup.text("git.no_upstream");
    }
    return text;
}

ProjectGitSummary::ProjectGitSummary(const VelmarRuntime::ProjectGitStatus& s, VelmarOnboarding::OnboardingModel& setup,
                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName("projectGitSummary");
    const QFont font = systemFont(11, QFont::Medium);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(9, 7, 9, 7);
    column->setSpacing(5);

    auto* branchLine = new QHBoxLayout;
    branchLine->setSpacing(9);
    branch_ = new GitElidedLabel(this);
    branch_->setObjectName("gitBranch");
    branch_->setFont(font);
    setLabelColor(branch_, Palette::secondaryText());
    branch_->setFullText(gitSymbol("arrow.triangle.branch") + " " + gitDisplayText(s.branch));
    branchLine->addWidget(branch_, 1);
    auto arrow = [&](const QString& text) {
        auto* label = plainLabel(text, font, Palette::secondaryText(), this);
        branchLine->addWidget(label);
        distance_.push_back(label);
    };
    // A zero distance gets no label: ahead 2 and behind 0 shows "↑2" alone, and distance() returns
    // one entry.
    if (s.ahead >= 1) arrow(QString("↑%1").arg(s.ahead));
    if (s.behind >= 1) arrow(QString("↓%1").arg(s.behind));
    column->addLayout(branchLine);

    tree_ = new QWidget(this);
    tree_->setObjectName("gitTree");
    auto* treeLine = new QHBoxLayout(tree_);
    treeLine->setContentsMargins(0, 0, 0, 0);
    treeLine->setSpacing(8);
    auto item = [&](const QString& text, const QColor& color) {
        auto* label = plainLabel(text, font, color, tree_);
        label->setMinimumWidth(1);  // shrinks, then elides
        treeLine->addWidget(label);
        // The label and its full text must stay at the same index in both lists, as fitTreeLine()
        // pairs them by position. The text is kept apart because the label's own may later be
        // elided.
        items_.push_back(label);
        itemTexts_.push_back(text);
    };
    if (s.clean()) item(gitSymbol("checkmark.circle") + " " + q(setup.text("git.clean")), faded(green, 0.85));
    // Conflicts come first among the changes, and a count of zero adds nothing: 2 staged and 1
    // untracked files make two labels.
    if (s.conflicts >= 1) item(q(setup.text("overview.git_conflicts", s.conflicts)), orange);
    if (s.staged >= 1) item(q(setup.text("overview.git_staged", s.staged)), faded(green, 0.85));
    if (s.modified >= 1) item(q(setup.text("overview.git_modified", s.modified)), faded(orange, 0.9));
    if (s.untracked >= 1) item(q(setup.text("overview.git_untracked", s.untracked)), Palette::secondaryText());
    treeLine->addStretch(1);
    column->addWidget(tree_);

    const QString tip = gitDisplayText(details(s, setup));
    setToolTip(gitToolTip(tip));
    setAccessibleName(tip);
}

QStringList ProjectGitSummary::treeItems() const {
    QStringList out;
    for (auto* l : items_) out << l->text();
    return out;
}

QStringList ProjectGitSummary::distance() const {
    QStringList out;
    for (auto* l : distance_) out << l->text();
    return out;
}

// Qt lets the layout handle a resize before the widget does, so tree_ already has its new width
// when fitTreeLine() reads it.
void ProjectGitSummary::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitTreeLine();
}

// Shrinks the working-tree line to 85 % to fit, then elides its items.
void ProjectGitSummary::fitTreeLine() {
    // Also guards the division by the item count and the unsigned size() - 1 below.
    if (items_.empty()) return;
    // The 8 is the spacing set on the tree line in the constructor and must change with it. Three
    // items in 316 pixels leave 300 for text.
    const int room = tree_->width() - 8 * static_cast<int>(items_.size() - 1);
    // Starts from the full size on each call, so widening the panel brings back the larger font
    // and the whole texts.
    QFont font = systemFont(11, QFont::Medium);
    auto needed = [&](const QFont& f) {
        const QFontMetrics metrics(f);
        int total = 0;
        for (const auto& t : itemTexts_) total += metrics.horizontalAdvance(t);
        return total;
    };
    // 11 * 0.85 + 0.5 is 9.85, which the cast cuts to 9 pixels.
    if (needed(font) > room) font.setPixelSize(std::max(1, static_cast<int>(11 * 0.85 + 0.5)));
    const QFontMetrics metrics(font);
    // An equal share for each item, 100 pixels for three items in 300. It applies once the smaller
    // font is still too wide, and then a short text doesn't pass its spare room on to a longer
    // one.
    const int each = std::max(0, room / static_cast<int>(items_.size()));
    const bool fits = needed(font) <= room;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        items_[i]->setFont(font);
        items_[i]->setText(fits ? itemTexts_[i] : metrics.elidedText(itemTexts_[i], Qt::ElideRight, each));
    }
}

}  // namespace Velmarix
