/*
 * Keeps two flags in step with the desktop's settings over D-Bus. The constructor subscribes to
 * changes and sends one asynchronous read for each setting; replies and change signals both end in
 * apply(), which unwraps the value and sets the matching flag. Nothing here blocks, so the flags
 * hold their defaults until a reply or signal arrives.
 */
#include "Velmarix/Diagnostics/views/PortalDiagnosticAccessibility.h"

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace Velmarix {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings = QStringLiteral("org.freedesktop.portal.Settings");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");
const QString accessibilityGroup = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString contrastKey = QStringLiteral("high-contrast");
constexpr int timeoutMilliseconds = 5000;

// "Read" wraps the value in a variant once more than the signal does.
QVariant unwrapped(QVariant value) {
    // A value wrapped twice comes out after two rounds. The limit of 4 bounds the loop for deeper
    // nesting.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

}  // namespace

PortalDiagnosticAccessibility::PortalDiagnosticAccessibility(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    // Subscribing comes before the reads, so a change made while they are under way is still
    // heard.
    bus_.connect(service, path, settings, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QDBusMessage)));
    for (const auto& [group, key] : {std::pair{interfaceGroup, animationsKey}, std::pair{accessibilityGroup, contrastKey}}) {
        auto call = QDBusMessage::createMethodCall(service, path, settings, QStringLiteral("Read"));
        call << group << key;
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMilliseconds), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, group, key](QDBusPendingCallWatcher* w) {
                    const QDBusMessage reply = w->reply();
                    // The watcher is still emitting its signal here, so it cannot be deleted
                    // directly.
                    w->deleteLater();
                    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                        apply(group, key, reply.arguments().constFirst());
                });
    }
}

void PortalDiagnosticAccessibility::settingChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.size() < 3) return;
    apply(arguments[0].toString(), arguments[1].toString(), arguments[2]);
}

void PortalDiagnosticAccessibility::apply(const QString& group, const QString& key, const QVariant& value) {
    const QVariant plain = unwrapped(value);
    // Anything but a boolean leaves the flag at its last value.
    if (plain.typeId() != QMetaType::Bool) return;
    // The meaning is inverted: animations false gives reduceMotion_ true.
    if (group == interfaceGroup && key == animationsKey) reduceMotion_ = !plain.toBool();
    else if (group == accessibilityGroup && key == contrastKey) increaseContrast_ = plain.toBool();
}

}  // namespace Velmarix
