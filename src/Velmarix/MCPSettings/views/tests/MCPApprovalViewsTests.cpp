// The approval card on virtual time with a fabricated request and an
// injected clock, and the queue over a real settings model.
#include <QClipboard>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "MCPViewsSupport.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/MCPSettings/views/MCPApprovalViews.h"

namespace {

using namespace MCPViewsTesting;
using namespace Velmarix;
using VelmarControl::ControlTool;
using VelmarCore::Date;
using VelmarCore::UUID;

// As a window system delivers it: press, release, double-click, release.
void doubleClick(QWidget* widget) {
    // QWidget treats a double-click event as another press, so the closing release completes a
    // second click. A button that stayed enabled after the first click would fire twice.
    QTest::mouseClick(widget, Qt::LeftButton);
    QTest::mouseDClick(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
}

// Base fixture for the card tests. Members are built top to bottom and destroyed in reverse, so
// `home` and `executor` outlive what is made from them, and a view held in a test body goes before
// any of them.
struct Cards : ::testing::Test {
    VelmarTesting::TemporaryHome home;
    // The comma operator runs application() first and drops its result, so it has been called
    // before makeSetup() and before any widget is made.
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = (application(), makeSetup(home));
    VelmarPlatform::ManualExecutor executor;
    const Date base{800000000};
    // The wall clock follows the executor's virtual one.
    MCPClock clock = [this] { return base.addingSeconds(executor.now()); };
    // Filled by the callback that card() hands to each view, in the order the answers come. A test
    // reads it to see both which decision was given and how many.
    std::vector<MCPApprovalDecision> decisions;

    // The expiry counts from `base`, not from the executor's present time: request(100) made after
    // advance(1.0) would have 99 s left. The id is random, so two requests with the same content
    // are still told apart, and the target fields stay unset unless a test fills them.
    MCPApprovalPresentation request(double secondsLeft, ControlTool action = ControlTool::startAgent) {
        MCPApprovalPresentation p;
        p.id = UUID::random();
        p.callerName = "Lead";
        p.callerProjectName = "Atlas";
        p.action = action;
        p.summary = "Fix the parser";
        p.expiresAt = base.addingSeconds(secondsLeft);
        return p;
    }
    std::unique_ptr<MCPOperationApprovalView> card(const MCPApprovalPresentation& r) {
        // The callback captures the fixture, so a view must not outlive it. The caller owns the
        // returned view.
        auto made = std::make_unique<MCPOperationApprovalView>(
            r, *setup, [this](MCPApprovalDecision d) { decisions.push_back(d); }, executor, clock);
        // heightForWidth() gives -1 for a widget that has no height depending on its width; the
        // card then gets 400 instead of an invalid height.
        made->resize(464, made->heightForWidth(464) > 0 ? made->heightForWidth(464) : 400);
        made->show();
        settle();
        return made;
    }
    std::string text(const std::string& key) { return setup->text(key); }
};

TEST_F(Cards, CountsDownAndTurnsStaleAtTheExpiryItself) {
    // The label shows whole seconds rounded down: 2.6 s reads "2", 1.6 s reads "1" and 0.6 s reads
    // "0". The fraction puts the expiry between two one-second ticks, so a card that looked at the
    // clock on ticks alone would turn stale too late.
    auto view = card(request(2.6));
    EXPECT_EQ(view->timeLabel()->text().toStdString(), setup->text("mcp.approval.expires_in", "2"));
    EXPECT_TRUE(view->allowOnceButton()->isEnabled());
    executor.advance(1.0);
    EXPECT_EQ(view->timeLabel()->text().toStdString(), setup->text("mcp.approval.expires_in", "1"));
    executor.advance(1.0);
    // 0.6 s left.
    EXPECT_EQ(view->timeLabel()->text().toStdString(), setup->text("mcp.approval.expires_in", "0"));
    // A label of "0" does not mean expired: with 0.6 s left the card can still be answered.
    EXPECT_TRUE(view->fresh());
    // Stale at expiresAt, before the next tick would come.
    executor.advance(0.6);
    // 1.0 + 1.0 + 0.6 is the full 2.6 s, so the clock now stands at expiresAt and the card has to
    // be stale already, with no time added on top.
    EXPECT_FALSE(view->fresh());
    EXPECT_EQ(view->timeLabel()->text().toStdString(), text("mcp.approval.expired"));
    EXPECT_EQ(view->timeLabel()->palette().color(QPalette::WindowText), Palette::systemOrange());
    for (auto* button : {view->rejectButton(), view->allowOnceButton(), view->allowAlwaysButton()})
        EXPECT_FALSE(button->isEnabled());
    // click() on a disabled button does nothing, so no decision may arrive by this way either.
    view->allowOnceButton()->click();
    EXPECT_TRUE(decisions.empty());
    // Never fresh again, whatever the clock says.
    executor.advance(5);
    EXPECT_FALSE(view->fresh());
}

TEST_F(Cards, TargetLineAndAlwaysHintFollowTheRequest) {
    const std::string channel = text("mcp.approval.project_channel");
    const std::string operation = text("mcp.approval.project_operation");
    const std::string title = text("mcp.tool.send_message");
    // One request and what its card must show. `line` is the text of the target label, with
    // nullopt for no label at all; `hint` holds the four values put into the always hint: caller,
    // tool title, project, target. A message without a target falls back to the project channel,
    // and starting an agent without one gets no line but "project operation" in the hint. A target
    // in another project puts Borealis in the hint where Atlas would stand.
    struct Case {
        ControlTool action;
        std::optional<std::string> target;
        std::optional<std::string> targetProject;
        std::optional<std::string> line;
        std::array<std::string, 4> hint;
    } cases[] = {
        {ControlTool::sendMessage, std::nullopt, std::nullopt, setup->text("mcp.approval.target", channel),
         {"Lead", text("mcp.tool.send_message"), "Atlas", channel}},
        {ControlTool::startAgent, std::nullopt, std::nullopt, std::nullopt,
         {"Lead", text("mcp.tool.start_agent"), "Atlas", operation}},
        {ControlTool::stopAgent, "AT2", "Borealis", setup->text("mcp.approval.target", "AT2"),
         {"Lead", text("mcp.tool.stop_agent"), "Borealis", "AT2"}},
    };
    for (const auto& c : cases) {
        auto r = request(100, c.action);
        r.targetName = c.target;
        r.targetProjectName = c.targetProject;
        auto view = card(r);
        auto* target = named<QLabel>(*view, "approval-target");
        // A missing label becomes nullopt, so one comparison covers both a wrong text and a label
        // that should not be there.
        EXPECT_EQ(target ? std::optional(target->text().toStdString()) : std::nullopt, c.line);
        auto* project = named<QLabel>(*view, "approval-target-project");
        // The project label exists just for a request that names a target project; the caller's
        // own project does not bring it up.
        EXPECT_EQ(project != nullptr, c.targetProject.has_value());
        EXPECT_EQ(named<QLabel>(*view, "approval-tool")->text().toStdString(), c.hint[1]);
        EXPECT_EQ(view->alwaysHintLabel()->text().toStdString(),
                  setup->text("mcp.approval.always_hint", c.hint[0], c.hint[1], c.hint[2], c.hint[3]));
    }
}

TEST_F(Cards, SummaryIsPlainSelectableTextWithinTwoHundredPoints) {
    // Without a summary the card leaves out the whole block: no scroll area and no heading above
    // an empty space.
    auto empty = request(100);
    empty.summary.clear();
    auto none = card(empty);
    EXPECT_EQ(none->summaryScroll(), nullptr);
    EXPECT_FALSE(visibleTexts(*none).contains(QString::fromStdString(text("mcp.approval.content"))));

    auto long_ = request(100);
    // Markup, entities and a line break in one text. Qt's automatic text format could take this
    // for rich text, so the card has to set the plain format for the reader to see exactly what
    // the caller sent.
    long_.summary = "<b>bold</b> <img src=x onerror=alert(1)> <a href='https://example.com'>link</a>\n";
    while (long_.summary.size() < 10000) long_.summary += "word &amp; <i>more</i> ";
    // The loop overshoots, so the text is cut to exactly 10000. It is all ASCII, which means the
    // cut cannot split a character.
    long_.summary.resize(10000);
    auto view = card(long_);
    ASSERT_NE(view->summaryLabel(), nullptr);
    EXPECT_EQ(view->summaryLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->summaryLabel()->text().toStdString(), long_.summary);
    EXPECT_LE(view->summaryScroll()->height(), 200);
    // The label keeps its full height inside a scroll area of at most 200, so a long text is
    // reached by scrolling and is not cut off or allowed to stretch the card.
    EXPECT_GT(view->summaryLabel()->height(), 200);
    EXPECT_TRUE(view->summaryLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    view->summaryLabel()->setSelection(0, static_cast<int>(view->summaryLabel()->text().size()));
    // Qt gives line breaks in a selection as U+2029, so they are turned back into newlines before
    // comparing.
    EXPECT_EQ(view->summaryLabel()->selectedText().replace(QChar(0x2029), QLatin1Char('\n')),
              view->summaryLabel()->text());
    view->summaryLabel()->setFocus();
    // The copy goes through the key handling, which needs the focus set above and the selection
    // made before it. The clipboard must hold the raw text, tags and entities included.
    QTest::keyClick(view->summaryLabel(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), long_.summary);
}

TEST_F(Cards, ButtonsStackAtTheTrailingEdgeWhenTheRowDoesNotFit) {
    // Measures the button row in the language set just before the call. A new card is built each
    // time, so nothing is left over from the other language.
    auto rowWidth = [&] {
        auto view = card(request(100));
        return view->buttonsLayout()->sizeHint().width();
    };
    const int english = rowWidth();
    setup->setLanguage(VelmarOnboarding::AppLanguage::german);
    const int german = rowWidth();
    // The rest of the test needs a width that one language fits and the other does not. If the
    // titles were equally wide there would be no such width, so the test stops here.
    ASSERT_GT(german, english) << "the German titles are longer";
    // A card whose content is between the two widths.
    const int content = (english + german) / 2;
    for (auto language : {VelmarOnboarding::AppLanguage::english, VelmarOnboarding::AppLanguage::german}) {
        setup->setLanguage(language);
        auto view = card(request(100));
        // The card is given 32 more than the content width. With rows of 300 and 400, say, the
        // content is 350 and the card 382: English fits in a row, German has to stack.
        view->resize(content + 32, view->heightForWidth(content + 32));
        settle();
        const bool isGerman = language == VelmarOnboarding::AppLanguage::german;
        EXPECT_EQ(view->buttonsLayout()->current(), isGerman ? ApprovalButtonLayout::column : ApprovalButtonLayout::row);
        const QRect reject = view->rejectButton()->geometry();
        const QRect once = view->allowOnceButton()->geometry();
        const QRect always = view->allowAlwaysButton()->geometry();
        if (isGerman) {
            EXPECT_LT(reject.top(), once.top());
            EXPECT_LT(once.top(), always.top());
            // The stacked buttons share their right edge, while their left edges are left free
            // because the titles differ in width.
            EXPECT_EQ(reject.right(), once.right());
            EXPECT_EQ(once.right(), always.right());
        } else {
            // Centres are compared with a tolerance of 1, since integer geometry can round the
            // middle of two buttons differently.
            EXPECT_NEAR(reject.center().y(), once.center().y(), 1);
            EXPECT_LT(reject.right(), once.left());
            EXPECT_LT(once.right(), always.left());
        }
        // Trailing edge either way.
        EXPECT_EQ(always.right(), view->buttonsLayout()->geometry().right());
        // Wide enough, German sits in a row too.
        view->resize(german + 32 + 40, view->heightForWidth(german + 72));
        settle();
        EXPECT_EQ(view->buttonsLayout()->current(), ApprovalButtonLayout::row);
    }
}

TEST_F(Cards, ACardAnswersOnce) {
    auto view = card(request(100));
    // The second click of the pair arrives after the first has been answered, and the two other
    // buttons are then tried as well. One decision in the list shows that the first answer locked
    // all three ways.
    doubleClick(view->allowOnceButton());
    view->allowAlwaysButton()->click();
    view->rejectButton()->click();
    EXPECT_EQ(decisions, std::vector<MCPApprovalDecision>{MCPApprovalDecision::allowOnce});
    EXPECT_FALSE(view->allowOnceButton()->isEnabled());
    EXPECT_FALSE(view->rejectButton()->isEnabled());
    // A tick does not enable them again.
    executor.advance(1.0);
    EXPECT_FALSE(view->allowAlwaysButton()->isEnabled());
}

// Adds a real settings model to the card fixture. The model gets the same executor and clock as
// the views, so both judge an expiry by the same virtual time.
struct Queue : Cards {
    std::filesystem::path root = home.root() / "Control";
    MCPSettingsModel model{executor, std::make_shared<VelmarControl::ControlPermissionStore>(root), nullptr, nullptr,
                           clock};
    // Written by the model's onDecision, not by a card's own callback, so an entry here shows that
    // the answer went from the view through the model to the host side.
    std::vector<std::pair<UUID, MCPApprovalDecision>> answered;

    Queue() {
        // The handler captures the fixture and is set in the constructor body, when `answered`
        // already exists.
        model.onDecision = [this](UUID id, MCPApprovalDecision d) { answered.emplace_back(id, d); };
    }
};

TEST_F(Queue, ListsThePendingRequestsAndForwardsTheAnswerOnce) {
    MCPApprovalQueueView queue(model, *setup, executor, clock);
    // Shown while nothing is pending, so the cards below have to come from the model's change and
    // not from the first build.
    queue.show();
    EXPECT_EQ(queue.size(), QSize(500, 450));
    EXPECT_TRUE(queue.list()->cards().empty());
    const auto first = request(100);
    const auto second = request(100, ControlTool::sendMessage);
    model.setPending({first, second});
    settle();
    auto cards = queue.list()->cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->request().id, first.id);
    EXPECT_EQ(cards[1]->request().id, second.id);

    // A double click answers once; the card goes later, the other stays the same widget.
    QPointer<MCPOperationApprovalView> gone = cards[0];
    // A QPointer turns null when its widget is deleted, which lets the test tell a card that was
    // removed from one that was kept.
    QPointer<MCPOperationApprovalView> kept = cards[1];
    doubleClick(cards[0]->allowOnceButton());
    EXPECT_EQ(answered, (std::vector<std::pair<UUID, MCPApprovalDecision>>{{first.id, MCPApprovalDecision::allowOnce}}));
    EXPECT_FALSE(model.errorKey.get().has_value());
    // The card is answered from inside its own click, so it must survive until that event has been
    // dealt with; its removal is posted for later.
    EXPECT_FALSE(gone.isNull());
    // Deferred deletes are sent by hand here, so the check that follows does not depend on when an
    // event loop would get to them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(gone.isNull());
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(queue.list()->cards(), std::vector<MCPOperationApprovalView*>{kept.data()});

    // The host lists a new one before the kept one: order follows the list.
    const auto third = request(100);
    // `second` is handed over again under the same id, so its card is matched and moved to the
    // second place. The pointer check below would fail if the list were rebuilt from scratch.
    model.setPending({third, second});
    settle();
    cards = queue.list()->cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->request().id, third.id);
    EXPECT_EQ(cards[1], kept.data());
}

// A long queue in the popover the main window opens: 256 requests (the
// mailbox's most), given at once or arriving one by one while it is shown.
struct LongQueue : Queue {
    QWidget anchor;
    MCPApprovalPopover* popover = nullptr;

    LongQueue() { anchor.resize(30, 30); }
    // The body of the destructor runs before the members go, so the popover is deleted while the
    // anchor, model and clock it was given still exist. Deleting null does nothing when a test did
    // not call open().
    ~LongQueue() override { delete popover; }
    // All requests share the same expiry of 300 s from `base` and differ by id.
    std::vector<MCPApprovalPresentation> many(int count) {
        std::vector<MCPApprovalPresentation> out;
        for (int i = 0; i < count; ++i) out.push_back(request(300));
        return out;
    }
    // Opens the popover on whatever is pending at that moment and returns the list inside it. The
    // reference is good for as long as the popover lives, so a test may hide the popover but must
    // not delete it while using the list.
    MCPApprovalCardList& open() {
        anchor.show();
        popover = new MCPApprovalPopover(model, *setup, executor, clock, &anchor);
        popover->showBelowAnchor();
        settle();
        return *popover->queue()->list();
    }
    static std::vector<std::string> inView(const MCPApprovalCardList& list) {
        std::vector<std::string> out;
        // keys() names all requests in list order, with or without a card, so the result is in
        // list order as well.
        for (const auto& key : list.keys())
            if (list.inViewport(key)) out.push_back(key);
        return out;
    }
    // The cards made are those in view and at most a screenful more, and
    // only those in view run their timeline.
    static void expectNearTheView(const MCPApprovalCardList& list) {
        const auto shown = inView(list);
        // An ASSERT leaves this helper but not the test that called it; the failure is still
        // recorded. It also means the helper has to return void.
        ASSERT_FALSE(shown.empty());
        const auto cards = list.cards();
        // Starts above any real card height, so the first card replaces it.
        int smallest = 1 << 20;
        for (auto* card : cards) smallest = std::min(smallest, card->height());
        // How many of the smallest cards fill the view, counted with 12 more each, plus one for
        // the part card. With a view of 400 and a smallest card of 150 this is 400 / 162 + 1 = 3,
        // so three cards in view allow at most six made.
        const int screenful = list.parentWidget()->height() / (smallest + 12) + 1;
        EXPECT_LE(cards.size(), shown.size() + screenful);
        for (const auto& key : shown) EXPECT_NE(list.row(key), nullptr) << key;
        // Goes through all keys, not just those shown, because a card that was made but lies
        // outside the view must have its timeline stopped. Keys without a card are passed over.
        for (const auto& key : list.keys())
            if (auto* card = list.rowAs<MCPOperationApprovalView>(key)) {
                EXPECT_EQ(card->timelineRunning(), list.inViewport(key)) << key;
            }
    }
};

TEST_F(LongQueue, MakesTheCardsNearTheViewAndTicksOnlyThoseInView) {
    const auto pending = many(256);
    model.setPending(pending);
    auto& list = open();
    EXPECT_EQ(popover->size(), QSize(500, 450 + MCPApprovalPopover::arrowHeight)) << "a long queue scrolls";
    EXPECT_EQ(list.keys().size(), 256u);
    expectNearTheView(list);
    auto* bar = popover->queue()->findChild<QScrollArea*>("approval-queue-scroll")->verticalScrollBar();

    // The first card scrolled just out of view: kept, but its timeline stops,
    // while the cards in view count down.
    const auto cards = list.cards();
    auto* first = cards.front();
    // A little more than the height of the first card moves it out of the view, yet leaves it
    // close enough to be kept.
    bar->setValue(first->height() + 20);
    settle();
    ASSERT_FALSE(list.inViewport(MCPApprovalCardList::key(pending[0].id)));
    EXPECT_EQ(list.cards().front(), first);
    EXPECT_FALSE(first->timelineRunning());
    expectNearTheView(list);
    // The text as it stood when the timeline stopped. One second later it must be the same, while
    // the second card has gone from 300 to 299.
    const QString before = first->timeLabel()->text();
    executor.advance(1.0);
    EXPECT_EQ(cards[1]->timeLabel()->text().toStdString(), setup->text("mcp.approval.expires_in", "299"));
    EXPECT_EQ(first->timeLabel()->text(), before);
    // Back in view, it shows the time at once.
    bar->setValue(0);
    // Neither settle() nor advance() comes in between: the scroll itself has to restart the
    // timeline and bring the text up to date, without waiting for the next tick.
    EXPECT_TRUE(first->timelineRunning());
    EXPECT_EQ(first->timeLabel()->text().toStdString(), setup->text("mcp.approval.expires_in", "299"));

    // Scrolled to the end: the last card is made and the first ones stop.
    for (int value = 0; value < bar->maximum(); value += 150) bar->setValue(value);
    bar->setValue(bar->maximum());
    settle();
    ASSERT_NE(list.row(MCPApprovalCardList::key(pending.back().id)), nullptr);
    EXPECT_TRUE(list.inViewport(MCPApprovalCardList::key(pending.back().id)));
    EXPECT_FALSE(first->timelineRunning());
    // The same rule for timelines as in expectNearTheView(), without its limit on the number of
    // cards: those made during the walk may still be there.
    for (const auto& key : list.keys())
        if (auto* card = list.rowAs<MCPOperationApprovalView>(key)) {
            EXPECT_EQ(card->timelineRunning(), list.inViewport(key)) << key;
        }

    // Closed, no card ticks.
    popover->hide();
    // Hiding must stop the timelines directly, as no events are run before this check.
    for (auto* card : list.cards()) EXPECT_FALSE(card->timelineRunning());
}

TEST_F(LongQueue, RequestsArrivingWhileShownMakeOnlyTheCardsNearTheView) {
    model.setPending(many(1));
    auto& list = open();
    auto pending = model.pending();
    // Each pass hands over the whole list with one more at its end, from 2 up to 256 requests.
    // Events run after the last one, so the card limit must also hold for a burst that comes
    // without pauses.
    while (pending.size() < 256) {
        pending.push_back(request(300));
        model.setPending(pending);
    }
    settle();
    EXPECT_EQ(list.keys().size(), 256u);
    expectNearTheView(list);
}

TEST_F(LongQueue, AnsweringTheFirstMakesTheNextAndOneAnsweredOutOfViewLeavesNoCard) {
    const auto pending = many(256);
    model.setPending(pending);
    auto& list = open();
    const auto made = list.cards();
    const std::size_t count = made.size();
    // The cards made cover the top of the list without a gap, so with 6 made, indexes 0 to 5 have
    // one and index 6 is the first without. The assert below confirms it before the test relies on
    // it.
    const auto next = MCPApprovalCardList::key(pending[count].id);
    ASSERT_EQ(list.row(next), nullptr);

    // The first in view is allowed: it goes, the others stay, the next is made.
    QPointer<MCPOperationApprovalView> first = made.front();
    auto* scroll = popover->queue()->findChild<QScrollArea*>("approval-queue-scroll");
    ASSERT_NE(scroll, nullptr);
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);
    // A press gives the button the focus; its card going must not scroll the
    // list to wherever the focus would move next.
    first->allowOnceButton()->setFocus(Qt::MouseFocusReason);
    first->allowOnceButton()->click();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].first, pending[0].id);
    EXPECT_NE(list.row(next), nullptr);
    const auto after = list.cards();
    // One card has gone and at least one has been made in its place, so there are no fewer than
    // before.
    ASSERT_GE(after.size(), count);
    // The answered card stood first, so each kept card moves up by one place. Comparing pointers
    // shows that they are the same widgets.
    for (std::size_t i = 1; i < count; ++i) EXPECT_EQ(after[i - 1], made[i]) << "kept, not made again";
    expectNearTheView(list);

    // One far below, never made, is answered and one expires at the host:
    // nothing is made for them and their places go.
    const auto madeBefore = list.madeCount();
    const UUID far = pending[200].id;
    const UUID dropped = pending[201].id;
    ASSERT_EQ(list.row(MCPApprovalCardList::key(far)), nullptr);
    // Answered through the model, as there is no card to click for a request this far down. The
    // time is passed in, taken from the same virtual clock.
    EXPECT_TRUE(model.respond(far, MCPApprovalDecision::reject, clock()));
    auto rest = model.pending();
    // The host drops this one by leaving it out of the next list, so it goes without a decision.
    std::erase_if(rest, [&](const auto& r) { return r.id == dropped; });
    model.setPending(rest);
    settle();
    EXPECT_EQ(list.madeCount(), madeBefore);
    EXPECT_FALSE(list.contains(MCPApprovalCardList::key(far)));
    EXPECT_FALSE(list.contains(MCPApprovalCardList::key(dropped)));
    // 256 less the one clicked, the one rejected and the one dropped.
    EXPECT_EQ(list.keys().size(), 253u);
    for (auto* card : list.cards()) EXPECT_TRUE(card->request().id != far && card->request().id != dropped);
    auto* bar = popover->queue()->findChild<QScrollArea*>("approval-queue-scroll")->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    // After the removals the scroll range must still reach the true end, where the last request
    // gets its card.
    EXPECT_EQ(list.cards().back()->request().id, pending.back().id);
}

TEST_F(Queue, ThePopoverDismissesItselfOnEscape) {
    QWidget anchor;
    anchor.resize(30, 30);
    anchor.show();
    model.setPending({request(100)});
    auto* popover = new MCPApprovalPopover(model, *setup, executor, clock, &anchor);
    int dismissed = 0;
    // The handler refers to a local counter, so the popover is deleted before the counter goes out
    // of scope.
    popover->dismissed = [&] { ++dismissed; };
    popover->showBelowAnchor();
    ASSERT_TRUE(pump([&] { return popover->isVisible(); }));
    EXPECT_EQ(popover->size(), QSize(500, 450 + MCPApprovalPopover::arrowHeight));
    EXPECT_TRUE(popover->windowFlags() & Qt::Popup);
    QTest::keyClick(popover, Qt::Key_Escape);
    // Waits for the popup to go instead of checking at once, then makes sure that `dismissed` was
    // called a single time.
    EXPECT_TRUE(pump([&] { return !popover->isVisible(); }));
    EXPECT_EQ(dismissed, 1);
    delete popover;
}

}  // namespace
