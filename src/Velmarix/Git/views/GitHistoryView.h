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
#include <memory>
#include <optional>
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
    // Between the subject and the metadata line.
    static constexpr qreal lineSpacing = 5;
    static QFont subjectFont();
    static QFont metadataFont();
    static QFont metadataHashFont();
    // Each line as high as its fonts' line; a commit's row holds both, and
    // is at least as high as its graph.
    static qreal subjectHeight();
    static qreal metadataHeight();
    static int commitHeight();
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class GitLongLineObject;

// The commit text: read-only, unwrapped, both scroll bars. A document with
// the same text keeps the selection and the scroll position. A large text
// goes in piece by piece from the event loop, so the window answers while
// it fills. A line too long to lay out within a frame (a minified file)
// stands in the document as one object that draws only the pieces in view.
// Where each piece starts is worked out once per line, off the main thread;
// a drag inside such a line selects the characters under the pointer.
class GitDiffText final : public QTextEdit {
public:
    // UTF-16 code units of one piece, about; a piece ends with a whole line.
    static constexpr std::size_t pieceLength = 16384;
    // Longer lines (line end not counted) are drawn by the view itself.
    static constexpr std::size_t longLine = 4096;
    // A long line is shaped in pieces of about this many code units, each
    // ending with a whole character, the ones in view only.
    static constexpr std::size_t longLineChunk = 256;
    // A piece grows past the chunk to end where the bidirectional order
    // allows, up to this long.
    static constexpr std::size_t longestPiece = 2048;

    explicit GitDiffText(QWidget* parent = nullptr);
    ~GitDiffText() override;
    // Shows the first piece at once; the others follow.
    void display(const GitDiffDocument& document);
    const std::string& shownText() const { return shown_; }
    // Pieces of the shown text are still to come.
    bool filling() const { return position_ < static_cast<std::size_t>(full_.size()); }
    // The next piece now (one event loop pass would do it).
    void appendPiece();
    // Every piece still to come, now.
    void fillAll();

    // A piece of a long line: where it starts (code units from the line's
    // start), where it is drawn (x from the line's left edge), its width,
    // and whether it is a part of a right-to-left run, laid out so. In text
    // order; the last entry is the line's end and width.
    struct LongLinePiece {
        std::size_t from = 0;
        qreal x = 0;
        qreal width = 0;
        bool rightToLeft = false;
    };
    // The long lines in text order; measured once the worker has placed
    // every piece (until then only the first screen is known).
    std::size_t longLineCount() const { return longLines_.size(); }
    const std::vector<LongLinePiece>& longLinePieces(std::size_t line) const { return longLines_.at(line).pieces; }
    bool longLinesMeasured() const;
    // Waits for the worker and takes what it placed.
    void finishMeasuring();

    // What the last drawing of a long line shaped: its code units
    // [from, to), the pieces drawn there; and the most any one drawing
    // shaped.
    struct LongLineDrawing {
        std::size_t from = 0, to = 0, length = 0;
        std::vector<LongLinePiece> pieces;
    };
    const LongLineDrawing& lastLongLineDrawing() const { return lastDrawing_; }
    std::size_t mostShapedAtOnce() const { return mostShaped_; }

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class GitLongLineObject;
    struct Measuring;
    struct LongLine {
        std::size_t start = 0;   // in the text
        std::size_t length = 0;  // its line end not counted
        int position = 0;        // of its object in the document
        std::vector<std::pair<std::size_t, std::size_t>> marks;  // from the line's start
        QFont font;
        std::vector<LongLinePiece> pieces;  // ends with {length, width}
        std::vector<std::uint32_t> visual;  // the pieces from left to right
        bool measured = false;
    };
    static void orderPieces(LongLine& line);
    QSizeF longLineSize(const QTextCharFormat& format) const;
    void drawLongLine(QPainter& painter, const QRectF& rect, const QTextCharFormat& format);
    // The text of document positions [from, to), long lines whole.
    QString plainText(int from, int to) const;
    // The document position of a text position outside the long lines.
    int documentPosition(std::size_t textPosition) const;
    // The text position under a point of the viewport.
    std::size_t textPositionAt(QPointF point) const;
    // A long line that holds the text position strictly inside.
    const LongLine* longLineInside(std::size_t textPosition) const;
    // Selects text positions [anchor, position) precisely.
    void selectText(std::size_t anchor, std::size_t position);
    // A long line at a document position: its first pieces placed now, the
    // rest by the worker.
    void addLongLine(std::size_t start, std::size_t length, int position, const QFont& font);
    void takeMeasures();
    void copyTextSelection() const;
    void keepingTheView(QPointF point, const std::function<void()>& handle);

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
    std::unique_ptr<Measuring> measuring_;
    // A selection with an end inside a long line, in text positions; the
    // document's own selection then covers only the text around that line.
    std::optional<std::pair<std::size_t, std::size_t>> textSelection_;
    std::optional<std::size_t> dragAnchor_;
    std::pair<int, int> appliedCursor_{-1, -1};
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
