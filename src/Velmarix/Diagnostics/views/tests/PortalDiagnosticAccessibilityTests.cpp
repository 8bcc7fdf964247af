// The desktop's accessibility settings read from a settings portal of the
// test's own on a private session bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusVariant>

#include "../../../Notifications/views/tests/NotificationBus.h"
#include "Velmarix/Diagnostics/views/PortalDiagnosticAccessibility.h"

namespace {

using VelmarixTesting::PrivateSessionBus;
using VelmarixTesting::settle;
using VelmarixTesting::spinUntil;

// Tests PortalDiagnosticAccessibility against a fake settings portal, each test on a private bus
// of its own. The fake answers Read from its values table and counts the calls, while change only
// broadcasts a signal and leaves the table alone. A test fills the table and starts the portal
// before it constructs the settings object, whose reads then go out unasked. Replies and signals
// arrive through the event loop, so the tests spin or settle before they check a flag.
QApplication& application() {
    // QApplication keeps references to argc and argv, so both must outlive it; locals on the stack
    // would not.
    static int argc = 1;
    static char name[] = "portal-accessibility-tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QApplication::instance());
}

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Answers Read from a table of values, as the portal does: the value in a
// variant inside a variant; an unknown key is an error.
class FakeSettingsPortal : public QDBusVirtualObject {
public:
    std::map<std::pair<QString, QString>, QVariant> values;
    // Counted before the lookup, so a Read that ends in an error counts too; the test without keys
    // relies on that.
    int reads = 0;

    explicit FakeSettingsPortal(QDBusConnection connection) : connection_(std::move(connection)) {}
    bool start() {
        // The object goes up before the name is claimed, so a client that sees the name finds
        // something to call.
        return connection_.registerVirtualObject(portalPath, this, QDBusConnection::SingleNode) &&
               connection_.interface()->registerService(QStringLiteral("org.freedesktop.portal.Desktop")).value() ==
                   QDBusConnectionInterface::ServiceRegistered;
    }
    void change(const QString& group, const QString& key, const QVariant& value) {
        auto signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        // Wrapped in one variant here, where a Read reply wraps its value in two.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        connection_.send(signal);
    }
    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.Settings\"/>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves the call to Qt, which answers it with an error; true means the
        // reply was sent from here.
        if (message.interface() != settingsInterface || message.member() != QLatin1String("Read")) return false;
        ++reads;
        const auto arguments = message.arguments();
        // A missing argument becomes an empty string through value(), so a malformed call takes
        // the error reply below.
        const auto found = values.find({arguments.value(0).toString(), arguments.value(1).toString()});
        if (found == values.end()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("no such key")));
        } else {
            connection.send(message.createReply(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(found->second))))));
        }
        return true;
    }

private:
    QDBusConnection connection_;
};

const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString accessibilityGroup = QStringLiteral("org.gnome.desktop.a11y.interface");

}  // namespace

TEST(PortalDiagnosticAccessibility, ReadsTheSettingsAndFollowsTheirChanges) {
    application();
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    FakeSettingsPortal portal(bus.connect());
    // The two flags run opposite ways: animations off means reduceMotion is true, while
    // high-contrast on means increaseContrast is true.
    portal.values[{interfaceGroup, QStringLiteral("enable-animations")}] = false;
    portal.values[{accessibilityGroup, QStringLiteral("high-contrast")}] = true;
    ASSERT_TRUE(portal.start());

    Velmarix::PortalDiagnosticAccessibility settings(bus.connect());
    ASSERT_TRUE(spinUntil([&] { return settings.reduceMotion() && settings.increaseContrast(); }));
    // One Read for each of the two keys, and none repeated while spinning.
    EXPECT_EQ(portal.reads, 2);

    portal.change(interfaceGroup, QStringLiteral("enable-animations"), true);
    ASSERT_TRUE(spinUntil([&] { return !settings.reduceMotion(); }));
    // Other keys, and values that are not flags, change nothing.
    portal.change(accessibilityGroup, QStringLiteral("high-contrast"), QStringLiteral("off"));
    portal.change(interfaceGroup, QStringLiteral("high-contrast"), false);
    portal.change(accessibilityGroup, QStringLiteral("high-contrast"), false);
    ASSERT_TRUE(spinUntil([&] { return !settings.increaseContrast(); }));
    // The high-contrast signals must leave the motion flag where the first change put it.
    EXPECT_FALSE(settings.reduceMotion());
}

TEST(PortalDiagnosticAccessibility, ADesktopThatSaysNothingReadsAsOff) {
    application();
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    {
        // No portal on the bus.
        Velmarix::PortalDiagnosticAccessibility settings(bus.connect());
        // Both flags already read false, so there is no condition to spin on.
        settle();
        EXPECT_FALSE(settings.reduceMotion());
        EXPECT_FALSE(settings.increaseContrast());
    }
    // A portal without the keys.
    FakeSettingsPortal portal(bus.connect());
    ASSERT_TRUE(portal.start());
    Velmarix::PortalDiagnosticAccessibility settings(bus.connect());
    // This counts requests received; their error replies may still be on the way back, hence the
    // settle after it.
    ASSERT_TRUE(spinUntil([&] { return portal.reads == 2; }));
    settle();
    EXPECT_FALSE(settings.reduceMotion());
    EXPECT_FALSE(settings.increaseContrast());
    // And no bus at all.
    Velmarix::PortalDiagnosticAccessibility unconnected(QDBusConnection(QStringLiteral("never-connected")));
    // A QDBusConnection made from an unregistered name is simply disconnected, so no reply can
    // come and the default is read at once.
    EXPECT_FALSE(unconnected.reduceMotion());
}
