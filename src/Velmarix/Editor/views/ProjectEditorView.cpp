/*
 * Builds the project editor's pane: toolbar, file tree, tabs, notices, web editor, status bar and
 * a floating file search, all drawn from a ProjectEditorModel. Control runs in a loop: input calls
 * the model, the model's change signals call refresh(), and refresh() rewrites the widgets and
 * hands the bridge a configuration through render(). Since refresh() runs for nearly any change,
 * the tree, the tabs and render() compare a signature with the last one before doing costly work.
 * The web view is borrowed: the constructor takes it in and releaseWebView() gives it back before
 * the pane's children are deleted.
 */
#include "Velmarix/Editor/views/ProjectEditorView.h"

#include <QAbstractListModel>
#include <QAction>
#include <QDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Editor/views/EditorSearchField.h"
#include "Velmarix/Editor/views/EditorWebSurface.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Kit/views/TerminalTools.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarEditor::EditorFileEntry;

namespace {

// This is 2 * 1024 * 1024 bytes. refreshStatus() compares with a strict greater-than, so a text of
// exactly this size is not yet shown as large.
constexpr std::size_t largeModeBytes = 2'097'152;
// The role under which both list models give the path as it is in the entry. Display texts have
// hidden characters marked, so a path sent back to the model must come from this role and not from
// the text shown.
constexpr int pathRole = Qt::UserRole + 1;

// The pane each model shows now: an older pane that goes away later must
// not switch off the editor a newer pane shows.
std::map<const ProjectEditorModel*, const ProjectEditorView*>& shownPanes() {
    // The model's address is only a key here and is not followed. showEvent() enters a pane,
    // replacing the one before it, and the destructor removes the entry if it still names that
    // pane.
    static std::map<const ProjectEditorModel*, const ProjectEditorView*> panes;
    return panes;
}

// Empty pieces are dropped, so leading, doubled and trailing slashes leave no trace: "/a//b/"
// gives "a" and "b", and an empty path gives an empty list.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) out.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// "src/ui/a.cpp" gives "a.cpp". A path without any component, such as "/", is returned whole, so
// that a row or tab still has a text.
std::string lastComponent(const std::string& path) {
    auto parts = components(path);
    return parts.empty() ? path : parts.back();
}

// Builds Qt's portable text and lets Qt parse it: control and shift with the key "m" become
// "Ctrl+Shift+M". A missing shortcut or an empty key gives an empty sequence, which removes the
// shortcut from an action it is set on.
QKeySequence keySequence(const std::optional<HotkeyMenuShortcut>& shortcut) {
    if (!shortcut || shortcut->key.empty()) return {};
    QString text;
    if (shortcut->control) text += QStringLiteral("Ctrl+");
    if (shortcut->option) text += QStringLiteral("Alt+");
    if (shortcut->shift) text += QStringLiteral("Shift+");
    // The store's command modifier is written as Qt's "Meta", which is the Super key on Linux.
    if (shortcut->command) text += QStringLiteral("Meta+");
    text += QString::fromStdString(shortcut->key).toUpper();
    return QKeySequence::fromString(text, QKeySequence::PortableText);
}

QColor orange(double opacity) { return withOpacity(Palette::systemOrange(), opacity); }

QColor accent(double opacity) { return withOpacity(Palette::accent(), opacity); }

// The colour goes into the style sheet as #AARRGGBB, so a translucent colour keeps its opacity;
// the plain name() would drop it.
QPushButton* textButton(QWidget* parent, const QColor& colour) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(systemFont(11, QFont::Medium));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; padding: 3px 8px; border-radius: 6px; "
                                         "background: rgba(255,255,255,0.06); }"
                                         "QPushButton:hover { background: rgba(255,255,255,0.12); }")
                              .arg(colour.name(QColor::HexArgb)));
    return button;
}

QToolButton* symbolButton(const char* symbol, const QColor& colour, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(QString::fromLatin1(symbol), 13, colour));
    button->setAutoRaise(true);
    return button;
}

}  // namespace

// A one-line label that shortens its text in the middle and keeps the whole
// text as its tooltip.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // The width hint is ignored because the text shown depends on the width given. If the
        // label asked for room by its text, a long path would push its neighbours aside, and
        // shortening would change the hint again.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    void setFullText(const QString& text) {
        // Names and paths come from outside: plain, their hidden characters marked.
        const QString marked = markedText(text);
        if (marked == full_) return;
        full_ = marked;
        setPlainTip(this, full_);
        elide();
    }
    // The whole marked text without the shortening, and so not always the very string handed to
    // setFullText().
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // The shortened text fits one width only, so each new size cuts it again from full_ and
        // not from what is shown now.
        elide();
    }

private:
    void elide() {
        // Before the first layout the label may have no width. The full text is set then, and the
        // resize that follows shortens it.
        const int width = std::max(0, contentsRect().width());
        setText(width > 0 ? fontMetrics().elidedText(full_, Qt::ElideMiddle, width) : full_);
    }
    QString full_;
};

// The tree's rows: `visibleEntries` as the model orders them.
class EditorTreeRows final : public QAbstractListModel {
public:
    explicit EditorTreeRows(QObject* parent) : QAbstractListModel(parent) {}
    void setRows(std::vector<EditorFileEntry> entries, std::set<std::string> expanded) {
        // Equal entries keep the model as it is, since a reset makes the view lose its current row
        // and its place. A change of the expanded set alone only repaints the rows, which is
        // enough to turn a chevron.
        if (entries == entries_) {
            if (expanded != expanded_) {
                expanded_ = std::move(expanded);
                if (!entries_.empty()) Q_EMIT dataChanged(index(0), index(rowCount({}) - 1));
            }
            return;
        }
        beginResetModel();
        entries_ = std::move(entries);
        expanded_ = std::move(expanded);
        endResetModel();
    }
    const std::vector<EditorFileEntry>& entries() const { return entries_; }
    bool expanded(const std::string& path) const { return expanded_.contains(path); }
    // A linear search by path, giving -1 for a path that is not among the rows shown. Callers take
    // that as "select nothing" and must not build an index from it.
    int row(const std::string& path) const {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].path == path) return static_cast<int>(i);
        return -1;
    }
    int rowCount(const QModelIndex& parent) const override {
        // The tree is a flat list to Qt: no row has children, and the depth is only painted, from
        // the number of components in the path.
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // An index kept from a longer list can point past the end after the entries change; it
        // gets an empty value instead of a read beyond the vector.
        if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) return {};
        const auto& entry = entries_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole: return markedText(entry.name());
            case Qt::ToolTipRole: return plainTip(entry.path);
            case pathRole: return qs(entry.path);
            default: return {};
        }
    }

private:
    std::vector<EditorFileEntry> entries_;
    std::set<std::string> expanded_;
};

namespace {

// Indent by depth, chevron and folder or a spacer and the document, the name.
class EditorTreeDelegate final : public QStyledItemDelegate {
public:
    EditorTreeDelegate(EditorTreeRows* rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // 26 pixels: an 18 pixel line with 4 above and below. The height must be the same for all
        // rows, as the view is told that its items are uniform and may measure one for all.
        return QSize(option.rect.width(), 4 + 18 + 4);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The entry is read from rows_ rather than through data(), because painting needs the
        // directory flag and the expanded state. The delegate therefore works only in a view whose
        // model is this same rows_, with no sorting or filtering model between them.
        const auto& entry = rows_->entries()[static_cast<std::size_t>(index.row())];
        painter->save();
        if (option.state & QStyle::State_Selected) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(option.rect.adjusted(4, 0, -4, 0)), 5, 5);
            painter->fillPath(shape, Palette::white(0.1));
        }
        // For "src/ui/a.cpp" the indentation is 28, so the row's content begins 38 pixels from the
        // left edge.
        int x = option.rect.left() + 10 + editorTreeIndentation(entry.path);
        const int middle = option.rect.top() + option.rect.height() / 2;
        if (entry.directory) {
            const bool open = rows_->expanded(entry.path);
            painter->drawPixmap(QRect(x, middle - 5, 10, 10),
                                symbolPixmap(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 10,
                                             Palette::secondaryText(), painter->device()->devicePixelRatioF()));
        }
        // The chevron's 10 pixels and the gap are skipped for files too, which keeps file and
        // folder symbols of one depth in one column.
        x += 10 + 7;
        const QString icon = entry.directory ? QStringLiteral("folder.fill") : QStringLiteral("doc.text");
        painter->drawPixmap(QRect(x, middle - 7, 14, 14),
                            symbolPixmap(icon, 14, entry.directory ? accent(0.8) : Palette::secondaryText(),
                                         painter->device()->devicePixelRatioF()));
        x += 14 + 7;
        const QFont font = systemFont(12);
        painter->setFont(font);
        painter->setPen(Palette::primaryText());
        // The width is clamped at zero: in a narrow sidebar a deep path can push the start of the
        // text past the right edge.
        const QRect text(x, option.rect.top(), std::max(0, option.rect.right() - 8 - x), option.rect.height());
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(qs(entry.name()), Qt::ElideMiddle, text.width()));
        painter->restore();
    }

private:
    EditorTreeRows* rows_;
};

}  // namespace

// The quick search's rows: `results` and the highlighted index.
class EditorResultRows final : public QAbstractListModel {
public:
    explicit EditorResultRows(QObject* parent) : QAbstractListModel(parent) {}
    void setResults(const std::vector<EditorFileEntry>& results) {
        // Every refresh while the search is open passes the results in. Equal ones must not reset
        // the model, or the list would lose its scroll position at each unrelated change.
        if (results == results_) return;
        beginResetModel();
        results_ = results;
        endResetModel();
    }
    void setHighlight(std::int64_t highlight) {
        if (highlight == highlight_) return;
        // Just the old and the new row need repainting. The bounds are checked for both, because
        // the old highlight may come from a longer list: with 3 results left, an old highlight of
        // 8 has no row to repaint.
        const auto old = highlight_;
        highlight_ = highlight;
        for (auto row : {old, highlight})
            if (row >= 0 && row < static_cast<std::int64_t>(results_.size()))
                Q_EMIT dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
    }
    std::int64_t highlight() const { return highlight_; }
    const std::vector<EditorFileEntry>& results() const { return results_; }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(results_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(results_.size())) return {};
        const auto& entry = results_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole: return markedText(lastComponent(entry.path));
            case pathRole: return qs(entry.path);
            // The display role gives only the last component, so two files of one name sound
            // alike; the description tells a screen reader which is which.
            case Qt::AccessibleDescriptionRole: return markedText(entry.path);
            default: return {};
        }
    }

private:
    std::vector<EditorFileEntry> results_;
    std::int64_t highlight_ = 0;
};

namespace {

// A result: the document symbol, the name over its path, the return symbol
// on the highlighted row.
class EditorResultDelegate final : public QStyledItemDelegate {
public:
    EditorResultDelegate(EditorResultRows* rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // 62 pixels: 3 of gap above, 12 of padding, 17 for the name, 4 between, 14 for the path
        // and 12 of padding. paint() places its texts by the same numbers, so both have to change
        // together.
        return QSize(option.rect.width(), 3 + 12 + 17 + 4 + 14 + 12);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& entry = rows_->results()[static_cast<std::size_t>(index.row())];
        const bool highlighted = index.row() == rows_->highlight();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The 3 pixels at the top stay unpainted and form the gap between two highlighted shapes'
        // places.
        const QRect row = option.rect.adjusted(0, 3, 0, 0);
        if (highlighted) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(row), 8, 8);
            painter->fillPath(shape, accent(0.14));
        }
        const QRect content = row.adjusted(12, 12, -12, -12);
        const qreal ratio = painter->device()->devicePixelRatioF();
        painter->drawPixmap(QRect(content.left(), content.top() + (content.height() - 16) / 2, 16, 16),
                            symbolPixmap(QStringLiteral("doc.text"), 16, Palette::accent(), ratio));
        int right = content.right();
        if (highlighted) {
            painter->drawPixmap(QRect(right - 14, content.top() + (content.height() - 14) / 2, 14, 14),
                                symbolPixmap(QStringLiteral("return"), 14, Palette::secondaryText(), ratio));
            // The return symbol's room is taken off the right edge before the text width is worked
            // out, so the highlighted row shortens its name and path earlier instead of drawing
            // under the symbol.
            right -= 14 + 12;
        }
        const int x = content.left() + 16 + 12;
        const int width = std::max(0, right - x);
        const QFont name = systemFont(13, QFont::Medium);
        painter->setFont(name);
        painter->setPen(Palette::primaryText());
        painter->drawText(QRect(x, content.top(), width, 17), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(name).elidedText(markedText(lastComponent(entry.path)), Qt::ElideRight, width));
        const QFont path = monospacedFont(11);
        painter->setFont(path);
        painter->setPen(Palette::secondaryText());
        painter->drawText(QRect(x, content.top() + 17 + 4, width, 14), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(path).elidedText(markedText(entry.path), Qt::ElideMiddle, width));
        painter->restore();
    }

private:
    EditorResultRows* rows_;
};

// The find-file button: the symbol, the title and the current shortcut in
// the secondary colour, on the tool surface.
class FindFileButton final : public TerminalToolSurfaceButton {
public:
    explicit FindFileButton(QWidget* parent) : TerminalToolSurfaceButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setTexts(const QString& title, const QString& shortcut) {
        // refreshToolbar() passes both texts at each refresh, so equal ones end here. A changed
        // text alters sizeHint(), and updateGeometry() is what makes the layout ask for it again;
        // update() alone would repaint at the old width.
        if (title == title_ && shortcut == shortcut_) return;
        title_ = title;
        shortcut_ = shortcut;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(systemFont(12, QFont::Medium));
        // These steps mirror paintEvent(): 9 of padding, a 13 pixel symbol, a gap of 8, the title
        // and 9 of padding. A title 50 pixels wide gives 89; a shortcut 30 wide adds 38 and makes
        // it 127.
        int width = 9 + 13 + 8 + metrics.horizontalAdvance(title_) + 9;
        if (!shortcut_.isEmpty()) width += 8 + metrics.horizontalAdvance(shortcut_);
        return QSize(width, 32);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base class paints the tool surface first; the symbol and texts go on top of it.
        TerminalToolSurfaceButton::paintEvent(event);
        QPainter p(this);
        const QFont font = systemFont(12, QFont::Medium);
        const QFontMetrics metrics(font);
        int x = 9;
        p.drawPixmap(QRect(x, (height() - 13) / 2, 13, 13),
                     symbolPixmap(QStringLiteral("magnifyingglass"), 13, Palette::primaryText(), devicePixelRatioF()));
        x += 13 + 8;
        p.setFont(font);
        p.setPen(Palette::primaryText());
        p.drawText(QRect(x, 0, metrics.horizontalAdvance(title_), height()), Qt::AlignVCenter, title_);
        x += metrics.horizontalAdvance(title_) + 8;
        if (!shortcut_.isEmpty()) {
            p.setPen(Palette::secondaryText());
            p.drawText(QRect(x, 0, metrics.horizontalAdvance(shortcut_), height()), Qt::AlignVCenter, shortcut_);
        }
    }

private:
    QString title_;
    QString shortcut_;
};

// A tab: the select part (symbol, title, the dirty dot) and the close button,
// on the card colour or the accent with its bottom capsule when selected.
class EditorTab final : public QWidget {
public:
    EditorTab(bool selected, QWidget* parent) : QWidget(parent), selected_(selected) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    bool selected() const { return selected_; }
    void setSelected(bool selected) {
        // refreshTabs() calls this for each tab at each refresh, so only a real change repaints.
        // The selection can move this way without rebuilding the strip.
        if (selected == selected_) return;
        selected_ = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(shape, selected_ ? accent(0.13) : Palette::card());
        if (selected_) {
            QPainterPath capsule;
            // A bar 2 pixels high on the bottom edge, 8 pixels in from each side: on a tab 100
            // wide it runs from 8 to 92.
            capsule.addRoundedRect(QRectF(8, height() - 2, width() - 16, 2), 1, 1);
            p.fillPath(capsule, Palette::accent());
        }
    }

private:
    bool selected_;
};

class DirtyDot final : public QWidget {
public:
    // The mark for unsaved changes; refreshTabs() adds one to a dirty document's tab.
    explicit DirtyDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::accent());
        p.drawEllipse(rect());
    }
};

// The quick search panel's look: the sidebar colour in a rounded shape with
// a faint white border.
class SearchPanel final : public QFrame {
public:
    explicit SearchPanel(QWidget* parent) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half pixel on each side puts the centre of the 1 pixel border inside the widget, so
        // the line is neither cut at the edge nor spread over two pixels.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
        p.fillPath(shape, Palette::sidebar());
        p.setPen(QPen(Palette::white(0.15), 1));
        p.drawPath(shape);
    }
};

}  // namespace

int editorTreeIndentation(const std::string& path) {
    // One step of 14 pixels for each folder above the entry: "src" gives 0 and "src/ui/a.cpp"
    // gives 28. An empty path would give -1 steps and is clamped to 0.
    return std::max(0, static_cast<int>(components(path).size()) - 1) * 14;
}

// ---- the pane ----------------------------------------------------------------------------------

bool ProjectEditorView::german() const { return setup_.language() == VelmarOnboarding::AppLanguage::german; }

// The order matters: the widgets are built first, then the web view is taken in, then the signals
// are connected, and refresh() comes last. refresh() touches the widgets of all the build steps,
// so no signal may reach it before they exist. The surface may be null, which leaves webHost_
// empty.
ProjectEditorView::ProjectEditorView(ProjectEditorModel& model, VelmarOnboarding::OnboardingModel& setup,
                                     EditorWebSurface* surface, QWidget* parent)
    : QWidget(parent), model_(model), setup_(setup) {
    setObjectName(QStringLiteral("editor-page"));
    fillBackground(this, Palette::background());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildToolbar());
    outer->addWidget(dividerLine(this));
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    sidebar_ = buildSidebar();
    sidebar_->setMinimumWidth(190);
    sidebar_->setMaximumWidth(320);
    column_ = buildColumn();
    column_->setMinimumWidth(360);
    split_->addWidget(sidebar_);
    split_->addWidget(column_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({250, 800});
    outer->addWidget(split_, 1);
    // The search panel is a child of the pane but in no layout. It floats over the columns, and
    // placeSearch() gives it its position.
    search_ = buildFileSearch();

    // The one web view of the bridge moves into this pane.
    if (surface)
        if (QWidget* view = surface->view()) {
            // Setting the parent takes the view out of whichever pane held it before. That pane
            // later finds a different parent in releaseWebView() and leaves the view alone.
            web_ = view;
            view->setParent(webHost_);
            webHost_->layout()->addWidget(view);
            // Qt hides a widget when its parent changes, so it has to be shown again.
            view->show();
        }
    // The empty state and the web host share one grid cell, so the stacking order decides which of
    // them is seen.
    empty_->raise();

    connections_.push_back(model_.changed.connect([this](std::string_view name) {
        // A new session or hotkey store brings its own signals, so these are connected before the
        // refresh; otherwise later changes in the new object would go unseen.
        if (name == "current") subscribe();
        if (name == "hotkeys") subscribeHotkeys();
        refresh();
    }));
    // The lambda is generic because the properties hold different types. The new value is ignored:
    // refresh() reads everything from the model again, so one handler does for all of them.
    auto on = [this](auto& property) {
        connections_.push_back(property.changed.connect([this](const auto&) { refresh(); }));
    };
    on(model_.results);
    on(model_.searchPresented);
    on(model_.searchSelection);
    on(model_.sidebarVisible);
    on(model_.comparing);
    on(model_.discardingExternal);
    on(model_.errorKey);
    on(model_.loading);
    on(model_.saving);
    on(model_.revealedURL);
    on(model_.focusToken);
    // A request for the keyboard and not a state to show, so it stays out of refresh(). A hidden
    // pane leaves it alone, or it would pull the keyboard away from the pane in view.
    connections_.push_back(model_.treeFocus.changed.connect([this](const auto&) {
        if (isVisible()) focusTree();
    }));
    connections_.push_back(setup_.languageChanged().connect([this](const auto&) { refresh(); }));
    // The signals tell only of later changes, so the session and the store already present are
    // subscribed by hand.
    subscribe();
    subscribeHotkeys();
    refresh();
}

void ProjectEditorView::subscribeHotkeys() {
    // Tooltips, labels and the menu's shortcuts follow the bindings and the recorder.
    hotkeyConnections_.clear();
    // The old connections are released before the new store is looked at. This leaves none behind
    // when the model has no store, and one set, not two, when the store is announced again.
    HotkeyStore* hotkeys = model_.hotkeys;
    if (!hotkeys) return;
    hotkeyConnections_.push_back(hotkeys->isRecording.changed.connect([this](const auto&) { refresh(); }));
    hotkeyConnections_.push_back(hotkeys->revision.changed.connect([this](const auto&) { refresh(); }));
    hotkeyConnections_.push_back(hotkeys->overridesChanged.connect([this] { refresh(); }));
}

ProjectEditorView::~ProjectEditorView() {
    // The connections go first, so that a change signalled by setActive(false) below cannot run
    // refresh() on a pane that is being destroyed.
    connections_.clear();
    sessionConnections_.clear();
    hotkeyConnections_.clear();
    auto& panes = shownPanes();
    // The editor is switched off only if no other pane has registered for this model since. When a
    // replacement is shown before this pane goes, the entry names the replacement and the editor
    // stays active.
    if (auto found = panes.find(&model_); found != panes.end() && found->second == this) {
        panes.erase(found);
        model_.setActive(false);
    }
    releaseWebView();
}

void ProjectEditorView::releaseWebView() {
    // Only while this pane still holds it: a newer pane may have taken it.
    if (!web_ || !webHost_ || web_->parentWidget() != webHost_) return;
    // Qt deletes a widget's children with it, so the view must have no parent by the time the pane
    // goes. It is hidden first, because a visible widget without a parent would be a window of its
    // own.
    webHost_->layout()->removeWidget(web_);
    web_->hide();
    web_->setParent(nullptr);
}

std::vector<QWidget*> ProjectEditorView::tabWidgets() const { return tabWidgets_; }

QString ProjectEditorView::statusPathText() const { return statusPath_->fullText(); }

// The cast holds because buildToolbar() puts an ElidedLabel into title_ and nothing here replaces
// it.
QString ProjectEditorView::titleText() const { return static_cast<ElidedLabel*>(title_)->fullText(); }

void ProjectEditorView::subscribe() {
    // All connections to the session and its documents are rebuilt at once instead of matching
    // added and removed documents one by one. Without a session the list stays empty.
    sessionConnections_.clear();
    const auto session = model_.current();
    if (!session) return;
    sessionConnections_.push_back(session->changed.connect([this](std::string_view name) {
        // Opened documents need connections of their own, or their edits would not reach
        // refresh().
        if (name == "documents") subscribe();
        refresh();
    }));
    for (const auto& document : session->documents)
        sessionConnections_.push_back(document->changed.connect([this](std::string_view name) {
            // Counts edits so that render() can notice a changed text by comparing a number
            // instead of the text itself.
            if (name == "text") ++textChanges_;
            refresh();
        }));
}

QWidget* ProjectEditorView::buildToolbar() {
    auto* bar = new QWidget(this);
    fillBackground(bar, Palette::sidebar());
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    // The button only writes the model. The property's change signal then runs refresh(), and
    // refreshTree() shows or hides the sidebar; most controls of the pane work in this roundabout
    // way, so a hotkey that changes the model has the same effect.
    sidebarToggle_ = new TerminalToolButton(TerminalToolLabel{"sidebar.left"}, [this] {
        model_.sidebarVisible.set(!model_.sidebarVisible.get());
    }, bar);
    sidebarToggle_->setObjectName(QStringLiteral("editor-sidebar"));
    row->addWidget(sidebarToggle_);
    row->addWidget(new SymbolView(QStringLiteral("curlybraces"), 16, Palette::accent(), bar));
    auto* title = new ElidedLabel(bar);
    title->setFont(systemFont(13, QFont::DemiBold));
    setLabelColor(title, Palette::primaryText());
    // ElidedLabel makes its text selectable; the title switches that off again.
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    title_ = title;
    row->addWidget(title_, 1);
    progress_ = new QProgressBar(bar);
    // A range from 0 to 0 makes Qt show a moving busy bar, as no share of the work is known.
    // refreshToolbar() shows it while the model loads or saves.
    progress_->setRange(0, 0);
    progress_->setFixedSize(60, 6);
    progress_->setTextVisible(false);
    row->addWidget(progress_);
    auto* find = new FindFileButton(bar);
    connect(find, &QAbstractButton::clicked, this, [this] { model_.showSearch(); });
    findFile_ = find;
    row->addWidget(findFile_);
    save_ = new TerminalToolButton(TerminalToolLabel{"square.and.arrow.down", setup_.text("editor.save")}, [this] {
        model_.save();
    }, bar);
    save_->setObjectName(QStringLiteral("editor-save"));
    row->addWidget(save_);
    return bar;
}

QWidget* ProjectEditorView::buildSidebar() {
    auto* side = new QWidget(this);
    fillBackground(side, Palette::sidebar());
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(14, 14, 14, 14);
    filesTitle_ = plainLabel(QString(), systemFont(11, QFont::DemiBold), Palette::secondaryText(), side);
    header->addWidget(filesTitle_);
    header->addStretch(1);
    refresh_ = symbolButton("arrow.clockwise", Palette::secondaryText(), side);
    connect(refresh_, &QToolButton::clicked, this, [this] { model_.refreshIndex(nullptr, {}, {}); });
    header->addWidget(refresh_);
    column->addLayout(header);

    revealed_ = plainLabel(QString(), monospacedFont(10), Palette::secondaryText(), side);
    revealed_->setWordWrap(true);
    revealed_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    revealed_->setContentsMargins(14, 0, 14, 10);
    column->addWidget(revealed_);

    // The row model must exist before the view and the delegate that use it, and it must be set on
    // the view before selectionModel() is connected below, because setModel() makes a new
    // selection model.
    treeRows_ = new EditorTreeRows(this);
    tree_ = new QListView(side);
    tree_->setModel(treeRows_);
    tree_->setItemDelegate(new EditorTreeDelegate(treeRows_, tree_));
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree_->setUniformItemSizes(true);
    tree_->viewport()->setAutoFillBackground(false);
    tree_->setAutoFillBackground(false);
    // The filter sees the tree's keys before the list does, which lets treeKey() give Return,
    // Escape and the left and right arrows a meaning of their own.
    tree_->installEventFilter(this);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        // This records moves by the keys that the list handles itself, such as up and down. An
        // invalid index is ignored, so a rebuild that drops the current row does not wipe
        // treeSelection_, and refreshTree() can find the row again.
        if (index.isValid()) treeSelection_ = index.data(pathRole).toString().toStdString();
    });
    connect(tree_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        const auto& entry = treeRows_->entries()[static_cast<std::size_t>(index.row())];
        treeSelection_ = entry.path;
        activate(entry.path, entry.directory);
    });
    column->addWidget(tree_, 1);

    limit_ = plainLabel(QString(), systemFont(10), Palette::systemOrange(), side);
    limit_->setWordWrap(true);
    limit_->setContentsMargins(12, 12, 12, 12);
    column->addWidget(limit_);
    // Unlike the index limit above it, this hint has no condition: refreshTree() gives it a text
    // at each refresh and does not hide it.
    treeHint_ = plainLabel(QString(), systemFont(10), Palette::tertiaryText(), side);
    treeHint_->setWordWrap(true);
    treeHint_->setContentsMargins(12, 12, 12, 12);
    column->addWidget(treeHint_);
    return side;
}

QWidget* ProjectEditorView::buildConflictBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    fillBackground(bar, orange(0.08));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(new SymbolView(QStringLiteral("arrow.triangle.2.circlepath"), 12, Palette::systemOrange(), bar));
    conflictText_ = plainLabel(QString(), systemFont(11), Palette::systemOrange(), bar);
    row->addWidget(conflictText_);
    row->addSpacing(8);
    row->addStretch(1);
    compare_ = textButton(bar, Palette::systemOrange());
    // Comparing is a switch: the same button leads into the comparison and back, and
    // refreshNotices() changes its text to match.
    connect(compare_, &QPushButton::clicked, this, [this] { model_.comparing.set(!model_.comparing.get()); });
    row->addWidget(compare_);
    resolve_ = new QToolButton(bar);
    // The button has no action of its own, so a press opens the menu at once.
    resolve_->setPopupMode(QToolButton::InstantPopup);
    resolve_->setAutoRaise(true);
    resolve_->setFont(systemFont(11, QFont::Medium));
    resolve_->setStyleSheet(QStringLiteral("QToolButton { color: %1; padding: 3px 8px; }")
                                .arg(Palette::systemOrange().name(QColor::HexArgb)));
    auto* menu = new QMenu(resolve_);
    keepMine_ = menu->addAction(QString());
    useDisk_ = menu->addAction(QString());
    // The model's key handling performs the keys; the menu only shows them.
    keepMine_->setShortcutContext(Qt::WidgetShortcut);
    useDisk_->setShortcutContext(Qt::WidgetShortcut);
    // Keeping one's own version takes effect at once. Using the one on disk discards edits, so it
    // only raises discardingExternal; refreshDialogs() then asks, and resolve(true) follows after
    // a confirmation.
    connect(keepMine_, &QAction::triggered, this, [this] { model_.resolve(false); });
    connect(useDisk_, &QAction::triggered, this, [this] { model_.discardingExternal.set(true); });
    resolve_->setMenu(menu);
    row->addWidget(resolve_);
    return bar;
}

QWidget* ProjectEditorView::buildStatusBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    fillBackground(bar, Palette::sidebar());
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(12);
    const QFont font = monospacedFont(10);
    statusPath_ = new ElidedLabel(bar);
    statusPath_->setFont(font);
    setLabelColor(statusPath_, Palette::secondaryText());
    // The path takes all the free width and shortens itself, while the labels on the right keep
    // their natural size.
    row->addWidget(statusPath_, 1);
    row->addSpacing(12);
    large_ = plainLabel(QString(), font, Palette::systemOrange(), bar);
    lineEnding_ = plainLabel(QString(), font, Palette::secondaryText(), bar);
    // The text is fixed; refreshStatus() changes only whether it is seen.
    encoding_ = plainLabel(QStringLiteral("UTF-8"), font, Palette::secondaryText(), bar);
    saved_ = plainLabel(QString(), font, Palette::secondaryText(), bar);
    for (auto* label : {large_, lineEnding_, encoding_, saved_}) row->addWidget(label);
    return bar;
}

QWidget* ProjectEditorView::buildColumn() {
    auto* pane = new QWidget(this);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tabs_ = new QScrollArea(pane);
    tabs_->setObjectName(QStringLiteral("editor-tabs"));
    tabs_->setFrameShape(QFrame::NoFrame);
    tabs_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabs_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row of tabs sets its own size through its layout's constraint, and the scroll area must
    // not stretch or squeeze it. With many tabs it grows wider than the strip and is scrolled;
    // both scroll bars stay hidden.
    tabs_->setWidgetResizable(false);
    fillBackground(tabs_, Palette::sidebar());
    fillBackground(tabs_->viewport(), Palette::sidebar());
    tabRow_ = new QWidget(tabs_);
    fillBackground(tabRow_, Palette::sidebar());
    auto* tabLayout = new QHBoxLayout(tabRow_);
    tabLayout->setContentsMargins(8, 8, 8, 8);
    tabLayout->setSpacing(4);
    tabLayout->setSizeConstraint(QLayout::SetFixedSize);
    tabs_->setWidget(tabRow_);
    column->addWidget(tabs_);

    // One bar serves all errors and carries two retry buttons, one for the web page and one for
    // the session. refreshBanner() decides which of them fits the error.
    error_ = new QWidget(pane);
    fillBackground(error_, orange(0.08));
    auto* errorRow = new QHBoxLayout(error_);
    errorRow->setContentsMargins(12, 12, 12, 12);
    errorRow->setSpacing(8);
    errorRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 12, Palette::systemOrange(), error_));
    errorText_ = plainLabel(QString(), systemFont(11), Palette::systemOrange(), error_);
    errorText_->setWordWrap(true);
    errorRow->addWidget(errorText_, 1);
    webRetry_ = textButton(error_, Palette::systemOrange());
    webRetry_->setObjectName(QStringLiteral("editor-web-retry"));
    connect(webRetry_, &QPushButton::clicked, this, [this] {
        // The error is cleared before the reload, because a reload can fail at once, for instance
        // when the page's files are missing. Clearing it afterwards would wipe out the new error.
        model_.errorKey.set(std::nullopt);
        // The bridge holds renders back until the reloaded page is ready;
        // it then shows the freshest configuration handed over here.
        model_.bridge().reload();
        // With nothing remembered as rendered, render() cannot return early and hands the bridge a
        // fresh configuration.
        renderedFocus_.reset();
        renderedKey_.clear();
        // A new random token counts as a new request for focus. Setting it already runs refresh()
        // through the change signal; the render() after it has nothing left to do when that has
        // happened.
        model_.focusToken.set(VelmarCore::UUID::random());
        render();
    });
    errorRow->addWidget(webRetry_);
    sessionRetry_ = textButton(error_, Palette::systemOrange());
    sessionRetry_->setObjectName(QStringLiteral("editor-session-retry"));
    connect(sessionRetry_, &QPushButton::clicked, this, [this] {
        // Without a project there is nothing to open again, and the click has no effect.
        if (const auto project = model_.project()) model_.open(*project, std::nullopt, false);
    });
    errorRow->addWidget(sessionRetry_);
    dismiss_ = symbolButton("xmark", Palette::systemOrange(), error_);
    connect(dismiss_, &QToolButton::clicked, this, [this] { model_.errorKey.set(std::nullopt); });
    errorRow->addWidget(dismiss_);
    column->addWidget(error_);

    conflict_ = buildConflictBar(pane);
    column->addWidget(conflict_);

    missing_ = new QWidget(pane);
    auto* missingRow = new QHBoxLayout(missing_);
    missingRow->setContentsMargins(12, 12, 12, 12);
    missingRow->setSpacing(8);
    missingRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 12, Palette::systemOrange(), missing_));
    missingText_ = plainLabel(QString(), systemFont(11), Palette::systemOrange(), missing_);
    missingRow->addWidget(missingText_, 1);
    column->addWidget(missing_);

    compareHeader_ = new QWidget(pane);
    auto* compareRow = new QHBoxLayout(compareHeader_);
    compareRow->setContentsMargins(8, 8, 8, 8);
    yourVersion_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), compareHeader_);
    diskVersion_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), compareHeader_);
    for (auto* label : {yourVersion_, diskVersion_}) {
        // Equal stretch gives each label half of the width, and the centred texts stand over the
        // two sides of the comparison.
        label->setAlignment(Qt::AlignCenter);
        compareRow->addWidget(label, 1);
    }
    column->addWidget(compareHeader_);

    stage_ = new QWidget(pane);
    auto* layers = new QGridLayout(stage_);
    layers->setContentsMargins(0, 0, 0, 0);
    webHost_ = new QWidget(stage_);
    webHost_->setObjectName(QStringLiteral("editor-web"));
    auto* webLayout = new QVBoxLayout(webHost_);
    webLayout->setContentsMargins(0, 0, 0, 0);
    layers->addWidget(webHost_, 0, 0);
    // The empty state lies over the web editor, which stays loaded under it.
    empty_ = new QWidget(stage_);
    empty_->setObjectName(QStringLiteral("editor-empty"));
    fillBackground(empty_, Palette::background());
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch(1);
    auto* emptyTitleRow = new QHBoxLayout();
    emptyTitleRow->addStretch(1);
    emptyTitleRow->addWidget(new SymbolView(QStringLiteral("curlybraces"), 22, Palette::secondaryText(), empty_));
    emptyTitle_ = plainLabel(QString(), systemFont(17, QFont::DemiBold), Palette::primaryText(), empty_);
    emptyTitleRow->addWidget(emptyTitle_);
    emptyTitleRow->addStretch(1);
    emptyColumn->addLayout(emptyTitleRow);
    emptyDetail_ = plainLabel(QString(), systemFont(12), Palette::secondaryText(), empty_);
    emptyDetail_->setAlignment(Qt::AlignCenter);
    emptyDetail_->setWordWrap(true);
    emptyColumn->addWidget(emptyDetail_);
    auto* emptyButtonRow = new QHBoxLayout();
    emptyButtonRow->addStretch(1);
    emptyFind_ = new QPushButton(empty_);
    emptyFind_->setDefault(false);
    emptyFind_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border-radius: 6px; "
                                             "padding: 5px 14px; font-weight: 600; }")
                                  .arg(Palette::background().name(), Palette::accent().name()));
    connect(emptyFind_, &QPushButton::clicked, this, [this] { model_.showSearch(); });
    emptyButtonRow->addWidget(emptyFind_);
    emptyButtonRow->addStretch(1);
    emptyColumn->addLayout(emptyButtonRow);
    emptyColumn->addStretch(1);
    // The same cell as the web host, so both always have the full size of the stage. Hiding the
    // empty state reveals the editor without a new layout.
    layers->addWidget(empty_, 0, 0);
    column->addWidget(stage_, 1);

    status_ = buildStatusBar(pane);
    column->addWidget(status_);
    return pane;
}

QFrame* ProjectEditorView::buildFileSearch() {
    auto* panel = new SearchPanel(this);
    panel->setObjectName(QStringLiteral("editor-file-search"));
    panel->setFixedWidth(600);
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    // An alpha of 102 out of 255 is an opacity of 0.4.
    shadow->setColor(QColor(0, 0, 0, 102));
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 12);
    panel->setGraphicsEffect(shadow);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 20, 20, 20);
    header->setSpacing(12);
    header->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 16, Palette::accent(), panel));
    // Typing goes to the model, which holds the query. The results come back through its change
    // signals and refreshSearch(); the field itself knows nothing of the list.
    searchField_ = new EditorSearchField([this](const std::string& text) { model_.setQuery(text); }, panel);
    searchField_->setFixedHeight(25);
    header->addWidget(searchField_, 1);
    escape_ = new QPushButton(QStringLiteral("Esc"), panel);
    escape_->setFlat(true);
    // A click on the button leaves the keyboard in the search field.
    escape_->setFocusPolicy(Qt::NoFocus);
    escape_->setFont(systemFont(11));
    escape_->setCursor(Qt::PointingHandCursor);
    escape_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; }")
                               .arg(Palette::secondaryText().name(QColor::HexArgb)));
    connect(escape_, &QPushButton::clicked, this, [this] {
        // Closing hides the panel through the change signal. The new token then makes render() ask
        // for focus, so the keyboard goes back to the editor and not to whatever Qt picks next.
        model_.searchPresented.set(false);
        model_.focusToken.set(VelmarCore::UUID::random());
    });
    header->addWidget(escape_);
    column->addLayout(header);
    column->addWidget(dividerLine(panel));

    auto* list = new QWidget(panel);
    list->setFixedHeight(310);
    auto* listLayout = new QGridLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    resultRows_ = new EditorResultRows(this);
    results_ = new QListView(list);
    results_->setModel(resultRows_);
    results_->setItemDelegate(new EditorResultDelegate(resultRows_, results_));
    results_->setFrameShape(QFrame::NoFrame);
    // The highlight belongs to the model and is painted by the delegate. A selection kept by the
    // list would be a second one that could differ from it, and taking the focus on a click would
    // stop the typing.
    results_->setSelectionMode(QAbstractItemView::NoSelection);
    results_->setFocusPolicy(Qt::NoFocus);
    results_->setUniformItemSizes(true);
    results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    results_->setContentsMargins(8, 5, 8, 8);
    results_->setAutoFillBackground(false);
    results_->viewport()->setAutoFillBackground(false);
    results_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(results_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        model_.openFile(index.data(pathRole).toString().toStdString(), false, {});
    });
    listLayout->addWidget(results_, 0, 0);
    // The message lies in the same cell as the list, and refreshSearch() shows one of the two.
    noFiles_ = plainLabel(QString(), systemFont(12), Palette::secondaryText(), list);
    noFiles_->setContentsMargins(24, 24, 24, 24);
    noFiles_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    listLayout->addWidget(noFiles_, 0, 0);
    column->addWidget(list);
    column->addWidget(dividerLine(panel));
    searchHint_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), panel);
    searchHint_->setContentsMargins(12, 12, 12, 12);
    column->addWidget(searchHint_);
    // Hidden until the model says that the search is presented; refreshSearch() shows it.
    panel->hide();
    return panel;
}

// ---- refreshing from the model -----------------------------------------------------------------

void ProjectEditorView::refresh() {
    // Each part reads the whole of its state from the model and must give the same result when run
    // again, because nothing tells it what has changed. The dialogs and the web editor come last,
    // after the widgets show the current state.
    refreshToolbar();
    refreshBanner();
    refreshNotices();
    refreshTree();
    refreshTabs();
    refreshStatus();
    refreshSearch();
    refreshDialogs();
    render();
}

void ProjectEditorView::refreshToolbar() {
    HotkeyStore* hotkeys = model_.hotkeys;
    const bool de = german();
    auto help = [&](const std::string& text, HotkeyAction action) {
        // Without a hotkey store the plain text stands alone; with one, the store makes the
        // tooltip for the action in the chosen language.
        return qs(hotkeys ? hotkeys->help(text, action, de) : text);
    };
    const auto project = model_.project();
    static_cast<ElidedLabel*>(title_)->setFullText(qs(project ? project->name() : setup_.text("editor.title")));
    sidebarToggle_->setAccessibleName(qs(setup_.text("editor.sidebar")));
    sidebarToggle_->setToolTip(help(setup_.text("editor.sidebar"), HotkeyAction::editorSidebar));
    progress_->setVisible(model_.loading.get() || model_.saving.get());
    static_cast<FindFileButton*>(findFile_)
        ->setTexts(qs(setup_.text("editor.find_file")), qs(hotkeys ? hotkeys->label(HotkeyAction::editorFindFile, de) : ""));
    findFile_->setToolTip(qs(setup_.text("editor.find_file")));
    findFile_->setAccessibleName(qs(setup_.text("editor.find_file")));
    // The label is replaced only when its text differs, which is after a change of language.
    // Refreshes come far too often to rebuild it each time.
    if (!save_->label().title || *save_->label().title != setup_.text("editor.save"))
        save_->setLabel(TerminalToolLabel{"square.and.arrow.down", setup_.text("editor.save")});
    const auto document = model_.current() ? model_.current()->document() : nullptr;
    // Saving needs a document with unsaved changes and no save already running.
    save_->setEnabled(document && document->dirty && !model_.saving.get());
    save_->setToolTip(help(setup_.text("editor.save"), HotkeyAction::editorSave));
    save_->setAccessibleName(qs(setup_.text("editor.save")));
}

void ProjectEditorView::refreshBanner() {
    // The value is both the key of the message to look up and the kind of error that decides about
    // the buttons below.
    const auto& key = model_.errorKey.get();
    error_->setVisible(key.has_value());
    // With no error the bar is hidden, and its old texts can stay, as the next error writes them
    // before they are seen.
    if (!key) return;
    errorText_->setText(qs(setup_.text(*key)));
    webRetry_->setText(qs(setup_.text("editor.retry")));
    sessionRetry_->setText(qs(setup_.text("editor.retry")));
    // Reloading helps only when the web page itself failed; other errors leave the button hidden.
    webRetry_->setVisible(*key == "editor.web_failed");
    const auto& session = model_.current();
    // This button depends on the session and not on the key: it shows with any error while the
    // session's recoveryReady is false and a project is there to open again. Both retry buttons
    // can be visible together.
    sessionRetry_->setVisible(session && !session->recoveryReady && model_.project());
    dismiss_->setToolTip(qs(setup_.text("editor.dismiss")));
    dismiss_->setAccessibleName(qs(setup_.text("editor.dismiss")));
}

void ProjectEditorView::refreshNotices() {
    const auto document = model_.current() ? model_.current()->document() : nullptr;
    // The notice depends on the document shown, so a conflict in another tab appears only as that
    // tab's orange symbol until the tab is selected.
    const bool conflict = document && document->external;
    conflict_->setVisible(conflict);
    if (conflict) {
        HotkeyStore* hotkeys = model_.hotkeys;
        const bool de = german();
        conflictText_->setText(qs(setup_.text("editor.external_changed")));
        compare_->setText(qs(setup_.text(model_.comparing.get() ? "editor.back_to_edit" : "editor.compare")));
        compare_->setToolTip(plainTip(
            qs(hotkeys ? hotkeys->help(setup_.text("editor.compare"), HotkeyAction::editorCompare, de) : setup_.text("editor.compare"))));
        resolve_->setText(qs(setup_.text("editor.resolve")));
        // The store is tested here as well, so that the uses of hotkeys guarded by this flag need
        // no null check of their own.
        const bool enabled = model_.shortcutsEnabled() && hotkeys;
        // Qt would name the Super key "Meta" in the menu; text after a tab
        // takes the place of its shortcut column with the store's own label.
        const auto menuText = [&](const char* key, HotkeyAction action) {
            QString text = qs(setup_.text(key));
            // The label is added only when the action has a shortcut that a menu can show; an
            // empty label adds no tab either, which would leave an empty column.
            if (enabled && hotkeys->keyboardShortcut(action))
                if (const auto label = hotkeys->label(action, de); !label.empty()) text += u'\t' + qs(label);
            return text;
        };
        keepMine_->setText(menuText("editor.keep_mine", HotkeyAction::editorKeepMine));
        useDisk_->setText(menuText("editor.use_disk", HotkeyAction::editorUseDisk));
        // Set at each refresh, because the bindings may have changed. While shortcuts are off, as
        // the model decides, the empty sequence takes the old one away.
        keepMine_->setShortcut(enabled ? keySequence(hotkeys->keyboardShortcut(HotkeyAction::editorKeepMine))
                                       : QKeySequence());
        useDisk_->setShortcut(enabled ? keySequence(hotkeys->keyboardShortcut(HotkeyAction::editorUseDisk))
                                      : QKeySequence());
    }
    missing_->setVisible(document && document->missing);
    if (document && document->missing) missingText_->setText(qs(setup_.text("editor.missing")));
    // The two headings need both a document and the comparing mode, since the mode may still be
    // set when the last document closes.
    compareHeader_->setVisible(document && model_.comparing.get());
    if (document && model_.comparing.get()) {
        yourVersion_->setText(qs(setup_.text("editor.your_version")));
        diskVersion_->setText(qs(setup_.text("editor.disk_version")));
    }

    empty_->setVisible(!document);
    if (!document) {
        empty_->raise();
        emptyTitle_->setText(qs(setup_.text("editor.empty")));
        HotkeyStore* hotkeys = model_.hotkeys;
        // True when the user has overridden the action and left it without any binding. The text
        // that names a shortcut would then have nothing to name, so the plain one is used, as it
        // is without a store.
        const bool noShortcut = hotkeys && hotkeys->hasOverride(HotkeyAction::editorFindFile) &&
                                hotkeys->effectiveBindings(HotkeyAction::editorFindFile).empty();
        const std::string label = hotkeys ? hotkeys->label(HotkeyAction::editorFindFile, german()) : std::string();
        emptyDetail_->setText(qs(noShortcut || !hotkeys ? setup_.text("editor.empty_detail_no_shortcut")
                                                        : setup_.text("editor.empty_detail_configured", label)));
        emptyFind_->setText(qs(setup_.text("editor.find_file")));
    }
}

void ProjectEditorView::refreshTree() {
    sidebar_->setVisible(model_.sidebarVisible.get());
    filesTitle_->setText(qs(setup_.text("editor.files")));
    refresh_->setToolTip(qs(setup_.text("editor.refresh")));
    refresh_->setAccessibleName(qs(setup_.text("editor.refresh")));
    const auto& url = model_.revealedURL.get();
    revealed_->setVisible(url.has_value());
    if (url) {
        const QString path = markedText(url->string());
        const QFontMetrics metrics(revealed_->font());
        // Before the first layout the label may be only a few pixels wide, and 60 keeps a readable
        // piece of the path. At a width of 200, a path up to 600 pixels long is shown whole and a
        // longer one is cut to 600.
        const int width = std::max(60, revealed_->contentsRect().width());
        // Three lines at most, shortened in the middle beyond them.
        revealed_->setText(metrics.horizontalAdvance(path) > 3 * width ? metrics.elidedText(path, Qt::ElideMiddle, 3 * width)
                                                                      : path);
        setPlainTip(revealed_, path);
    }
    const auto& session = model_.current();
    limit_->setVisible(session && session->limited);
    limit_->setText(qs(setup_.text("editor.index_limit")));
    treeHint_->setText(qs(setup_.text("editor.tree_hint")));

    // Names the state the rows depend on: the session's key, the revision of its entries and the
    // expanded folders, such as "p#3|src|src/ui". While it stays the same, visibleEntries() is not
    // asked for. Entries that change must therefore raise entriesRevision, or the tree keeps its
    // old rows.
    std::string signature = session ? session->key + "#" + std::to_string(session->entriesRevision) : std::string();
    if (session)
        for (const auto& path : session->expanded) signature += "|" + path;
    if (signature == treeSignature_) return;
    treeSignature_ = signature;
    treeRows_->setRows(model_.visibleEntries(), session ? session->expanded : std::set<std::string>{});
    // The list's selection follows `treeSelection`, also across a rebuild.
    const int row = treeSelection_ ? treeRows_->row(*treeSelection_) : -1;
    // Restoring the row is not a move by the user, so the handler that writes treeSelection_ is
    // kept out. If the row is not shown, only the visible selection is cleared; treeSelection_
    // keeps the path, and the row is selected again once it returns.
    const QSignalBlocker block(tree_->selectionModel());
    if (row >= 0)
        tree_->selectionModel()->setCurrentIndex(treeRows_->index(row), QItemSelectionModel::ClearAndSelect);
    else
        tree_->selectionModel()->clearSelection();
}

void ProjectEditorView::refreshTabs() {
    const auto& session = model_.current();
    const auto shown = session ? session->document() : nullptr;
    // Each document adds its id and two marks: "a1*-" is a document a1 with unsaved changes and no
    // conflict, "a1-!" the reverse. The close button's text is included so that a change of
    // language rebuilds the tabs. The selection is left out, because setSelected() below handles
    // it without a rebuild.
    std::string signature;
    if (session)
        for (const auto& document : session->documents)
            signature += document->id + (document->dirty ? "*" : "-") + (document->external ? "!" : "-") + "\n";
    signature += setup_.text("editor.close_file");
    const bool any = session && !session->documents.empty();
    // Without documents the strip shrinks to nothing; otherwise its height is fixed, as its own
    // size would not follow the tabs.
    tabs_->setFixedHeight(any ? 51 : 0);
    if (signature != tabsSignature_) {
        tabsSignature_ = signature;
        // A rebuild keeps where the strip was scrolled to.
        const int scrolled = tabs_->horizontalScrollBar()->value();
        for (auto* tab : tabWidgets_) discard(tab);
        tabWidgets_.clear();
        if (session)
            for (const auto& document : session->documents) {
                auto* tab = new EditorTab(shown && shown->id == document->id, tabRow_);
                // The path as object name is how the scrolling code further down finds a
                // document's tab again.
                tab->setObjectName(qs(document->path));
                setPlainTip(tab, qs(document->path));
                auto* row = new QHBoxLayout(tab);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(0);
                auto* select = new QPushButton(tab);
                select->setObjectName(QStringLiteral("select"));
                select->setFlat(true);
                select->setCursor(Qt::PointingHandCursor);
                select->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
                auto* content = new QHBoxLayout(select);
                content->setContentsMargins(12, 10, 8, 10);
                content->setSpacing(7);
                const bool external = document->external.has_value();
                content->addWidget(new SymbolView(external ? QStringLiteral("exclamationmark.circle") : QStringLiteral("doc.text"),
                                                  13, external ? Palette::systemOrange() : Palette::secondaryText(), select));
                auto* name = plainLabel(qs(lastComponent(document->path)), systemFont(12), Palette::primaryText(), select);
                // The label lies on top of the button and would take the clicks meant for it.
                name->setAttribute(Qt::WA_TransparentForMouseEvents);
                content->addWidget(name);
                if (document->dirty) {
                    auto* dot = new DirtyDot(select);
                    dot->setObjectName(QStringLiteral("dirty"));
                    content->addWidget(dot);
                }
                // A push button works out its size from its own text and icon, both empty here,
                // and not from a layout placed inside it. Without this minimum the tab would cut
                // off its content.
                select->setMinimumSize(content->sizeHint());
                // The handler keeps its own copy of the path and so does not depend on the
                // document still existing.
                const std::string path = document->path;
                connect(select, &QPushButton::clicked, this, [this, path] { model_.openFile(path, false, {}); });
                row->addWidget(select);
                auto* close = new QToolButton(tab);
                close->setObjectName(QStringLiteral("close"));
                close->setAutoRaise(true);
                close->setIcon(symbolIcon(QStringLiteral("xmark"), 9, Palette::secondaryText()));
                close->setIconSize(QSize(9, 9));
                close->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 9px; background: transparent; }"));
                close->setToolTip(qs(setup_.text("editor.close_file")));
                close->setAccessibleName(qs(setup_.text("editor.close_file")));
                close->setAccessibleDescription(markedText(document->path));
                // A weak reference, so that a tab does not keep a closed document alive. If the
                // document is gone by the time of the click, nothing happens.
                std::weak_ptr<EditorDocument> weak = document;
                connect(close, &QToolButton::clicked, this, [this, weak] {
                    if (auto d = weak.lock()) model_.requestClose(d);
                });
                row->addWidget(close);
                tabRow_->layout()->addWidget(tab);
                tabWidgets_.push_back(tab);
            }
        // The new row is measured right away. Until then the scroll bar has the range of the old
        // tabs and would clamp the position that is put back next.
        tabRow_->layout()->activate();
        tabRow_->adjustSize();
        tabs_->horizontalScrollBar()->setValue(scrolled);
        QPointer<QScrollArea> strip(tabs_);
        // Set once more a turn later, because the scroll area may adjust its range when it handles
        // the pending layout events.
        QTimer::singleShot(0, tabs_, [strip, scrolled] {
            if (strip) strip->horizontalScrollBar()->setValue(scrolled);
        });
    }
    // Tabs and documents are matched by position. That holds because the tabs are made in the
    // order of the documents and any change of order changes the signature.
    if (session)
        for (std::size_t i = 0; i < tabWidgets_.size() && i < session->documents.size(); ++i)
            static_cast<EditorTab*>(tabWidgets_[i])->setSelected(shown && shown->id == session->documents[i]->id);
    // Only a change of the selection scrolls, just far enough.
    const std::optional<std::string> selected = session ? session->selected : std::nullopt;
    if (selected != shownSelected_) {
        // With nothing selected before and no tabs, there is nothing to bring into view.
        const bool first = !shownSelected_.has_value() && tabWidgets_.empty();
        shownSelected_ = selected;
        if (selected && !first) {
            // Once the new tabs are laid out and shown.
            QPointer<QScrollArea> strip(tabs_);
            const QString path = qs(*selected);
            // The tab is looked up by name when the timer fires and not captured, since another
            // refresh may have replaced the tabs by then. With margins of 0 the strip moves only
            // until the tab is fully visible, and not at all if it already is.
            QTimer::singleShot(0, tabs_, [this, strip, path] {
                if (!strip) return;
                for (auto* tab : tabWidgets_)
                    if (tab->objectName() == path) {
                        strip->ensureWidgetVisible(tab, 0, 0);
                        break;
                    }
            });
        }
    }
}

void ProjectEditorView::refreshStatus() {
    const auto& session = model_.current();
    const auto document = session ? session->document() : nullptr;
    // Without a document the project's root is shown, and without a project the line is empty.
    QString path;
    if (document) path = qs(document->path);
    else if (const auto project = model_.project()) path = qs(project->rootPath());
    statusPath_->setFullText(path);
    // Line ending, encoding and saved state describe a document and are hidden without one; the
    // return below then skips their texts.
    for (auto* label : {lineEnding_, encoding_, saved_}) label->setVisible(document != nullptr);
    large_->setVisible(document && document->text.size() > largeModeBytes);
    if (!document) return;
    large_->setText(qs(setup_.text("editor.large_mode")));
    lineEnding_->setText(document->crlf ? QStringLiteral("CRLF") : QStringLiteral("LF"));
    saved_->setText(qs(setup_.text(document->dirty ? "editor.modified" : "editor.saved")));
    // The accent colour marks unsaved changes, and the secondary colour returns after a save.
    setLabelColor(saved_, document->dirty ? Palette::accent() : Palette::secondaryText());
}

void ProjectEditorView::refreshSearch() {
    const bool presented = model_.searchPresented.get();
    // Placing, showing and raising happen only at the moment of opening, not at each refresh that
    // arrives while the panel is open.
    if (presented != searchShown_) {
        searchShown_ = presented;
        if (presented) {
            // A fresh showing starts at the top, without scrolling to the highlight.
            resultRows_->setHighlight(model_.searchSelection.get());
            placeSearch();
            search_->show();
            search_->raise();
        } else {
            search_->hide();
        }
    }
    // A closed panel is not kept up to date; the refresh that opens it fills in all of this before
    // the user sees it.
    if (!presented) return;
    searchField_->setPlaceholder(qs(setup_.text("editor.search_placeholder")));
    // The query usually comes from this very field, so the text is equal and the caret stays where
    // the user is typing.
    searchField_->setBoundText(model_.query());
    searchHint_->setText(qs(setup_.text("editor.search_hint")));
    noFiles_->setText(qs(setup_.text("editor.no_files")));
    // The results go in before the highlight, because the check against the row count and the
    // scrolling below must use the new list.
    resultRows_->setResults(model_.results.get());
    const bool none = model_.results.get().empty();
    noFiles_->setVisible(none);
    results_->setVisible(!none);
    const auto selection = model_.searchSelection.get();
    // Scrolls only when the highlight has moved, so that other refreshes do not pull the list back
    // while the user scrolls it.
    if (selection != resultRows_->highlight()) {
        resultRows_->setHighlight(selection);
        if (selection >= 0 && selection < resultRows_->rowCount({}))
            results_->scrollTo(resultRows_->index(static_cast<int>(selection)), QAbstractItemView::EnsureVisible);
    }
}

void ProjectEditorView::refreshDialogs() {
    // The dialogs follow the model: each opens when its state appears and closes when the state is
    // gone, whoever changed it. The stored pointer keeps a second refresh from opening the same
    // question twice.
    if (model_.pendingClose() && !unsaved_) openUnsavedSheet();
    else if (!model_.pendingClose() && unsaved_) {
        // The pointer is cleared before the sheet is hidden, so the finished handler, which
        // compares itself with unsaved_, cannot take this for the user's answer. Deletion is put
        // off because this code may run inside a click on one of the sheet's own buttons.
        QDialog* sheet = unsaved_;
        unsaved_ = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
    if (model_.discardingExternal.get() && !discarding_) openDiscardConfirmation();
    else if (!model_.discardingExternal.get() && discarding_) {
        // The same order as for the sheet: the box is no longer the current one by the time it is
        // hidden.
        QMessageBox* box = discarding_;
        discarding_ = nullptr;
        box->hide();
        box->deleteLater();
    }
}

void ProjectEditorView::render() {
    // The web editor shows the model: the bridge sends a configuration only
    // when its key changes, and keeps the latest one for a page that is not
    // ready yet. A document's text is copied only when that can matter.
    auto& bridge = model_.bridge();
    // The language is part of the key, so changing it sends the page a new configuration even if
    // the document is the same.
    const std::string key = model_.renderKey() + (german() ? "de" : "en");
    const auto token = model_.focusToken.get();
    // A token asks for focus once. When it has been seen here, later refreshes with the same token
    // leave the keyboard where it is.
    const bool focus = renderedFocus_ != token;
    // A page that is not ready yet is sent the freshest configuration when
    // it is; until then a new copy is made only when the document moved on.
    std::string state = key;
    // Before the page is ready, typing, caret and scroll changes count as well, as the copy held
    // by the bridge would be out of date otherwise. With a ready page the key alone decides, and
    // these do not cause another copy.
    if (!bridge.ready())
        if (const auto document = model_.current() ? model_.current()->document() : nullptr)
            state += "#" + std::to_string(textChanges_) + "#" + std::to_string(document->cursor) + "#" +
                     std::to_string(document->scroll) + (document->replacedBaseline ? "#previous" : "");
    // Only when all four are as they were last time is nothing done. The active flag and the open
    // search are compared separately because the key handed to the bridge is not extended by them
    // here.
    if (!focus && state == renderedKey_ && renderedActive_ == model_.active() &&
        renderedSearch_ == model_.searchPresented.get())
        return;
    // All of this is recorded before the bridge is called, so a refresh set off by the calls below
    // finds it current and does not render again.
    renderedFocus_ = token;
    renderedKey_ = state;
    renderedActive_ = model_.active();
    renderedSearch_ = model_.searchPresented.get();
    const auto configuration = model_.renderConfiguration(german() ? "de" : "en");
    // No configuration goes over as a null value, which makes the bridge clear the page. The
    // bridge gets the key and not the longer state: it stores each configuration but calls a ready
    // page only for a new key.
    bridge.render(configuration ? *configuration : VelmarCore::JSON(), key, focus);
    // This gives Qt's focus to the web widget, while the bridge deals with the focus inside the
    // page. A hidden pane or one without a document does not take the keyboard.
    if (focus && web_ && model_.current() && model_.current()->document() && isVisible()) web_->setFocus(Qt::OtherFocusReason);
}

void ProjectEditorView::placeSearch() {
    search_->adjustSize();
    // Centred across the pane and 70 pixels from its top: a pane 1000 wide puts the 600 wide panel
    // at 200. In a pane narrower than the panel it starts at 0, so its left side with the field
    // stays visible.
    search_->move(std::max(0, (width() - search_->width()) / 2), 70);
}

void ProjectEditorView::focusTree() {
    const auto& revealed = model_.revealedPath.get();
    const auto& entries = treeRows_->entries();
    // A path the model wants revealed comes first, then the earlier selection, then the first row.
    // With an empty tree nothing is selected.
    if (revealed) treeSelection_ = revealed;
    else if (!treeSelection_) treeSelection_ = entries.empty() ? std::nullopt : std::optional(entries.front().path);
    tree_->setFocus(Qt::OtherFocusReason);
    const int row = treeSelection_ ? treeRows_->row(*treeSelection_) : -1;
    // treeSelection_ is already right, so the selection's own handler need not run.
    const QSignalBlocker block(tree_->selectionModel());
    // The chosen path may have no row at the moment. The tree still has the keyboard, and
    // treeSelection_ keeps the path for the next rebuild.
    if (row < 0) {
        tree_->selectionModel()->clearSelection();
        return;
    }
    tree_->selectionModel()->setCurrentIndex(treeRows_->index(row), QItemSelectionModel::ClearAndSelect);
    // Only a revealed file is scrolled to the centre; otherwise the list stays where the user left
    // it.
    if (revealed) tree_->scrollTo(treeRows_->index(row), QAbstractItemView::PositionAtCenter);
}

void ProjectEditorView::activate(const std::string& path, bool directory) {
    // A click, Return and the right arrow on a file all come through here, so opening works the
    // same by mouse and by keyboard.
    if (directory) model_.toggleFolder(path);
    else model_.openFile(path, false, {});
}

bool ProjectEditorView::treeKey(int key) {
    const auto& entries = treeRows_->entries();
    const EditorFileEntry* selected = nullptr;
    // The row is found through treeSelection_ and not through the list's current index. A path
    // that has no row leaves selected null, and the keys below then change nothing.
    if (treeSelection_)
        for (const auto& entry : entries)
            if (entry.path == *treeSelection_) {
                selected = &entry;
                break;
            }
    const auto& session = model_.current();
    const bool expanded = selected && session && session->expanded.contains(selected->path);
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (selected) activate(selected->path, selected->directory);
            // True means the key is used up, even without a selection, so the list does not act on
            // it too. Up, down and the rest return false and keep the list's own behaviour.
            return true;
        case Qt::Key_Right:
            // The right arrow opens a closed folder and opens a file. On a folder that is already
            // open it does nothing.
            if (selected && selected->directory && !expanded) model_.toggleFolder(selected->path);
            else if (selected && !selected->directory) activate(selected->path, false);
            return true;
        case Qt::Key_Left:
            // The left arrow closes an open folder; on anything else it moves up to the folder
            // around it.
            if (selected && selected->directory && expanded) {
                model_.toggleFolder(selected->path);
            } else if (selected) {
                auto parts = components(selected->path);
                parts.pop_back();
                // "src/ui/a.cpp" leaves "src" and "ui", which are joined to "src/ui". A top-level
                // entry leaves nothing, and the selection stays where it is.
                if (!parts.empty()) {
                    std::string parent;
                    for (const auto& part : parts) parent += (parent.empty() ? "" : "/") + part;
                    // Written by hand, because the blocked signals keep the usual handler from
                    // doing it.
                    treeSelection_ = parent;
                    const int row = treeRows_->row(parent);
                    const QSignalBlocker block(tree_->selectionModel());
                    if (row >= 0)
                        tree_->selectionModel()->setCurrentIndex(treeRows_->index(row),
                                                                 QItemSelectionModel::ClearAndSelect);
                }
            }
            return true;
        // A new token asks for focus in the editor, so Escape leads from the tree back to the
        // text.
        case Qt::Key_Escape: model_.focusToken.set(VelmarCore::UUID::random()); return true;
        default: return false;
    }
}

void ProjectEditorView::openUnsavedSheet() {
    // refreshDialogs() calls this only while a close is pending, so the document is there and is
    // used without a check.
    auto document = model_.pendingClose();
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("editor-unsaved"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedWidth(480);
    fillBackground(sheet, Palette::background());
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    titleRow->addWidget(new SymbolView(QStringLiteral("doc.badge.ellipsis"), 18, Palette::primaryText(), sheet));
    titleRow->addWidget(plainLabel(qs(setup_.text("editor.unsaved_title")), systemFont(15, QFont::Bold), Palette::primaryText(), sheet));
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    auto* path = plainLabel(qs(document->path), monospacedFont(12), Palette::primaryText(), sheet);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setWordWrap(true);
    column->addWidget(path);
    auto* detail = plainLabel(qs(setup_.text("editor.unsaved_detail")), systemFont(12), Palette::secondaryText(), sheet);
    detail->setWordWrap(true);
    column->addWidget(detail);
    auto* buttons = new QHBoxLayout();
    auto* discardButton = new QPushButton(qs(setup_.text("editor.discard")), sheet);
    discardButton->setObjectName(QStringLiteral("discard"));
    // Only Save may become the default button. With autoDefault left on, Discard or Cancel would
    // take over Return as soon as it had the focus.
    discardButton->setAutoDefault(false);
    discardButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(Palette::systemRed().name()));
    auto* cancel = new QPushButton(qs(setup_.text("editor.cancel")), sheet);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(false);
    auto* saveButton = new QPushButton(qs(setup_.text("editor.save")), sheet);
    saveButton->setObjectName(QStringLiteral("save"));
    saveButton->setDefault(true);
    buttons->addWidget(discardButton);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    column->addLayout(buttons);
    // The sheet does not keep the document alive; a click on Discard after it is gone does
    // nothing.
    std::weak_ptr<EditorDocument> weak = document;
    // Save and discard end the question in the model, which closes the sheet.
    connect(discardButton, &QPushButton::clicked, this, [this, weak] {
        if (auto d = weak.lock()) model_.closeDocument(d);
    });
    connect(saveButton, &QPushButton::clicked, this, [this] { model_.saveAndClose(); });
    // Escape, Cancel and the window's close all reject: the question ends.
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    QPointer<QDialog> guard(sheet);
    connect(sheet, &QDialog::finished, this, [this, guard] {
        // Runs for any end of the sheet but acts only if it is still the current one and the
        // question is still open. Ending the question in the model leads to refreshDialogs(),
        // which clears unsaved_ and deletes the sheet.
        if (guard && guard == unsaved_ && model_.pendingClose()) model_.setPendingClose(nullptr);
    });
    // Stored before the sheet opens, so that a refresh arriving in between does not make a second
    // one. open() returns at once, and the answer comes through the signals.
    unsaved_ = sheet;
    sheet->open();
}

void ProjectEditorView::openDiscardConfirmation() {
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("editor-discard"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(qs(setup_.text("editor.use_disk")));
    box->setInformativeText(qs(setup_.text("editor.discard_detail")));
    auto* destructive = box->addButton(qs(setup_.text("editor.discard")), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(qs(setup_.text("editor.cancel")), QMessageBox::RejectRole);
    // Cancel answers both Return and Escape, so throwing away the edits takes a deliberate click
    // or a move to the other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QPointer<QMessageBox> guard(box);
    connect(box, &QMessageBox::finished, this, [this, guard, destructive] {
        // A box that is no longer the current one was closed by refreshDialogs() because the model
        // dropped the question; its end is no answer.
        if (!guard || guard != discarding_) return;
        const bool confirmed = guard->clickedButton() == destructive;
        // discarding_ is cleared before the property changes, or the refresh this causes would
        // close and delete the box a second time.
        discarding_ = nullptr;
        guard->deleteLater();
        // The question ends before the conflict is resolved. A refresh during resolve() would
        // otherwise see it still open without a box and ask again.
        model_.discardingExternal.set(false);
        if (confirmed) model_.resolve(true);
    });
    discarding_ = box;
    box->open();
}

// ---- events ------------------------------------------------------------------------------------

void ProjectEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The pane shown last takes the entry, replacing an older one. It is written before
    // setActive(), so a change signalled there already finds the right pane.
    shownPanes()[&model_] = this;
    model_.setActive(true);
}

void ProjectEditorView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    auto& panes = shownPanes();
    // When a new pane is shown before the old one is hidden, the entry names the new pane and the
    // editor stays on. The entry remains after hiding; only the destructor removes it.
    if (auto found = panes.find(&model_); found != panes.end() && found->second == this) model_.setActive(false);
}

void ProjectEditorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A hidden panel needs no move, since refreshSearch() places it when it opens.
    if (search_->isVisible()) placeSearch();
}

bool ProjectEditorView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter and arrows on the number pad carry the keypad modifier, which is taken out so that
        // they count as plain keys. With Shift, Ctrl, Alt or Super held, the key goes on to the
        // list.
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::NoModifier && treeKey(key->key())) return true;
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* makeProjectEditorView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    // Makes a new pane at each call, owned by the parent if there is one. The workspace's single
    // web view moves into the newest pane, so an older one still alive shows an empty place there.
    return new ProjectEditorView(workspace.editor(), setup, workspace.editorWebSurface(), parent);
}

}  // namespace Velmarix
