#pragma once
// Opens a section of the desktop's own settings (notifications, sound) with
// the program the running desktop ships, found on PATH and started
// detached with an explicit argument vector, never through a shell.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace Velmarix {

class DesktopSettingsOpener {
public:
    enum class Section { notifications, sound };
    struct Command {
        QString program;  // the absolute path found on PATH
        QStringList arguments;
        bool operator==(const Command&) const = default;
    };
    // Starts a command; tests record instead.
    using Starter = std::function<bool(const Command&)>;

    // XDG_CURRENT_DESKTOP and PATH of the process, and a detached start.
    DesktopSettingsOpener();
    DesktopSettingsOpener(QString currentDesktop, QString path, Starter starter);

    // What the button would start; none when the desktop has no known program here.
    std::optional<Command> command(Section section) const;
    bool open(Section section) const;

private:
    QString desktop_;
    QString path_;
    Starter starter_;
};

}  // namespace Velmarix
