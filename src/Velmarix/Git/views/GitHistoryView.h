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

class GitLongLineObject;

// The commit text: read-only, unwrapped, both scroll bars. A document with
// the same text keeps the selection and the scroll position. A large text
// goes in piece by piece from the event loop, so the window answers while
// it fills. A line too long to lay out within a frame (a minified file)
// stands in the document as one object that draws only the characters in
// view; selecting it selects it whole, and a copy carries its whole text.
class GitDiffText final : public QTextEdit {
public:
    // UTF-16 code units of one piece, about; a piece ends with a whole line.
    static constexpr std::size_t pieceLength = 16384;
    // Longer lines (line end not counted) are drawn by the view itself.
    static constexpr std::size_t longLine = 4096;
    // A long line is shaped in pieces of this many code units, each at a
    // fixed place, the ones in view only.
    static constexpr std::size_t longLineChunk = 256;

    explicit GitDiffText(QWidget* parent = nullptr);
    // Shows the first piece at once; the others follow.
    void display(const GitDiffDocument& document);
    const std::string& shownText() const { return shown_; }
    // Pieces of the shown text are still to come.
    bool filling() const { return position_ < static_cast<std::size_t>(full_.size()); }
    // The next piece now (one event loop pass would do it).
    void appendPiece();
    // Every piece still to come, now.
    void fillAll();

    // What the last drawing of a long line shaped: its code units
    // [from, to); and the most any one drawing shaped.
    struct LongLineDrawing {
        std::size_t from = 0, to = 0, length = 0;
    };
    const LongLineDrawing& lastLongLineDrawing() const { return lastDrawing_; }
    std::size_t mostShapedAtOnce() const { return mostShaped_; }

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    friend class GitLongLineObject;
    struct LongLine {
        std::size_t start = 0;   // in the text
        std::size_t length = 0;  // its line end not counted
        int position = 0;        // of its object in the document
        std::vector<std::pair<std::size_t, std::size_t>> marks;  // from the line's start
    };
    QSizeF longLineSize(const QTextCharFormat& format) const;
    void drawLongLine(QPainter& painter, const QRectF& rect, const QTextCharFormat& format);
    // The text of document positions [from, to), long lines whole.
    QString plainText(int from, int to) const;
    // The document position of a text position outside the long lines.
    int documentPosition(std::size_t textPosition) const;

    std::string shown_;
    QString full_;
    std::vector<GitDiffDocument::Line> lines_;
    std::vector<GitDiffDocument::Mark> marks_;
    std::vector<LongLine> longLines_;
    std::size_t position_ = 0;
    std::size_t nextLine_ = 0;
    std::size_t nextMark_ = 0;
    std::uint64_t generation_ = 0;
    LongLineDrawing lastDrawing_;
    std::size_t mostShaped_ = 0;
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
    QLabel* errorLabel() const { return errorPlaceholder_; }
    QLabel* skippedNote() const { return skipped_; }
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
    QLabel* skipped_ = nullptr;  // references git refused, left out
    QListView* list_ = nullptr;
    GitHistoryListModel* items_ = nullptr;
    GitHistoryDelegate* delegate_ = nullptr;
    QPushButton* more_ = nullptr;
    QStackedWidget* detailsPane_ = nullptr;
    QLabel* detailsError_ = nullptr;
    GitDiffText* diff_ = nullptr;
    bool applyingSelection_ = false;
    VelmarPlatform::Connection connection_;
    VelmarPlatform::Connection language_;
};

}  // namespace Velmarix
