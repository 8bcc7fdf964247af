/*
 * Builds the notes page and keeps it in step with the model. Widgets write user input into
 * ProjectNotesModel; its change signals lead back to refresh(), which sets the widgets from the
 * model's state and goes on to the document pane and the dialogs. Because refresh() runs often,
 * its steps compare before they write, so cursor, scroll position and icons survive. A file opened
 * by a terminal hook covers the whole layout with a pane of its own. The build methods must run
 * before the first retranslate() and refresh(), which use the widgets without null checks.
 */
#include "Velmarix/Notes/views/ProjectNotesView.h"
#include "Velmarix/Notes/views/NotesLoadIssuesList.h"

#include <algorithm>
#include <cmath>
#include <QAbstractListModel>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarQtPlatform/Clipboard.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SidewaysScroll.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Kit/views/TerminalTools.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Notes/views/NotesCreateSheet.h"
#include "Velmarix/Notes/views/NotesHistorySheet.h"
#include "Velmarix/Notes/views/NotesHookDocumentPane.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarNotes::ProjectDocumentSource;
using VelmarNotes::ProjectNote;

namespace {

// Carries a note's file name through the list's model, so a click can be matched to a note by name
// and not by row number.
constexpr int fileNameRole = Qt::UserRole + 1;

// "3 min. ago" in the interface language.
QString relativeTime(double seconds, bool german) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale(german ? "de" : "en"), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_FOR_STANDALONE, status);
    if (U_FAILURE(status)) return {};
    // A file time ahead of the clock counts as now, so no row speaks of the future.
    const double ago = std::max(0.0, seconds);
    struct Step {
        double size;
        URelativeDateTimeUnit unit;
    };
    // Ordered from the largest unit down, because the loop takes the first step that fits.
    const Step steps[] = {{31536000, UDAT_REL_UNIT_YEAR}, {2592000, UDAT_REL_UNIT_MONTH}, {604800, UDAT_REL_UNIT_WEEK},
                          {86400, UDAT_REL_UNIT_DAY},     {3600, UDAT_REL_UNIT_HOUR},     {60, UDAT_REL_UNIT_MINUTE}};
    double value = std::floor(ago);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& step : steps) {
        if (ago >= step.size) {
            value = std::floor(ago / step.size);
            unit = step.unit;
            break;
        }
    }
    icu::UnicodeString text;
    // The minus sign makes the formatter speak of the past.
    formatter.format(-value, unit, text, status);
    if (U_FAILURE(status)) return {};
    // The length is passed along because the ICU buffer need not end in a zero; the QString copies
    // the characters before the ICU string goes.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

// The rows of the list: `filteredNotes` as the model orders them.
class NotesListModel final : public QAbstractListModel {
public:
    explicit NotesListModel(QObject* parent) : QAbstractListModel(parent) {}
    // A full reset makes the view drop its selection and current row. refresh() therefore calls
    // this only when the notes differ, and sets the selection again afterwards.
    void setNotes(std::vector<ProjectNote> notes) {
        beginResetModel();
        notes_ = std::move(notes);
        endResetModel();
    }
    const std::vector<ProjectNote>& notes() const { return notes_; }
    int rowCount(const QModelIndex& parent) const override {
        // A flat list: a valid parent is itself a row, and rows have no children.
        return parent.isValid() ? 0 : static_cast<int>(notes_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(notes_.size())) return {};
        const auto& note = notes_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole: return qs(note.title);
            case Qt::ToolTipRole: return plainTip(qs(note.relativePath()));
            case fileNameRole: return qs(note.fileName);
            default: return {};
        }
    }
    // The language of the relative times. The delegate reads it while painting, so refresh() sets
    // it before it hands over new notes.
    bool german = false;

private:
    std::vector<ProjectNote> notes_;
};

namespace {

// A refresh runs on every change of the model, several in one selection, and
// each symbol is an SVG to draw: a button gets its symbol again only when it
// changes.
void setButtonSymbol(QAbstractButton* button, const QString& symbol, int size) {
    static const char* const shown = "velmarSymbol";
    // The symbol's name is kept on the button itself, and only the name is compared. A button must
    // therefore keep to one size: the same name with another size leaves the old icon.
    if (button->property(shown).toString() == symbol) return;
    button->setProperty(shown, symbol);
    button->setIcon(symbolIcon(symbol, size, Palette::primaryText()));
}

// Icon, the title on up to two lines, the path elided in the middle, the
// relative time.
class NotesRowDelegate final : public QStyledItemDelegate {
public:
    NotesRowDelegate(NotesListModel* rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Room for two title lines of 17, a path line and a time line of 14, gaps of 5 and margins
        // of 7, which makes 86. All rows get this height, so a title on one line leaves 17 free at
        // the bottom. The numbers must match the steps paint() takes.
        return QSize(option.rect.width(), 7 + 2 * 17 + 5 + 14 + 5 + 14 + 7);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Reads the note straight from the model by row, so the delegate works only on a view that
        // shows this very model, with no sorting or filtering model between them.
        const auto& note = rows_->notes()[static_cast<std::size_t>(index.row())];
        painter->save();
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, Palette::white(0.08));
        const QRect r = option.rect.adjusted(10, 7, -10, -7);
        // The pin goes before the kind of file: a pinned document from docs/ shows the pin and not
        // the book.
        const bool docs = note.fileName.starts_with("docs/");
        const QString symbol = note.pinned ? QStringLiteral("pin.fill")
                                           : (docs ? QStringLiteral("book.closed") : QStringLiteral("doc.text"));
        const QColor tint = note.pinned ? Palette::accent() : Palette::secondaryText();
        painter->drawPixmap(QRect(r.left(), r.top() + 1, 16, 16), symbolPixmap(symbol, 16, tint));
        // Text starts after the icon of 16 and a gap of 9. In a row 300 wide the inner rectangle
        // runs from 10 to 289, so the text starts at 35 and is 254 wide.
        const int x = r.left() + 16 + 9;
        const int width = r.right() - x;
        QFont titleFont = systemFont(13, QFont::Medium);
        painter->setFont(titleFont);
        painter->setPen(Palette::primaryText());
        QFontMetrics metrics(titleFont);
        // Two lines at most: the second is elided at its end. Titles and
        // paths come from the files, so they are marked before they are cut.
        QString title = markedLine(note.title);
        QString first = title;
        QString second;
        if (metrics.horizontalAdvance(title) > width) {
            int cut = static_cast<int>(title.size());
            while (cut > 0 && metrics.horizontalAdvance(title.left(cut)) > width) --cut;
            // Goes back to the last space that fits. If 13 characters of "Alpha beta gamma" fit,
            // the cut moves from 13 to 10, giving "Alpha beta" and "gamma". Without a space, or
            // with one only at the very start, the title breaks inside the word.
            const int space = static_cast<int>(title.left(cut).lastIndexOf(QLatin1Char(' ')));
            if (space > 0) cut = space;
            first = title.left(cut);
            second = metrics.elidedText(title.mid(cut).trimmed(), Qt::ElideRight, width);
        }
        int y = r.top();
        drawMarkedLine(*painter, QRect(x, y, width, 17), first, Palette::primaryText(), Palette::tertiaryText());
        y += 17;
        // The path moves up when there is no second line, so y advances only for a line that was
        // drawn.
        if (!second.isEmpty()) {
            drawMarkedLine(*painter, QRect(x, y, width, 17), second, Palette::primaryText(), Palette::tertiaryText());
            y += 17;
        }
        y += 5;
        QFont pathFont = monospacedFont(10);
        painter->setFont(pathFont);
        painter->setPen(Palette::secondaryText());
        drawMarkedLine(*painter, QRect(x, y, width, 14),
                       QFontMetrics(pathFont).elidedText(markedLine(note.relativePath()), Qt::ElideMiddle, width),
                       Palette::secondaryText(), Palette::tertiaryText());
        y += 14 + 5;
        painter->setFont(systemFont(10));
        // Worked out at each painting, which is why repainting the viewport once a minute is
        // enough to move the times on.
        painter->drawText(QRect(x, y, width, 14), Qt::AlignLeft | Qt::AlignVCenter,
                          relativeTime(VelmarCore::Date::now().secondsSinceReferenceDate -
                                           note.modified.secondsSinceReferenceDate,
                                       rows_->german));
        painter->restore();
    }

private:
    NotesListModel* rows_;
};

QColor orange(double opacity) { return withOpacity(Palette::systemOrange(), opacity); }

// One line, as wide as its text where there is room and shortened in the
// middle where there is not, so a long name or path never widens the page.
class MiddleElidedLabel final : public QLabel {
public:
    MiddleElidedLabel(const QFont& font, const QColor& color, QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setFont(font);
        setLabelColor(this, color);
    }
    void setFullText(const QString& text) {
        if (text == full_) return;
        full_ = text;
        // The wanted width has changed, so the layout is told; refit() then fills the present
        // width in case no resize follows.
        updateGeometry();
        refit();
    }
    QSize sizeHint() const override {
        // Rounded up: a width rounded down would shorten the whole text.
        const int text = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_)));
        return {text + contentsMargins().left() + contentsMargins().right(), QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override {
        // Three ellipses wide, so a layout can squeeze the label far below its text.
        return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) * 3, QLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    // Elides from the whole text each time, not from what is shown, so nothing is lost over
    // several resizes.
    void refit() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width()))); }
    QString full_;
};

QToolButton* symbolButton(const char* symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(QString::fromLatin1(symbol), 15, Palette::primaryText()));
    button->setAutoRaise(true);
    return button;
}

}  // namespace

std::string ProjectNotesView::t(const char* key) const { return setup_.text(key); }

bool ProjectNotesView::german() const { return setup_.language() == VelmarOnboarding::AppLanguage::german; }

ProjectNotesView::ProjectNotesView(ProjectNotesModel& model, VelmarOnboarding::OnboardingModel& setup,
                                   std::function<void()> close, std::function<void(const std::string&)> openInEditor,
                                   MarkdownNoteView::ViewMaker views, QWidget* parent)
    : QWidget(parent),
      model_(model),
      setup_(setup),
      close_(std::move(close)),
      openInEditor_(std::move(openInEditor)),
      views_(std::move(views)) {
    setObjectName(QStringLiteral("notes-page"));
    fillBackground(this, Palette::background());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    layers_ = new QStackedWidget(this);
    outer->addWidget(layers_);
    // The notes layout must be the first layer: refreshHookDocument() returns to index 0 when no
    // hook document is open.
    auto* notesLayout = new QWidget(layers_);
    layers_->addWidget(notesLayout);
    auto* column = new QVBoxLayout(notesLayout);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(dividerLine(this));
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("notes-split"));
    split->setChildrenCollapsible(false);
    auto* sidebar = buildSidebar();
    sidebar->setObjectName(QStringLiteral("notes-list-pane"));
    sidebar->setMinimumWidth(280);
    sidebar->setMaximumWidth(400);
    auto* document = buildDocument();
    document->setObjectName(QStringLiteral("notes-document-pane"));
    document->setMinimumWidth(350);
    split->addWidget(sidebar);
    split->addWidget(document);
    split->setStretchFactor(1, 1);
    split->setSizes({300, 700});
    // Narrower than both panes' minimums, the split keeps its width and
    // scrolls sideways: nothing of it lies beyond the page's edge.
    auto* splitScroll = sidewaysScroll(split, notesLayout);
    splitScroll->setObjectName(QStringLiteral("notes-split-scroll"));
    // A click beside the controls leaves the keyboard where it was.
    splitScroll->setFocusPolicy(Qt::NoFocus);
    column->addWidget(splitScroll, 1);

    // Subscribes to a property and drops its new value, since refresh() reads everything from the
    // model anyway. The connections are kept in a list so the destructor can cut them all before
    // the widgets go.
    auto on = [this](auto& property) {
        connections_.push_back(property.changed.connect([this](const auto&) { refresh(); }));
    };
    on(model_.filteredNotes);
    on(model_.notes);
    on(model_.selected);
    on(model_.loading);
    on(model_.saving);
    on(model_.conflict);
    on(model_.loadIssues);
    on(model_.loadIssuesExpanded);
    on(model_.errorKey);
    on(model_.editing);
    on(model_.draftText);
    on(model_.creating);
    on(model_.historyPresented);
    on(model_.deleting);
    on(model_.discardingDraft);
    on(model_.anchorRequest);
    on(model_.hookLocationRequest);
    connections_.push_back(model_.changed.connect([this](std::string_view) { refresh(); }));
    connections_.push_back(model_.hookDocumentChanged.connect([this] { refreshHookDocument(); }));
    // A new token asks for the focus to move, and focusRequest says where. Whoever sets both must
    // set focusRequest first, because this handler reads it at once. Focus goes to the editor only
    // while it is shown; for a rendered note refreshPreview() passes the token on to the preview.
    connections_.push_back(model_.focusToken.changed.connect([this](const auto&) {
        switch (model_.focusRequest.get()) {
            case NotesFocus::search: search_->setFocus(Qt::OtherFocusReason); break;
            case NotesFocus::list: list_->setFocus(Qt::OtherFocusReason); break;
            case NotesFocus::content:
                if (model_.editing.get() && editor_->isVisible()) editor_->setFocus(Qt::OtherFocusReason);
                break;
        }
        refreshPreview();
    }));
    // Fixed texts first, then those that depend on the model's state; a change of language touches
    // both.
    connections_.push_back(setup_.languageChanged().connect([this](const auto&) {
        retranslate();
        refresh();
    }));
    // The rows' relative times move on once a minute.
    auto* minute = new QTimer(this);
    minute->setInterval(60000);
    // Repaints the rows without a refresh, since the model has not changed.
    connect(minute, &QTimer::timeout, list_->viewport(), qOverload<>(&QWidget::update));
    minute->start();
    // First fill of the finished widgets. The signals report later changes only, so the present
    // state has to be read once by hand.
    retranslate();
    refresh();
    refreshHookDocument();
}

// Sets the texts that depend on the language alone; those that also depend on the state are set in
// refresh() and refreshDocument(). Without a hotkey store the tooltips that name a shortcut stay
// unset.
void ProjectNotesView::retranslate() {
    shared_->setText(qs(t("notes.shared")));
    history_->setAccessibleName(qs(t("notes.history")));
    if (model_.hotkeys) history_->setToolTip(qs(model_.hotkeys->help(t("notes.history"), HotkeyAction::notesHistory, german())));
    closeButton_->setToolTip(qs(t("notes.close")));
    closeButton_->setAccessibleName(qs(t("notes.close")));
    // Buttons and keys are filled side by side in buildSidebar(), so the same index belongs to the
    // same source.
    for (std::size_t i = 0; i < sourceButtons_.size() && i < sourceKeys_.size(); ++i)
        sourceButtons_[i]->setText(qs(setup_.text(sourceKeys_[i])));
    if (model_.hotkeys)
        sourcePicker_->setToolTip(qs(model_.hotkeys->help(t("notes.source_filter"), HotkeyAction::notesSourceFilter, german())));
    topics_->setText(qs(t("notes.topics")));
    search_->setPlaceholderText(qs(t("notes.search")));
    clearSearch_->setToolTip(qs(t("notes.clear_search")));
    clearSearch_->setAccessibleName(qs(t("notes.clear_search")));
    newButton_->setAccessibleName(qs(t("notes.new")));
    if (model_.hotkeys) newButton_->setToolTip(qs(model_.hotkeys->help(t("notes.new"), HotkeyAction::notesNew, german())));
    noResults_->setText(qs(t("notes.no_results")));
    conflictTitle_->setText(qs(t("notes.conflict")));
    conflictDetail_->setText(qs(t("notes.conflict_detail")));
    keepBoth_->setText(qs(t("notes.keep_both")));
    useDisk_->setText(qs(t("notes.use_external")));
    static_cast<SettingsEmptyState*>(empty_)->setTexts(qs(t("notes.empty")), qs(t("notes.empty_detail")));
    emptyNew_->setText(qs(t("notes.new")));
}

void ProjectNotesView::refreshHookDocument() {
    const auto& document = model_.hookDocument();
    // Compares the shared pointers, not the contents: the same document keeps its pane with its
    // state, and another document gets a new pane even if it is the same file.
    if (hookPane_ && (!document || hookPane_->document() != document)) {
        discard(hookPane_);
        hookPane_ = nullptr;
    }
    if (document && !hookPane_) {
        // Runs after the old pane is dropped, so a switch from one hook document to another does
        // both steps in one call.
        hookPane_ = new NotesHookDocumentPane(model_, setup_, document, close_, views_, layers_);
        layers_->addWidget(hookPane_);
    }
    layers_->setCurrentWidget(hookPane_ ? static_cast<QWidget*>(hookPane_) : layers_->widget(0));
}

ProjectNotesView::~ProjectNotesView() {
    *alive_ = false;
    // The model is held by reference and can live on after the page. Signals are cut first, then
    // the actions that capture this page are taken out of the model.
    connections_.clear();
    model_.copyReferenceAction = nullptr;
    model_.keepMineAction = nullptr;
    model_.openInEditorAction = nullptr;
}

QWidget* ProjectNotesView::buildHeader() {
    auto* bar = new QWidget(this);
    fillBackground(bar, Palette::sidebar());
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(new SymbolView(QStringLiteral("note.text"), 20, Palette::accent(), bar));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    title_ = new MiddleElidedLabel(systemFont(13, QFont::DemiBold), Palette::primaryText(), bar);
    subtitle_ = new MiddleElidedLabel(monospacedFont(11), Palette::secondaryText(), bar);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts);
    shared_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), bar);
    row->addWidget(shared_);
    row->addStretch(1);
    savingIndicator_ = new QProgressBar(bar);
    // A range from 0 to 0 makes the bar show activity without a percentage, as the length of a
    // save is not known.
    savingIndicator_->setRange(0, 0);
    savingIndicator_->setFixedSize(60, 6);
    savingIndicator_->setTextVisible(false);
    row->addWidget(savingIndicator_);
    status_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), bar);
    row->addWidget(status_);
    auto* history = new TerminalToolButton(TerminalToolLabel{"clock.arrow.circlepath"}, [this] {
        // Asks the model for the history with no particular entry; the sheet itself appears
        // through historyPresented in refreshDialogs().
        model_.showHistory(std::nullopt);
    }, bar);
    history->setObjectName(QStringLiteral("notes-history"));
    history_ = history;
    row->addWidget(history);
    auto* close = new TerminalToolButton(TerminalToolLabel{"xmark"}, [this] {
        if (close_) close_();
    }, bar);
    closeButton_ = close;
    row->addWidget(close);
    return bar;
}

QWidget* ProjectNotesView::buildSidebar() {
    auto* side = new QWidget(this);
    fillBackground(side, Palette::sidebar());
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* box = new RoundedPanel(9, Palette::card(), QColor(), side);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 10, 10, 10);
    boxRow->setSpacing(8);
    boxRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 13, Palette::secondaryText(), box));
    search_ = new QLineEdit(box);
    search_->setFrame(false);
    // eventFilter() handles Escape and Enter here and notes when the field gets the focus.
    search_->installEventFilter(this);
    boxRow->addWidget(search_, 1);
    clearSearch_ = new QToolButton(box);
    clearSearch_->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), 13, Palette::secondaryText()));
    clearSearch_->setAutoRaise(true);
    boxRow->addWidget(clearSearch_);
    auto* boxMargin = new QVBoxLayout();
    boxMargin->setContentsMargins(12, 12, 12, 12);
    boxMargin->addWidget(box);
    column->addLayout(boxMargin);
    // textEdited reports typing only, not the setText() call in refresh(), so writing the query
    // back into the field does not set it again.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQuery(text.toStdString()); });
    // The model is cleared first; refresh() then copies the empty query into the field and hides
    // this button.
    connect(clearSearch_, &QToolButton::clicked, this, [this] { model_.setQuery(""); refresh(); });

    auto* picker = new QWidget(side);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(12, 0, 12, 12);
    pickerRow->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    // "All" stands first and has no source. refresh() checks button 1 for notes and button 2 for
    // documentation, so allDocumentSources has to list them in that order; another order or a new
    // source needs a change there too.
    std::vector<std::pair<std::string, std::optional<ProjectDocumentSource>>> choices{{"notes.source.all", std::nullopt}};
    for (auto source : VelmarNotes::allDocumentSources) choices.emplace_back(VelmarNotes::localizationKey(source), source);
    for (const auto& [key, source] : choices) {
        auto* button = new QToolButton(picker);
        sourceKeys_.push_back(key);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        button->setCheckable(true);
        button->setStyleSheet(segmentStyleSheet());
        group->addButton(button);
        pickerRow->addWidget(button, 1);
        sourceButtons_.push_back(button);
        // The source is captured by value, because the loop's variable is gone by the time of the
        // click.
        connect(button, &QToolButton::clicked, this, [this, source] { model_.setSourceFilter(source); refresh(); });
    }
    sourcePicker_ = picker;
    column->addWidget(picker);

    auto* topics = new QHBoxLayout();
    topics->setContentsMargins(14, 0, 14, 10);
    topics_ = plainLabel(QString(), systemFont(11, QFont::DemiBold), Palette::secondaryText(), side);
    topics->addWidget(topics_);
    topics->addStretch(1);
    newButton_ = symbolButton("plus", side);
    // Sets a flag instead of opening the sheet, so that the button, the empty state and any other
    // caller of the model take the same way through refreshDialogs().
    connect(newButton_, &QToolButton::clicked, this, [this] { model_.creating.set(true); });
    topics->addWidget(newButton_);
    column->addLayout(topics);

    // Made before the list view and its delegate, which both keep a pointer to it.
    rows_ = new NotesListModel(this);
    list_ = new QListView(side);
    list_->setModel(rows_);
    list_->setItemDelegate(new NotesRowDelegate(rows_, list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_->installEventFilter(this);
    // The row's file name is looked up in the model's present list, so a row that has vanished
    // meanwhile selects nothing. The loop ends at the match and does not read the list again after
    // select().
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        const auto name = index.data(fileNameRole).toString().toStdString();
        for (const auto& note : model_.filteredNotes.get())
            if (note.fileName == name) {
                model_.select(note, false);
                return;
            }
    });
    column->addWidget(list_, 1);

    loading_ = new QProgressBar(side);
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setFixedHeight(4);
    column->addWidget(loading_);
    noResults_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), side);
    noResults_->setContentsMargins(12, 12, 12, 12);
    column->addWidget(noResults_);
    hint_ = plainLabel(QString(), systemFont(10), Palette::tertiaryText(), side);
    hint_->setWordWrap(true);
    hint_->setContentsMargins(12, 12, 12, 12);
    column->addWidget(hint_);
    return side;
}

QWidget* ProjectNotesView::buildDocument() {
    auto* pane = new QWidget(this);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The banners for skipped files, errors and conflicts stand above the note. Each is one
    // widget, so refreshDocument() shows or hides it as a whole and the layout closes the gap.
    loadIssues_ = new QWidget(pane);
    fillBackground(loadIssues_, orange(0.08));
    auto* issues = new QVBoxLayout(loadIssues_);
    issues->setContentsMargins(12, 12, 12, 12);
    issues->setSpacing(0);
    loadIssuesToggle_ = new QToolButton(loadIssues_);
    loadIssuesToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    loadIssuesToggle_->setAutoRaise(true);
    loadIssuesToggle_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Flips the model's flag only; its signal brings refresh(), which builds or empties the list.
    connect(loadIssuesToggle_, &QToolButton::clicked, this, [this] { model_.loadIssuesExpanded.set(!model_.loadIssuesExpanded.get()); });
    issues->addWidget(loadIssuesToggle_);
    loadIssuesList_ = new NotesLoadIssuesList(loadIssues_);
    issues->addWidget(loadIssuesList_);
    column->addWidget(loadIssues_);

    error_ = new QWidget(pane);
    fillBackground(error_, orange(0.08));
    auto* errorRow = new QHBoxLayout(error_);
    errorRow->setContentsMargins(12, 12, 12, 12);
    errorRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 13, Palette::systemOrange(), error_));
    errorText_ = plainLabel(QString(), systemFont(11), Palette::systemOrange(), error_);
    errorRow->addWidget(errorText_, 1);
    auto* retry = symbolButton("arrow.clockwise", error_);
    // The old error is cleared before the reload, so its banner goes at once and what shows
    // afterwards comes from the new attempt.
    connect(retry, &QToolButton::clicked, this, [this] {
        model_.errorKey.set(std::nullopt);
        model_.reload(false);
    });
    errorRow->addWidget(retry);
    column->addWidget(error_);

    conflict_ = new QWidget(pane);
    fillBackground(conflict_, orange(0.1));
    auto* conflictColumn = new QVBoxLayout(conflict_);
    conflictColumn->setContentsMargins(14, 14, 14, 14);
    conflictColumn->setSpacing(10);
    auto* conflictTitle = new QHBoxLayout();
    conflictTitle->addWidget(new SymbolView(QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"), 14,
                                            Palette::systemOrange(), conflict_));
    conflictTitle_ = plainLabel(QString(), systemFont(12), Palette::primaryText(), conflict_);
    conflictTitle->addWidget(conflictTitle_, 1);
    conflictColumn->addLayout(conflictTitle);
    conflictDetail_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), conflict_);
    conflictDetail_->setWordWrap(true);
    conflictColumn->addWidget(conflictDetail_);
    auto* conflictButtons = new QHBoxLayout();
    keepBoth_ = new QPushButton(conflict_);
    useDisk_ = new QPushButton(conflict_);
    connect(keepBoth_, &QPushButton::clicked, this, [this] { keepMine(); });
    // Taking the version on disk drops the draft, so the click only raises the flag that makes
    // refreshDialogs() ask first. Keeping both loses nothing and runs directly.
    connect(useDisk_, &QPushButton::clicked, this, [this] { model_.discardingDraft.set(true); });
    conflictButtons->addWidget(keepBoth_);
    conflictButtons->addWidget(useDisk_);
    conflictButtons->addStretch(1);
    conflictColumn->addLayout(conflictButtons);
    column->addWidget(conflict_);

    noteHeader_ = new QWidget(pane);
    auto* header = new QHBoxLayout(noteHeader_);
    header->setContentsMargins(14, 14, 14, 14);
    header->setSpacing(10);
    noteTitle_ = plainLabel(QString(), systemFont(13, QFont::DemiBold), Palette::primaryText(), noteHeader_);
    // A long title gives way to the buttons beside it and is shortened.
    noteTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The label's resize arrives in eventFilter(), which cuts the title anew for the width left by
    // the buttons.
    noteTitle_->installEventFilter(this);
    header->addWidget(noteTitle_, 1);
    copy_ = new QPushButton(noteHeader_);
    copy_->setIcon(symbolIcon(QStringLiteral("doc.on.clipboard"), 14, Palette::primaryText()));
    connect(copy_, &QPushButton::clicked, this, [this] { copyAgentReference(); });
    header->addWidget(copy_);
    pin_ = symbolButton("pin", noteHeader_);
    connect(pin_, &QToolButton::clicked, this, [this] { model_.togglePin(); });
    header->addWidget(pin_);
    openEditor_ = symbolButton("curlybraces", noteHeader_);
    connect(openEditor_, &QToolButton::clicked, this, [this] { openSelectedInEditor(); });
    // Decided once: whether a way to open the editor was given does not change during the page's
    // life.
    openEditor_->setVisible(static_cast<bool>(openInEditor_));
    header->addWidget(openEditor_);
    edit_ = new QPushButton(noteHeader_);
    connect(edit_, &QPushButton::clicked, this, [this] { model_.toggleEditing(); });
    header->addWidget(edit_);
    delete_ = symbolButton("trash", noteHeader_);
    connect(delete_, &QToolButton::clicked, this, [this] { model_.deleting.set(true); });
    header->addWidget(delete_);
    column->addWidget(noteHeader_);
    divider_ = dividerLine(pane);
    column->addWidget(divider_);

    // The order of the pages counts, since refreshDocument() picks them by number: 0 is the
    // editor, 1 the preview, 2 the empty state.
    content_ = new QStackedWidget(pane);
    editor_ = new QPlainTextEdit(content_);
    editor_->setFont(monospacedFont(13));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->document()->setDocumentMargin(18);
    editor_->installEventFilter(this);
    // The guard is set while refreshEditor() puts the model's text in. Without it that text would
    // come back to the model as if the user had typed it.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (applyingEditor_) return;
        model_.changeText(editorText_.edit(editor_->toPlainText()));
    });
    content_->addWidget(editor_);
    // A lasting host for a preview that is replaced with each document, so page 1 of the stack
    // stays page 1.
    previewHost_ = new QWidget(content_);
    auto* previewColumn = new QVBoxLayout(previewHost_);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    content_->addWidget(previewHost_);
    auto* emptyHost = new QWidget(content_);
    auto* emptyColumn = new QVBoxLayout(emptyHost);
    emptyColumn->addStretch(1);
    empty_ = new SettingsEmptyState(qs(t("notes.empty")), qs(t("notes.empty_detail")),
                                    QStringLiteral("note.text.badge.plus"), emptyHost);
    // Across the pane, its texts centred in it: as a centred item it would
    // get the height for the pane's width but a narrower width, and cut its
    // wrapped text.
    emptyColumn->addWidget(empty_);
    emptyNew_ = new QPushButton(emptyHost);
    connect(emptyNew_, &QPushButton::clicked, this, [this] { model_.creating.set(true); });
    emptyColumn->addWidget(emptyNew_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    content_->addWidget(emptyHost);
    column->addWidget(content_, 1);
    return pane;
}

// Can be called at any time and any number of times: it reads the model and sets the widgets, and
// keeps nothing of what changed. The handlers call it directly as well where they want the result
// shown at once.
void ProjectNotesView::refresh() {
    const auto& project = model_.project();
    const auto& selected = model_.selected.get();
    const QString title = project ? qs(project->name()) : qs(t("notes.title"));
    static_cast<MiddleElidedLabel*>(title_)->setFullText(markedLine(title));
    title_->setToolTip(plainTip(title));
    QString subtitle = QStringLiteral(".velmarix/notes/ \u00b7 docs/");
    // The path of a file opened by a hook goes before that of the selected note; with neither, the
    // line names the two folders.
    if (model_.hookOriginalURL.get())
        subtitle = qs(model_.hookOriginalURL.get()->string());
    else if (selected)
        subtitle = qs(selected->relativePath());
    static_cast<MiddleElidedLabel*>(subtitle_)->setFullText(markedLine(subtitle));
    subtitle_->setToolTip(plainTip(subtitle));
    savingIndicator_->setVisible(model_.saving.get());
    // A conflict outranks the draft marker, so unsaved text in conflict shows as a conflict.
    if (model_.conflict.get()) {
        status_->setText(qs(t("notes.conflict_short")));
        setLabelColor(status_, Palette::systemOrange());
    } else {
        status_->setText(qs(t(model_.dirty() ? "notes.draft" : "notes.saved")));
        setLabelColor(status_, Palette::secondaryText());
    }

    // Sidebar.
    if (search_->text().toStdString() != model_.query()) search_->setText(qs(model_.query()));
    clearSearch_->setVisible(!model_.query().empty());
    const auto& filter = model_.sourceFilter();
    // The exclusive group refuses to uncheck its checked button, but checking another one clears
    // it. Going from "all" to notes, the first call has no effect and the second checks notes and
    // unchecks "all".
    sourceButtons_[0]->setChecked(!filter);
    sourceButtons_[1]->setChecked(filter == ProjectDocumentSource::notes);
    sourceButtons_[2]->setChecked(filter == ProjectDocumentSource::documentation);
    rows_->german = german();
    // Compared first, because a reset on every refresh would throw the list's state away each
    // time.
    if (rows_->notes() != model_.filteredNotes.get()) rows_->setNotes(model_.filteredNotes.get());
    // The selection mirrors the model and is set again by file name, since the same note can have
    // moved to another row. Setting it emits no click, so the model is not asked to select again.
    list_->selectionModel()->clearSelection();
    if (selected)
        for (int row = 0; row < rows_->rowCount({}); ++row)
            if (rows_->notes()[static_cast<std::size_t>(row)].fileName == selected->fileName)
                list_->selectionModel()->select(rows_->index(row), QItemSelectionModel::ClearAndSelect);
    loading_->setVisible(model_.loading.get());
    // Shown when there are notes but the search or filter leaves none: 12 notes and no match show
    // it, a project without notes does not. While loading it stays hidden, as the result is not
    // known yet.
    noResults_->setVisible(!model_.loading.get() && model_.filteredNotes.get().empty() && !model_.notes.get().empty());
    hint_->setText(qs(keyboardHint()));

    refreshDocument();
    // Last, so a dialog opens over a page that already shows the present state.
    refreshDialogs();
}

// Joins the entries with a middle dot. Actions without a shortcut label are left out, and the
// entry on links is there in any case, so the hint is not empty just because no shortcut is set.
std::string ProjectNotesView::keyboardHint() const {
    std::vector<std::string> entries;
    if (model_.hotkeys)
        for (auto action : {HotkeyAction::notesNextArea, HotkeyAction::notesSearch, HotkeyAction::notesNew}) {
            const auto label = model_.hotkeys->label(action, german());
            if (label.empty()) continue;
            entries.push_back(label + ": " + setup_.text("hotkeys.action." + std::string(toString(action))));
        }
    entries.push_back(t("notes.keyboard_links"));
    std::string hint;
    for (const auto& entry : entries) hint += (hint.empty() ? "" : " \u00b7 ") + entry;
    return hint;
}

void ProjectNotesView::refreshDocument() {
    const auto& issues = model_.loadIssues.get();
    loadIssues_->setVisible(!issues.empty());
    if (!issues.empty()) {
        const bool expanded = model_.loadIssuesExpanded.get();
        loadIssuesToggle_->setText(qs(t("notes.partial_load")));
        loadIssuesToggle_->setIcon(symbolIcon((expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down")), 12, Palette::systemOrange()));
        if (model_.hotkeys)
            loadIssuesToggle_->setToolTip(plainTip(
                qs(model_.hotkeys->help(t("notes.shortcut_load_issues"), HotkeyAction::notesLoadIssues, german()))));
    }
    // The list is built only while expanded; collapsed, it keeps nothing.
    if (issues.empty() || !model_.loadIssuesExpanded.get()) {
        // Hidden before it is emptied, so the user does not see the entries vanish one step before
        // the box.
        loadIssuesList_->setVisible(false);
        loadIssuesList_->setEntries({});
    } else {
        std::vector<NotesLoadIssuesList::Entry> entries;
        entries.reserve(issues.size());
        for (const auto& issue : issues) {
            std::string reason;
            using Reason = VelmarNotes::ProjectDocumentIssue::Reason;
            switch (issue.reason) {
                case Reason::fileTooLarge:
                    // The limit is given in bytes and shown in units of 1024: 1048576 becomes
                    // 1024. A missing limit counts as 0.
                    reason = setup_.text("notes.load_issue.fileTooLarge",
                                         static_cast<int>(issue.maximumBytes.value_or(0) / 1024));
                    break;
                case Reason::unavailable: reason = t("notes.load_issue.unavailable"); break;
                case Reason::scanLimit: reason = t("notes.load_issue.scanLimit"); break;
                case Reason::multipleLinks: reason = t("notes.load_issue.multipleLinks"); break;
                case Reason::invalidText: reason = t("notes.load_issue.invalidText"); break;
            }
            entries.push_back({qs(issue.path), qs(reason)});
        }
        // Given first, made as it shows: only the entries then in view.
        loadIssuesList_->setEntries(std::move(entries));
        loadIssuesList_->setVisible(true);
    }
    const auto& key = model_.errorKey.get();
    error_->setVisible(key.has_value());
    // The text is left as it was when there is no error; the hidden banner does not show it.
    if (key) errorText_->setText(qs(setup_.text(*key)));
    conflict_->setVisible(model_.conflict.get());
    if (model_.hotkeys) {
        keepBoth_->setToolTip(qs(model_.hotkeys->help(t("notes.keep_both"), HotkeyAction::notesKeepMine, german())));
        useDisk_->setToolTip(qs(model_.hotkeys->help(t("notes.use_external"), HotkeyAction::notesUseDisk, german())));
    }

    const auto& selected = model_.selected.get();
    const std::optional<std::string> name = selected ? std::optional(selected->fileName) : std::nullopt;
    // "Copied" belongs to one document. Going from A to B, or to no selection, resets the label,
    // while a refresh that still shows A keeps it.
    if (name != shownFileName_) {
        if (shownFileName_) referenceCopied_ = false;
        shownFileName_ = name;
    }
    noteHeader_->setVisible(selected.has_value());
    divider_->setVisible(selected.has_value());
    // Everything below reads the selected note, so without one the empty state is shown and the
    // method ends here.
    if (!selected) {
        content_->setCurrentIndex(2);
        return;
    }
    noteTitleText_ = markedText(selected->title);
    elideNoteTitle();
    copy_->setText(qs(t(referenceCopied_ ? "notes.reference_copied" : "notes.copy_reference")));
    setButtonSymbol(pin_, selected->pinned ? QStringLiteral("pin.slash") : QStringLiteral("pin"), 15);
    const bool editing = model_.editing.get();
    edit_->setText(qs(t(editing ? "notes.preview" : "notes.edit")));
    setButtonSymbol(edit_, editing ? QStringLiteral("eye") : QStringLiteral("pencil"), 14);
    // No deletion can be started from here while a save is still writing.
    delete_->setEnabled(!model_.saving.get());
    if (model_.hotkeys) {
        const bool de = german();
        copy_->setToolTip(qs(model_.hotkeys->help(t("notes.copy_reference_detail"), HotkeyAction::notesCopyReference, de)));
        pin_->setToolTip(qs(model_.hotkeys->help(t("notes.pin"), HotkeyAction::notesPin, de)));
        openEditor_->setToolTip(qs(model_.hotkeys->help(t("editor.open"), HotkeyAction::notesOpenInEditor, de)));
        edit_->setToolTip(qs(model_.hotkeys->help(t("notes.edit"), HotkeyAction::notesEdit, de)));
        delete_->setToolTip(qs(model_.hotkeys->help(t("notes.delete"), HotkeyAction::notesDelete, de)));
    }
    // Brings only the visible page up to date. The other one catches up when the mode changes,
    // since that also leads here.
    if (editing) {
        content_->setCurrentIndex(0);
        refreshEditor();
    } else {
        content_->setCurrentIndex(1);
        refreshPreview();
    }
}

// Brings the model's draft into the editor. While the user types, the draft comes from the editor
// itself, so both comparisons hold and the method returns at once; replacing the text then would
// disturb the cursor and empty the undo history.
void ProjectNotesView::refreshEditor() {
    const auto& text = model_.draftText.get();
    if (text == editorText_.text() && editor_->toPlainText() == editorText_.shown()) return;
    editorText_.reset(text);
    // The stored text can differ while its shown form is the same. The stored one is then renewed
    // and the widget left alone.
    if (editor_->toPlainText() == editorText_.shown()) return;
    // The model's text, without the editor telling the model.
    const int position = editor_->textCursor().position();
    applyingEditor_ = true;
    editor_->setPlainText(editorText_.shown());
    applyingEditor_ = false;
    auto cursor = editor_->textCursor();
    // Keeps the cursor where it was, but inside the new text: position 120 in a text now 80 long
    // becomes 80. A position past the end would be refused.
    cursor.setPosition(std::min(position, static_cast<int>(editorText_.shown().size())));
    editor_->setTextCursor(cursor);
}

void ProjectNotesView::refreshPreview() {
    const auto& selected = model_.selected.get();
    if (!selected || model_.editing.get()) return;
    const auto& project = model_.project();
    std::optional<std::string> identity;
    // The root path is part of the identity, so docs/readme.md of two projects counts as two
    // documents.
    if (project) identity = project->rootPath() + "/" + selected->relativePath();
    // The null check is needed besides the comparison: without a project the identity is empty,
    // which equals the empty identity of the start.
    if (!preview_ || identity != previewIdentity_) {
        // Another document or project: a fresh preview, with a fresh search.
        if (preview_) discard(preview_);
        preview_ = new MarkdownNoteView(views_, previewHost_);
        previewHost_->layout()->addWidget(preview_);
        previewIdentity_ = identity;
    }
    MarkdownNoteView::Inputs in;
    in.bodyText = model_.draftText.get();
    // The token goes along only when the content is the area asked for. Otherwise a refresh during
    // typing in the search field could draw the focus into the preview.
    if (model_.focusRequest.get() == NotesFocus::content) in.focusToken = model_.focusToken.get();
    if (project) in.projectRoot = std::filesystem::path(project->rootPath());
    in.documentPath = selected->relativePath();
    in.anchor = model_.selectedAnchor();
    in.anchorRequest = model_.anchorRequest.get();
    // The position object comes from the model, not from the preview, so the reader's offset can
    // outlast a preview that is discarded and made again.
    in.position = model_.previewPosition(*selected);
    std::weak_ptr<bool> alive = alive_;
    // Link openings are posted for later by NotesWebDocument, so the page may be gone when this
    // runs.
    in.openDocument = [this, alive](const std::string& document, const std::optional<std::string>& fragment) {
        if (!alive.expired()) model_.openDocument(document, fragment);
    };
    in.line = model_.hookLine.get();
    in.column = model_.hookColumn.get();
    in.locationRequest = model_.hookLocationRequest.get();
    in.language = german() ? "de" : "en";
    preview_->setInputs(std::move(in));
}

// Makes the dialogs follow the model's flags in both directions: a flag without its sheet opens
// one, a sheet without its flag is closed. An open sheet is left alone, so repeated refreshes do
// not open it twice.
void ProjectNotesView::refreshDialogs() {
    if (model_.creating.get() && !createSheet_) {
        createSheet_ = new NotesCreateSheet(model_, setup_, this);
        createSheet_->open();
    } else if (!model_.creating.get() && createSheet_) {
        // The pointer is cleared before hide(), so a refresh set off by hiding finds no sheet to
        // close again. deleteLater() is used because this can run inside one of the sheet's own
        // handlers.
        auto* sheet = std::exchange(createSheet_, nullptr);
        sheet->hide();
        sheet->deleteLater();
    }
    if (model_.historyPresented.get() && !historySheet_) {
        historySheet_ = new NotesHistorySheet(model_, setup_, views_, this);
        historySheet_->open();
    } else if (!model_.historyPresented.get() && historySheet_) {
        auto* sheet = std::exchange(historySheet_, nullptr);
        sheet->hide();
        sheet->deleteLater();
    }
    // One confirmation at a time. If both flags are set, deletion asks first and the other
    // question comes when a refresh finds no box open.
    if (!confirmation_ && model_.deleting.get()) confirm(true);
    if (!confirmation_ && model_.discardingDraft.get()) confirm(false);
}

// Asks without blocking: open() returns at once and the answer arrives in the finished handler, so
// the model goes on working meanwhile. True asks about deleting the note, false about giving up
// the draft for the version on disk.
void ProjectNotesView::confirm(bool deleting) {
    auto* box = new QMessageBox(this);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(qs(t(deleting ? "notes.delete_title" : "notes.use_external")));
    setPlainInformativeText(
        box, qs(t(deleting ? (model_.dirty() ? "notes.delete_dirty" : "notes.delete_detail") : "notes.discard_detail")));
    auto* destructive = box->addButton(qs(t(deleting ? "notes.delete" : "notes.discard_draft")), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(qs(t("notes.cancel")), QMessageBox::RejectRole);
    // Enter and Escape both lead to cancelling, so a hasty key press destroys nothing.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    confirmation_ = box;
    std::weak_ptr<bool> alive = alive_;
    connect(box, &QMessageBox::finished, this, [this, alive, box, destructive, deleting] {
        if (alive.expired()) return;
        // Read before the box is given up. Closing the window counts as the escape button and
        // therefore as a refusal.
        const bool confirmed = box->clickedButton() == destructive;
        // The order matters. The pointer is cleared before the flag, so the refresh that the flag
        // sets off can open the other question if one waits. The flag is cleared before the
        // action, or a refresh during the deletion would find it still set and ask again.
        confirmation_ = nullptr;
        box->deleteLater();
        (deleting ? model_.deleting : model_.discardingDraft).set(false);
        if (!confirmed) return;
        if (deleting)
            model_.deleteSelected();
        else
            model_.useExternal();
    });
    box->open();
}

void ProjectNotesView::copyAgentReference() {
    const auto& selected = model_.selected.get();
    if (!selected) return;
    // Puts a sentence in the interface language with the note's relative path on the clipboard,
    // not the note's text.
    VelmarQtPlatform::Clipboard::writeText(setup_.text("notes.agent_reference", selected->relativePath()));
    referenceCopied_ = true;
    // The copied state lives in this view and sends no signal, so the label is refreshed by hand.
    refreshDocument();
}

// Saves first, so the editor opens what the user sees here. The editor is opened from the callback
// of the save, and only if the situation is still the same.
void ProjectNotesView::openSelectedInEditor() {
    const auto& project = model_.project();
    const auto& selected = model_.selected.get();
    if (!project || !selected) return;
    // Copies, not references: by the time the save ends, the model can hold another project or
    // selection, and the callback compares against these.
    const auto id = project->id();
    const auto note = *selected;
    std::weak_ptr<bool> alive = alive_;
    model_.saveNow([this, alive, id, note] {
        if (alive.expired()) return;
        const auto& project = model_.project();
        const auto& selected = model_.selected.get();
        if (!project || project->id() != id || !selected || selected->fileName != note.fileName) return;
        // A draft that is still unsaved, perhaps through typing during the save, or a conflict
        // means the file does not hold the shown text, so the editor is not opened.
        if (model_.dirty() || model_.conflict.get() || !openInEditor_) return;
        openInEditor_(note.relativePath());
    });
}

// Keeps the draft under a title of its own: a note named "Plan" gives "Plan", a dash and the
// translated words for a local copy. Without a selection the general title of the notes stands in.
void ProjectNotesView::keepMine() {
    const auto& selected = model_.selected.get();
    const std::string title = selected ? selected->title : t("notes.title");
    model_.keepBoth(title + " \u2014 " + t("notes.local_copy"));
}

// Lends the model the three actions that need this page while it is visible, and then marks the
// model active. hideEvent() takes them back, so a shortcut that goes through the model does not
// act on a hidden page.
void ProjectNotesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    std::weak_ptr<bool> alive = alive_;
    model_.copyReferenceAction = [this, alive] {
        if (!alive.expired()) copyAgentReference();
    };
    model_.keepMineAction = [this, alive] {
        if (!alive.expired()) keepMine();
    };
    if (openInEditor_)
        model_.openInEditorAction = [this, alive] {
            if (!alive.expired()) openSelectedInEditor();
        };
    else
        model_.openInEditorAction = nullptr;
    model_.setActive(true);
}

void ProjectNotesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.copyReferenceAction = nullptr;
    model_.keepMineAction = nullptr;
    model_.openInEditorAction = nullptr;
    model_.setActive(false);
}

void ProjectNotesView::elideNoteTitle() {
    // Cuts from the stored full title, so widening the pane brings the words back. Called for a
    // new title and for each resize of the label.
    noteTitle_->setText(noteTitle_->fontMetrics().elidedText(noteTitleText_, Qt::ElideRight, std::max(0, noteTitle_->width())));
}

// Watches the search field, the list, the editor and the note's title. Returning true swallows a
// key; everything not handled here goes on to the widget as usual.
bool ProjectNotesView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == noteTitle_ && event->type() == QEvent::Resize) elideNoteTitle();
    if (event->type() == QEvent::FocusIn) {
        // Notes where the user moved the focus. It sets focusRequest without a new token, so the
        // token's handler does not run and move the focus in turn.
        const NotesFocus area = watched == search_ ? NotesFocus::search
                                : watched == list_ ? NotesFocus::list
                                                   : NotesFocus::content;
        if ((watched == search_ || watched == list_ || watched == editor_) && model_.focusRequest.get() != area)
            model_.focusRequest.set(area);
    }
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (watched == search_ && key == Qt::Key_Escape) {
        model_.setQuery("");
        // clear() does not count as typing and so does not report to the model; the query is
        // therefore emptied separately.
        search_->clear();
        list_->setFocus(Qt::OtherFocusReason);
        refresh();
        return true;
    }
    if (watched == search_ && enter) {
        // The results already follow each typed letter, so Enter only moves on to the list.
        list_->setFocus(Qt::OtherFocusReason);
        return true;
    }
    if (watched == list_ && enter) {
        // The area before the token: the token's handler reads the area as soon as the token
        // changes.
        model_.focusRequest.set(NotesFocus::content);
        model_.focusToken.set(VelmarCore::UUID::random());
        return true;
    }
    // Escape ends the editing, saves without waiting and hands the keyboard back to the list. The
    // key is swallowed, so nothing around the editor reacts to it as well.
    if (watched == editor_ && key == Qt::Key_Escape) {
        model_.editing.set(false);
        model_.saveNow();
        model_.focusRequest.set(NotesFocus::list);
        list_->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Joins the page to its workspace. Both callbacks hold the workspace by reference, so it must
// outlive the page; they ask it for the notes model and the project at the time of the call, not
// when the page is made.
QWidget* makeProjectNotesView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    auto& model = workspace.notes();
    auto close = [&workspace] {
        workspace.closeSelectedTab();
        workspace.notes().close();
    };
    auto openInEditor = [&workspace](const std::string& path) {
        // Without an open project there is nothing the path could be relative to, so nothing is
        // opened.
        if (const auto& project = workspace.notes().project()) workspace.openEditor(*project, path, true);
    };
    return new ProjectNotesView(model, setup, close, openInEditor, MarkdownNoteView::qtViews(), parent);
}

}  // namespace Velmarix
