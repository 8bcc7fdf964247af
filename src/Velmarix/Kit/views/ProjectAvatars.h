#pragma once
// The faces of projects and agents in the project colour: the project as a
// folder with the orchestration mark, the agent head with two status
// lights, and the persona head (faint and grey while dormant, with its
// theme's prop above it).
#include <QPainterPath>
#include <QWidget>
#include <optional>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/PersonaTheme.h"
#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Kit/views/SessionAvatar.h"

namespace Velmarix {

// The outline of a folder sheet in the 100 × 100 design square, scaled to `rect`.
QPainterPath folderSilhouette(const QRectF& rect, bool front);

class ProjectAvatar : public QWidget {
public:
    explicit ProjectAvatar(QColor projectColor, QWidget* parent = nullptr);
    // Draws the picture into the largest square of `area`, at its top-left.
    static void draw(QPainter& painter, const QRectF& area, const QColor& projectColor);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

class ProjectAgentAvatar : public QWidget {
public:
    ProjectAgentAvatar(QColor projectColor, VelmarCore::AgentStatus status, QWidget* parent = nullptr);
    VelmarCore::AgentStatus status() const { return status_; }
    static QColor lightColor(VelmarCore::AgentStatus status);
    // Draws the head into `area`, as the widget of that rectangle shows it.
    static void draw(QPainter& painter, const QRectF& area, const QColor& projectColor, VelmarCore::AgentStatus status);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
    VelmarCore::AgentStatus status_;
};

class ProjectPersonaAvatar : public QWidget {
public:
    ProjectPersonaAvatar(QColor projectColor, VelmarCore::AgentStatus status, bool dormant,
                         std::optional<VelmarCore::PersonaTheme> theme, QWidget* parent = nullptr);
    bool dormant() const { return dormant_; }
    // The colour of the two discs: grey while dormant, else by status.
    static QColor discColor(VelmarCore::AgentStatus status, bool dormant);
    // Width : height of the whole avatar.
    double aspectRatio() const;
    // Draws the head into `area`, as the widget of that rectangle shows it.
    static void draw(QPainter& painter, const QRectF& area, const QColor& projectColor, VelmarCore::AgentStatus status,
                     bool dormant, std::optional<VelmarCore::PersonaTheme> theme);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
    VelmarCore::AgentStatus status_;
    bool dormant_;
    std::optional<VelmarCore::PersonaTheme> theme_;
};

}  // namespace Velmarix
