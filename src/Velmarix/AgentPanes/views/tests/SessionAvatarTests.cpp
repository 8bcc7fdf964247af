// The session's face: terminal symbol, persona head or agent head; and the
// hover highlight of a resource row.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ResourceHover.h"
#include "Velmarix/Kit/views/SessionAvatar.h"

namespace {

using VelmarCore::AgentSession;

// Only the persona and the kind vary, since they choose the face. The random id makes each result
// a session of its own.
AgentSession session(std::optional<VelmarCore::UUID> persona, std::optional<VelmarCore::ProjectSessionKind> kind) {
    return AgentSession(1, "", "", "", VelmarCore::UUID::random(), persona, std::nullopt, std::nullopt, std::nullopt, kind,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

TEST(SessionAvatar, TerminalPersonaOrAgentHead) {
    const VelmarCore::Persona persona("Reviewer", VelmarCore::PersonaTheme::reviewer, "claude", std::nullopt);
    // The project knows this one persona, so any other persona id counts as deleted.
    VelmarCore::VelmarProject project(VelmarCore::UUID::random(), "Shop", "SHO", "FF0000", "/tmp", "claude", 3, {}, {persona});

    std::unique_ptr<QWidget> terminal(
        Velmarix::makeSessionAvatar(project, session(std::nullopt, VelmarCore::ProjectSessionKind::terminal),
                                    VelmarCore::AgentStatus::working));
    terminal->resize(42, 42);
    // grab() paints the widget without showing it. The coordinates below are image pixels and
    // match the widget's points at a device pixel ratio of 1.
    const QImage image = terminal->grab().toImage();
    const QColor corner = image.pixelColor(3, 3);
    EXPECT_FALSE(corner.red() > 200 && corner.green() < 60) << "8 points of padding";
    bool red = false;
    // With 8 points of padding a 42-point widget leaves 8 to 33 for the symbol. The first clearly
    // red pixel ends both loops; antialiased edge pixels may miss the thresholds.
    for (int y = 8; y < 34 && !red; ++y)
        for (int x = 8; x < 34 && !red; ++x) {
            const QColor c = image.pixelColor(x, y);
            red = c.alpha() > 200 && c.red() > 200 && c.green() < 60;
        }
    EXPECT_TRUE(red) << "the symbol in the project colour";

    std::unique_ptr<QWidget> head(Velmarix::makeSessionAvatar(project, session(persona.id(), std::nullopt), VelmarCore::AgentStatus::idle));
    auto* personaHead = dynamic_cast<Velmarix::ProjectPersonaAvatar*>(head.get());
    ASSERT_NE(personaHead, nullptr);
    EXPECT_FALSE(personaHead->dormant());
    // A random id matches no persona of the project, so the lookup fails although the session
    // names one.
    std::unique_ptr<QWidget> orphan(
        Velmarix::makeSessionAvatar(project, session(VelmarCore::UUID::random(), std::nullopt), VelmarCore::AgentStatus::idle));
    EXPECT_NE(dynamic_cast<Velmarix::ProjectAgentAvatar*>(orphan.get()), nullptr) << "a deleted persona falls back to the agent";
}

// ---- resource hover ----------------------------------------------------------------------

class ClickCounter : public QWidget {
public:
    int presses = 0;

protected:
    // Qt passes a mouse event that a child ignores on to its parent, so this counts the presses
    // the child let through.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// DrawChildren alone leaves out the window background, so the alpha read is what the widget itself
// painted. The fill is needed because a new QImage holds undefined pixels.
QColor pixelOf(QWidget& w, QPoint at) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(at);
}

TEST(ResourceHover, FadesInAndOutOverTheRoundedRow) {
    VelmarPlatform::ManualExecutor main;
    ClickCounter row;
    // The row owns the hover and is declared after the executor, so the animation never outlives
    // its clock.
    auto* hover = new Velmarix::ResourceHover(new QLabel("row"), QColor(0, 0, 255), main, &row);
    row.resize(200, 60);
    hover->setGeometry(0, 0, 200, 60);
    row.show();
    // The corner pixel lies about 14.8 points from the centre of an 11-point arc, thus outside the
    // rounded shape.
    const QPoint padding(100, 3), edge(100, 0), corner(0, 0);
    EXPECT_EQ(pixelOf(*hover, padding).alpha(), 0) << "nothing shows before the pointer comes";
    EXPECT_EQ(pixelOf(*hover, edge).alpha(), 0);

    // Sent directly, so no real pointer is needed and the handler has run when sendEvent returns.
    // 0.05 s falls inside the fade, 0.25 s past its end.
    QEnterEvent enter(QPointF(100, 3), QPointF(100, 3), QPointF(100, 3));
    QCoreApplication::sendEvent(hover, &enter);
    EXPECT_TRUE(hover->hovering());
    main.advance(0.05);
    const double midway = hover->highlight();
    EXPECT_GT(midway, 0.0);
    EXPECT_LT(midway, 1.0);
    main.advance(0.2);
    EXPECT_DOUBLE_EQ(hover->highlight(), 1.0);
    EXPECT_FALSE(hover->animating());
    const QColor fill = pixelOf(*hover, padding), border = pixelOf(*hover, edge);
    EXPECT_NEAR(fill.alphaF(), 0.12, 0.02);
    EXPECT_GT(fill.blue(), 200);
    EXPECT_EQ(fill.red(), 0);
    // 45 % over a 12 % fill gives 0.45 + 0.55 * 0.12, about 0.52, hence a lower bound and not an
    // equality.
    EXPECT_GE(border.alphaF(), 0.45) << "the 45 % border over the fill";
    EXPECT_EQ(pixelOf(*hover, corner).alpha(), 0) << "rounded, 11 points";

    QTest::mouseClick(hover, Qt::LeftButton, {}, padding);
    EXPECT_EQ(row.presses, 1) << "a click on the transparent padding reaches the row";

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(hover, &leave);
    // The same two steps as on the way in: still visible after 0.05 s, gone after 0.25 s.
    main.advance(0.05);
    EXPECT_GT(hover->highlight(), 0.0) << "fades out, not at once";
    main.advance(0.2);
    EXPECT_EQ(pixelOf(*hover, padding).alpha(), 0);
    EXPECT_EQ(pixelOf(*hover, edge).alpha(), 0);
}

}  // namespace
