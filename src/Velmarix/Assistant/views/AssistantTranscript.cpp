/*
 * Turns a list of assistant messages into a scrolling column of rows and keeps it in step with new
 * inputs. update() compares new inputs with the stored ones, has the timeline make items of the
 * messages, reuses or makes rows, and lets place() bring the layout into the same order. The row
 * makers read inputs_, so it must be set before they run. Two scroll bar handlers share following_
 * and keepFromBottom_: one notes where the user is and asks for earlier rows, the other corrects
 * the position once the layout has changed the range.
 */
#include "Velmarix/Assistant/views/AssistantTranscript.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Velmarix/Assistant/AssistantViewRules.h"
#include "Velmarix/Assistant/views/AssistantFlowLayout.h"
#include "Velmarix/Assistant/views/AssistantGeneratedImage.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

using VelmarCore::AssistantMessage;
using VelmarCore::AssistantRole;

namespace {
// Rounds to the nearest whole pixel, halves away from zero: 12.5 becomes 13.
int px(double points) { return int(std::lround(points)); }

// A part of a row in a widget of its own that scrolls it sideways when it
// needs more width than the row has.
QWidget* sideways(QLayout* part, int readable) {
    // Adding the layout also moves the widgets it already holds into the holder, so a part whose
    // widgets were first made in a card ends up inside the scrolling part.
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("sideways"));
    auto* column = new AssistantSidewaysColumn(readable, holder);
    column->addLayout(part);
    return holder;
}
}  // namespace

// Builds just the fixed frame: the content widget, its column and the end marker. Rows, the empty
// state and the working row wait for the first update().
AssistantTranscript::AssistantTranscript(const VelmarOnboarding::OnboardingModel& setup, VelmarPlatform::Executor& main,
                                         std::shared_ptr<AssistantMotionSetting> motion, AssistantLinkHandler onLink,
                                         std::function<void(const std::string&)> openFile, QWidget* parent)
    : QScrollArea(parent),
      setup_(setup),
      main_(main),
      motion_(std::move(motion)),
      onLink_(std::move(onLink)),
      openFile_(std::move(openFile)) {
    setObjectName(QStringLiteral("assistant-transcript"));
    // The content takes the width of the viewport, which is what makes wrapped texts in the rows
    // follow a resize.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the viewport equally wide whether the conversation is short
    // or long, so rows do not wrap anew when it starts to scroll.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(26, 26, 26, 26);
    column_->setSpacing(23);
    setWidget(content_);

    // The rows stay at the top: the room the view has beyond them goes to
    // the end marker. (A layout aligned to the top would give each row the
    // height of its size hint, which for a wrapped text is its height at the
    // width it would like, not at the width it gets.)
    end_ = new QWidget;
    end_->setObjectName(QStringLiteral("end"));
    end_->setMinimumHeight(1);
    end_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column_->addWidget(end_);

    auto* bar = verticalScrollBar();
    // Runs for the user's scrolling and for setValue() alike. The end counts as reached within 2
    // pixels: with a maximum of 1000, a value of 998 still follows. following_ is set before
    // buildEarlier(), which may turn it off again.
    QObject::connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        following_ = value >= bar->maximum() - 2;
        if (value < 300) buildEarlier();
    });
    // New rows change the range when the layout runs, not when they are inserted, so the position
    // is corrected here. A kept distance goes before following and is used once; otherwise later
    // growth at the end would shift the view too.
    QObject::connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (keepFromBottom_) {
            bar->setValue(maximum - *keepFromBottom_);
            keepFromBottom_.reset();
        } else if (following_) {
            bar->setValue(maximum);
        }
    });
}

// following_ is set first: if the range still grows after this call, the rangeChanged handler
// takes the view to the new maximum.
void AssistantTranscript::scrollToEnd() {
    following_ = true;
    content_->layout()->activate();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Keeps row widgets whose item is unchanged, makes the others and discards what is left over. The
// first call asks for no scroll itself, as following_ starts out true and the range handler then
// goes to the end.
void AssistantTranscript::update(Inputs in) {
    const bool first = !inputs_;
    // These four inputs are built into the row widgets, so a change in one of them makes all rows
    // new. showToolCalls is not among them, because it acts through the items.
    const bool restyle = first || inputs_->fontSize != in.fontSize || inputs_->german != in.german ||
                         inputs_->personaName != in.personaName || inputs_->mediaFolder != in.mediaFolder;
    bool scroll = false;
    if (!first) {
        // No messages gives an empty optional: two empty lists compare equal, while the first
        // message to arrive counts as a change.
        const auto last = [](const Inputs& i) {
            return i.messages.empty() ? std::optional<AssistantMessage>() : i.messages.back();
        };
        // A changed last message scrolls too, so a reply whose text grows under the same id is
        // followed. Work that begins scrolls, work that ends does not.
        scroll = last(*inputs_) != last(in) || (!inputs_->isWorking && in.isWorking) ||
                 inputs_->showToolCalls != in.showToolCalls || inputs_->fontSize != in.fontSize;
    }
    const bool german = in.german;
    auto items = AssistantTimeline::items(in.messages, in.showToolCalls);
    // From here on `in` is moved from. The comparisons with the old inputs, the language and the
    // items must all be taken before this line.
    inputs_ = std::move(in);

    // Which items get rows: from the earliest row made so far, at least a batch.
    std::size_t firstBuilt = items.size() > std::size_t(batch) ? items.size() - batch : 0;
    // Rows already made do not drop out when messages arrive. With 40 items all built and a 41st
    // added, the batch alone would start at index 1, but the first row is found at 0 and the
    // smaller index wins. If the first row's item is gone, the plain batch applies.
    if (!rows_.empty()) {
        const auto found = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id() == rows_.front().id; });
        if (found != items.end()) firstBuilt = std::min(firstBuilt, std::size_t(found - items.begin()));
    }
    // The old rows move into a map by id. Those reused below are taken out of it, so what remains
    // at the end is what has to be discarded.
    std::map<std::string, Row> old;
    for (auto& row : rows_) old.emplace(row.id, std::move(row));
    rows_.clear();
    for (std::size_t i = firstBuilt; i < items.size(); ++i) {
        const auto id = items[i].id();
        auto found = old.find(id);
        // The same id is not enough: a message can change its text and a group can gain calls, and
        // then the item differs and the row is made again.
        if (found != old.end() && !restyle && found->second.item == items[i]) {
            rows_.push_back(std::move(found->second));
            old.erase(found);
            continue;
        }
        // The old widget of a remade row is still in the map and goes with the discarded ones.
        // Whether it was open survives in expanded_, which is kept by id and not in the widget.
        rows_.push_back(Row{id, items[i], makeRow(items[i])});
    }
    for (auto& [id, row] : old) discard(row.widget);
    items_ = std::move(items);

    // The working row, made again only when its size or language changes.
    if (inputs_->isWorking) {
        if (working_ && restyle) {
            discard(working_);
            working_ = nullptr;
        }
        if (!working_)
            working_ = new AssistantWorkingIndicator(assistantText("transcript.working", german), inputs_->fontSize, main_,
                                                     motion_);
    } else if (working_) {
        discard(working_);
        working_ = nullptr;
    }
    // Asks for the messages, not the items, so hiding tool calls cannot bring up the empty state
    // in a conversation that has begun.
    if (inputs_->messages.empty()) {
        if (empty_ && restyle) {
            discard(empty_);
            empty_ = nullptr;
        }
        if (!empty_) {
            empty_ = new QWidget;
            empty_->setObjectName(QStringLiteral("assistant-empty"));
            auto* box = new QVBoxLayout(empty_);
            box->setContentsMargins(0, 38, 0, 38);
            box->setSpacing(12);
            box->addWidget(new SymbolView(QStringLiteral("bubble.left.and.text.bubble.right"), 32, Palette::accent()));
            QFont title = systemFont(25, QFont::Bold);
            box->addWidget(plainLabel(assistantText("transcript.emptyTitle", german), title, Palette::primaryText()));
            auto* line = plainLabel(assistantText("transcript.emptyLine", german), systemFont(px(inputs_->fontSize)),
                                    Palette::secondaryText());
            line->setWordWrap(true);
            box->addWidget(line);
        }
    } else if (empty_) {
        discard(empty_);
        empty_ = nullptr;
    }
    // The rows must be in the layout before scrollToEnd() activates it, or the new ones would not
    // count.
    place();
    if (scroll) scrollToEnd();
}

// Brings the column into the order empty state, rows, working row, end marker with as few changes
// as possible.
void AssistantTranscript::place() {
    std::vector<QWidget*> wanted;
    if (empty_) wanted.push_back(empty_);
    for (const auto& row : rows_) wanted.push_back(row.widget);
    if (working_) wanted.push_back(working_);
    wanted.push_back(end_);
    // Discarded rows have left the layout already; the kept ones stay in
    // their items (and their cached sizes), new ones are put in between.
    bool inOrder = true;
    // If the column holds A, C, end and A, B, C, end is wanted, A matches, B is inserted at 1, and
    // C and end then match without being touched.
    for (int i = 0; i < int(wanted.size()); ++i) {
        QWidget* present = i < column_->count() ? column_->itemAt(i)->widget() : nullptr;
        if (present == wanted[std::size_t(i)]) continue;
        // A wanted widget that sits elsewhere in the column means the order itself changed.
        // Inserting cannot mend that, so the column is filled anew below.
        if (column_->indexOf(wanted[std::size_t(i)]) >= 0) {
            inOrder = false;
            break;
        }
        column_->insertWidget(i, wanted[std::size_t(i)]);
    }
    if (!inOrder || column_->count() != int(wanted.size())) {
        while (column_->count() > 0) delete column_->takeAt(0);  // the items only; the widgets stay children
        for (auto* w : wanted) column_->addWidget(w);
    }
    // A child added to a parent that is already on screen starts out hidden, and a layout gives
    // hidden widgets no room.
    for (auto* w : wanted) w->show();
}

// Puts up to one batch of rows in front of the present ones. It does nothing before the first rows
// exist or when the first item already has its row, so the scroll handler may call it freely.
void AssistantTranscript::buildEarlier() {
    if (rows_.empty() || !inputs_) return;
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& i) { return i.id() == rows_.front().id; });
    const std::size_t first = std::size_t(found - items_.begin());
    if (found == items_.end() || first == 0) return;
    // With the first row at item 60 this builds 20 to 59, the next call 0 to 19.
    const std::size_t from = first > std::size_t(batch) ? first - batch : 0;
    std::vector<Row> earlier;
    for (std::size_t i = from; i < first; ++i) earlier.push_back(Row{items_[i].id(), items_[i], makeRow(items_[i])});
    auto* bar = verticalScrollBar();
    // Keep what the user looks at in place while rows appear above it.
    keepFromBottom_ = bar->maximum() - bar->value();
    // Otherwise range changes after the first one would pull the reader down to the end.
    following_ = false;
    rows_.insert(rows_.begin(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
    place();
}

// Relies on an item holding at least one message. An activity that is not in a group gets a row of
// its own.
QWidget* AssistantTranscript::makeRow(const AssistantTimelineItem& item) {
    if (item.isToolGroup()) return toolGroup(item);
    return item.messages.front().role == AssistantRole::activity ? activityRow(item.messages.front())
                                                                 : messageCard(item.messages.front());
}

// Makes the card for user, assistant and notice messages. The text, the pictures and the file
// chips are each added as a separate part below the header.
QWidget* AssistantTranscript::messageCard(const AssistantMessage& message) {
    const bool german = inputs_->german;
    const bool user = message.role == AssistantRole::user;
    QString symbolName = QStringLiteral("sparkle");
    QColor symbolColor = Palette::accent();
    QString sender = inputs_->personaName ? qs(*inputs_->personaName) : QStringLiteral("Assistant");
    QColor fill = Palette::white(0.025);
    QColor border = Palette::white(0.08);
    if (user) {
        symbolName = QStringLiteral("person.crop.circle.fill");
        symbolColor = QColor::fromRgbF(0.55f, 0.78f, 1.0f);
        sender = assistantText("transcript.you", german);
        fill = QColor::fromRgbF(0.08f, 0.23f, 0.43f);
        border = QColor::fromRgbF(0.31f, 0.58f, 0.92f);
    } else if (message.role == AssistantRole::notice) {
        symbolName = QStringLiteral("info.circle");
        sender = QStringLiteral("Velmarix");
    }

    auto* outer = new QWidget;
    outer->setObjectName(QStringLiteral("message-row"));
    outer->setProperty("messageID", qs(message.id));
    auto* inset = new QHBoxLayout(outer);
    // The user's cards are indented on the left and the others on the right, so the two sides
    // stand apart.
    inset->setContentsMargins(user ? 30 : 0, 0, user ? 0 : 18, 0);
    auto* card = new AssistantCardFrame(fill, border, 13);
    card->setObjectName(QStringLiteral("message-card"));
    inset->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(9);

    // No part of the card widens the conversation: one that needs more than
    // a readable width scrolls sideways inside the card. The header needs a
    // widget for that only with a long name; its parts are made in the card,
    // so that the width it needs can be measured before it is placed.
    const int readable = AssistantMarkdown::readableWidth(inputs_->fontSize);
    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(new SymbolView(symbolName, 14, symbolColor, card));
    auto* name = plainLabel(sender, systemFont(12, QFont::DemiBold), Palette::primaryText(), card);
    name->setObjectName(QStringLiteral("sender"));
    header->addWidget(name);
    // The date is in seconds with a fraction and Qt wants whole milliseconds: 1.5 becomes 1500.
    const auto when = QDateTime::fromMSecsSinceEpoch(qint64(message.date.unixSeconds() * 1000));
    // The time follows the system's locale, not the language chosen for the panel.
    auto* time = plainLabel(QLocale::system().toString(when.time(), QLocale::ShortFormat), systemFont(10),
                            Palette::tertiaryText(), card);
    header->addWidget(time);
    header->addStretch(1);
    if (header->minimumSize().width() > readable) column->addWidget(sideways(header, readable));
    else column->addLayout(header);

    column->addWidget(new AssistantMarkdown(message.text, inputs_->fontSize, setup_, onLink_));
    // Without a media folder the pictures are left out. previews_ is shared by all cards, so a
    // remade card finds what an earlier one has loaded.
    if (inputs_->mediaFolder && message.images && !message.images->empty()) {
        // A picture's width is known once it is decoded.
        auto* images = new QVBoxLayout;
        images->setSpacing(9);
        for (const auto& path : *message.images)
            images->addWidget(
                new AssistantGeneratedImage(path, german, *inputs_->mediaFolder, setup_, nullptr, {}, {}, previews_));
        column->addWidget(sideways(images, readable));
    }
    if (!message.files.empty()) column->addWidget(fileChips(message.files));
    return outer;
}

QWidget* AssistantTranscript::activityRow(const AssistantMessage& message) {
    const double size = inputs_->fontSize;
    const QString key = QStringLiteral("activity-") + qs(message.id);
    // Looking up a key that is not there yet adds it as false, so a new row starts closed. The
    // title is one smaller than the text but at least 11: 14 gives 13, and 11 stays 11.
    auto* row = new AssistantDisclosure(QStringLiteral("terminal"), qs(AssistantViewRules::activityTitle(message.text)),
                                        systemFont(px(std::max(size - 1, 11.0)), QFont::Medium),
                                        Palette::secondaryText(), expanded_[key.toStdString()]);
    row->setObjectName(QStringLiteral("activity-row"));
    const std::string id = key.toStdString();
    // Takes a copy of the id, as the message may be gone by the time the row is clicked.
    row->onToggled = [this, id](bool open) { expanded_[id] = open; };
    auto* content = new QWidget;
    // A word longer than the row is wide scrolls sideways inside the row.
    auto* column = new AssistantSidewaysColumn(AssistantMarkdown::readableWidth(size), content);
    column->setSpacing(8);
    auto* text = plainLabel(qs(message.text), monospacedFont(px(size - 1)), Palette::primaryText());
    text->setObjectName(QStringLiteral("activity-text"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
    if (!message.files.empty()) column->addWidget(fileChips(message.files));
    row->setContent(content, 8);
    return row;
}

QWidget* AssistantTranscript::toolGroup(const AssistantTimelineItem& item) {
    const double size = inputs_->fontSize;
    const std::string id = item.id();
    // The text brings its own leading space: 3 messages give "3 tool calls".
    auto* group = new AssistantDisclosure(
        QStringLiteral("wrench.and.screwdriver"),
        QString::number(item.messages.size()) + assistantText("transcript.toolCalls", inputs_->german),
        systemFont(px(std::max(size - 1, 11.0)), QFont::Medium), Palette::secondaryText(), expanded_[id]);
    group->setObjectName(QStringLiteral("tool-group"));
    group->onToggled = [this, id](bool open) { expanded_[id] = open; };
    auto* content = new QWidget;
    // An activity's title longer than the group is wide scrolls sideways inside the group.
    auto* column = new AssistantSidewaysColumn(AssistantMarkdown::readableWidth(size), content);
    column->setSpacing(10);
    // Each activity keeps its own key in expanded_, so one that was opened is open again when its
    // group is remade with a further call.
    for (const auto& message : item.messages) column->addWidget(activityRow(message));
    group->setContent(content, 8);
    return group;
}

QWidget* AssistantTranscript::fileChips(const std::vector<std::string>& paths) {
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("file-chips"));
    // A file name longer than the row is wide scrolls sideways inside the row.
    auto* column = new AssistantSidewaysColumn(AssistantMarkdown::readableWidth(inputs_->fontSize), holder);
    auto* flow = new AssistantFlowLayout(6);
    column->addLayout(flow);
    for (const auto& path : paths) {
        // The chip shows the file name alone; the full path travels in the property and in the
        // click handler.
        auto* chip = new QPushButton(buttonText(qs(std::filesystem::path(path).filename().string())));
        chip->setObjectName(QStringLiteral("file-chip"));
        chip->setProperty("path", qs(path));
        chip->setIcon(symbolIcon(QStringLiteral("doc.text"), 12, Palette::secondaryText()));
        chip->setFont(systemFont(11));
        // The path is copied into the handler, since the list it comes from need not outlive the
        // chips. The holder as context ends the connection when it is destroyed.
        QObject::connect(chip, &QPushButton::clicked, holder, [this, path] {
            if (openFile_) openFile_(path);
        });
        flow->addWidget(chip);
    }
    return holder;
}

}  // namespace Velmarix
