#pragma once
// The git tab: a header with the project, refresh and close; the commit
// list with its lane graph beside the styled text of the selected commit.
// Everything shown is read from the history model; every control calls
// one of its operations or the close action.
#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <vector>

#include "VelmarPlatform/Signal.h"
#include "Velmarix/Git/GitHistoryModel.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class GitElidedLabel;

// The rows of the model as list items; graph-only rows cannot be selected.
class GitHistoryListModel final : public QAbstractListModel {
public:
    enum Role { hashRole = Qt::UserRole + 1, graphRole, subjectRole, authorRole, dateRole, refsRole };
    using QAbstractListModel::QAbstractListModel;
    void setRows(const std::vector<VelmarRuntime::GitHistoryRow>& rows);
    const std::vector<VelmarRuntime::GitHistoryRow>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<VelmarRuntime::GitHistoryRow> rows_;
};

// Paints each line: graph, subject and metadata; no widget per row.
class GitHistoryDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    qreal graphWidth = 24;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The commit text: read-only, unwrapped, both scroll bars. A document with
// the same text keeps the selection and the scroll position.
class GitDiffText final : public QTextEdit {
public:
    explicit GitDiffText(QWidget* parent = nullptr);
    void display(const GitDiffDocument& document);
    const std::string& shownText() const { return shown_; }

private:
    std::string shown_;
};

class GitHistoryView final : public QWidget {
public:
    GitHistoryView(GitHistoryModel& model, VelmarOnboarding::OnboardingModel& setup, std::function<void()> close,
                   QWidget* parent = nullptr);

    QListView* list() const { return list_; }
    GitHistoryListModel* listModel() const { return items_; }
    GitDiffText* diffText() const { return diff_; }
    GitElidedLabel* title() const { return title_; }
    QToolButton* refreshButton() const { return refresh_; }
    QPushButton* moreButton() const { return more_; }
    // "error", "history", "loading" or "empty"; the details pane's
    // "loading", "error", "text" or "none".
    QString contentState() const;
    QString detailsState() const;
    qreal graphWidth() const { return delegate_->graphWidth; }

private:
    void refresh(std::string_view field);
    void showRows();
    void showSelection();
    void showDetails();

    GitHistoryModel& model_;
    VelmarOnboarding::OnboardingModel& setup_;
    std::function<void()> close_;
    GitElidedLabel* title_ = nullptr;
    QWidget* spinner_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLabel* errorPlaceholder_ = nullptr;
    QLabel* emptyPlaceholder_ = nullptr;
    QListView* list_ = nullptr;
    GitHistoryListModel* items_ = nullptr;
    GitHistoryDelegate* delegate_ = nullptr;
    QPushButton* more_ = nullptr;
    QStackedWidget* detailsPane_ = nullptr;
    QLabel* detailsError_ = nullptr;
    GitDiffText* diff_ = nullptr;
    bool applyingSelection_ = false;
    VelmarPlatform::Connection connection_;
};

}  // namespace Velmarix
