/*
 * Picks a settings program by matching the session's desktop name against fixed tables and looking
 * for the program in the PATH folders, then hands it to the starter. The desktop name and PATH are
 * taken once, at construction, while the search runs afresh on each call, so a program installed
 * later in one of those folders is found.
 */
#include "Velmarix/Kit/views/DesktopSettingsOpener.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <vector>

namespace Velmarix {

namespace {

struct Candidate {
    const char* desktop;  // an entry of XDG_CURRENT_DESKTOP; empty: any
    const char* program;
    std::vector<const char*> arguments;
};

// Rows are tried in table order, whatever order the session lists its desktops in. The row with an
// empty desktop fits every session, so it has to stay last or it would win over a desktop's own
// program.
const std::vector<Candidate>& candidates(DesktopSettingsOpener::Section section) {
    static const std::vector<Candidate> notifications{
        {"GNOME", "gnome-control-center", {"notifications"}},
        {"KDE", "systemsettings", {"kcm_notifications"}},
        {"XFCE", "xfce4-notifyd-config", {}},
        {"X-Cinnamon", "cinnamon-settings", {"notifications"}},
        {"Cinnamon", "cinnamon-settings", {"notifications"}},
        {"MATE", "mate-notification-properties", {}},
    };
    static const std::vector<Candidate> sound{
        {"GNOME", "gnome-control-center", {"sound"}},
        {"KDE", "systemsettings", {"kcm_pulseaudio"}},
        {"X-Cinnamon", "cinnamon-settings", {"sound"}},
        {"Cinnamon", "cinnamon-settings", {"sound"}},
        {"MATE", "mate-volume-control", {}},
        {"", "pavucontrol", {}},
    };
    return section == DesktopSettingsOpener::Section::notifications ? notifications : sound;
}

}  // namespace

DesktopSettingsOpener::DesktopSettingsOpener()
    : DesktopSettingsOpener(QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP")),
                            QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")),
                            [](const Command& c) { return QProcess::startDetached(c.program, c.arguments); }) {}

DesktopSettingsOpener::DesktopSettingsOpener(QString currentDesktop, QString path, Starter starter)
    : desktop_(std::move(currentDesktop)), path_(std::move(path)), starter_(std::move(starter)) {}

std::optional<DesktopSettingsOpener::Command> DesktopSettingsOpener::command(Section section) const {
    // The variable may name several desktops: "ubuntu:GNOME" becomes two entries, and the second
    // matches the GNOME row, in any letter case.
    const QStringList desktops = desktop_.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QStringList folders = path_.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto find = [&](const QString& program) -> QString {
        for (const auto& folder : folders) {
            if (!QDir::isAbsolutePath(folder)) continue;  // a relative PATH entry is no place to run from
            const QFileInfo file(QDir(folder).filePath(program));
            if (file.isFile() && file.isExecutable()) return file.absoluteFilePath();
        }
        return {};
    };
    for (const auto& c : candidates(section)) {
        const QString wanted = QString::fromLatin1(c.desktop);
        if (!wanted.isEmpty() && !desktops.contains(wanted, Qt::CaseInsensitive)) continue;
        const QString found = find(QString::fromLatin1(c.program));
        // A matching desktop without its program does not end the search: GNOME without
        // gnome-control-center still gets pavucontrol for sound, but nothing for notifications.
        if (found.isEmpty()) continue;
        Command command{found, {}};
        for (const char* a : c.arguments) command.arguments << QString::fromLatin1(a);
        return command;
    }
    return std::nullopt;
}

bool DesktopSettingsOpener::open(Section section) const {
    auto c = command(section);
    // False means that no program was found, that there is no starter, or that the start failed.
    // The starter is tested first because calling an empty std::function throws.
    return c && starter_ && starter_(*c);
}

}  // namespace Velmarix
