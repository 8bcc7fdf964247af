#pragma once
// The desktop's reduce-motion and high-contrast settings as the desktop
// portal gives them (GNOME's "enable-animations" off, "high-contrast" on),
// read once when made and followed by the portal's change signal, so the
// capture only reads memory. No portal, or no answer yet: both false.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include "Velmarix/Diagnostics/DiagnosticSystemCapture.h"

namespace Velmarix {

class PortalDiagnosticAccessibility final : public QObject, public DiagnosticAccessibility {
    Q_OBJECT
public:
    explicit PortalDiagnosticAccessibility(QDBusConnection bus = QDBusConnection::sessionBus());
    bool reduceMotion() const override { return reduceMotion_; }
    bool increaseContrast() const override { return increaseContrast_; }

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    void apply(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection bus_;
    bool reduceMotion_ = false;
    bool increaseContrast_ = false;
};

}  // namespace Velmarix
