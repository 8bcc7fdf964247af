// The session's face: terminal symbol, persona head or agent head.
#include <gtest/gtest.h>

#include <QImage>

#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/SessionAvatar.h"

namespace {

using VelmarCore::AgentSession;

AgentSession session(std::optional<VelmarCore::UUID> persona, std::optional<VelmarCore::ProjectSessionKind> kind) {
    return AgentSession(1, "", "", "", VelmarCore::UUID::random(), persona, std::nullopt, std::nullopt, std::nullopt, kind,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

TEST(SessionAvatar, TerminalPersonaOrAgentHead) {
    const VelmarCore::Persona persona("Reviewer", VelmarCore::PersonaTheme::reviewer, "claude", std::nullopt);
    VelmarCore::VelmarProject project(VelmarCore::UUID::random(), "Shop", "SHO", "FF0000", "/tmp", "claude", 3, {}, {persona});

    std::unique_ptr<QWidget> terminal(
        Velmarix::makeSessionAvatar(project, session(std::nullopt, VelmarCore::ProjectSessionKind::terminal),
                                    VelmarCore::AgentStatus::working));
    terminal->resize(42, 42);
    const QImage image = terminal->grab().toImage();
    const QColor corner = image.pixelColor(3, 3);
    EXPECT_FALSE(corner.red() > 200 && corner.green() < 60) << "8 points of padding";
    bool red = false;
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
    std::unique_ptr<QWidget> orphan(
        Velmarix::makeSessionAvatar(project, session(VelmarCore::UUID::random(), std::nullopt), VelmarCore::AgentStatus::idle));
    EXPECT_NE(dynamic_cast<Velmarix::ProjectAgentAvatar*>(orphan.get()), nullptr) << "a deleted persona falls back to the agent";
}

}  // namespace
