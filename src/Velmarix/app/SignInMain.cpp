// The program `velmarix-sign-in`: an applet's OAuth sign-in window in a
// process of its own, started by the application for one sign-in. Its
// engine may load the provider's pages, which the application's may not.
//
//   velmarix-sign-in [--over X,Y,W,H] [--transient-for WINDOW]
//
// It reads the sign-in from the first line of standard input,
// {"url": …, "scheme": …} (not from its arguments, which every user of the
// machine can read), writes one JSON line to standard output when the
// sign-in ends (the callback address, or a cancellation), and ends the
// sign-in as cancelled when standard input closes, as it does when the
// application goes.
#include <QApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSocketNotifier>
#include <QStringList>
#include <QStyleFactory>
#include <QWindow>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Applets/views/AppletSignInWindow.h"
#include "Velmarix/Kit/views/Palette.h"

namespace {

struct Arguments {
    std::optional<QRect> over;
    WId transientFor = 0;
};

std::optional<Arguments> parse(const QStringList& list) {
    Arguments arguments;
    for (qsizetype i = 1; i + 1 < list.size(); i += 2) {
        const QString& name = list[i];
        const QString& value = list[i + 1];
        if (name == QLatin1String("--over")) {
            const auto parts = value.split(QLatin1Char(','));
            bool ok = parts.size() == 4;
            int numbers[4] = {};
            for (qsizetype k = 0; ok && k < 4; ++k) numbers[k] = parts[k].toInt(&ok);
            if (!ok) return std::nullopt;
            arguments.over = QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
        } else if (name == QLatin1String("--transient-for")) {
            bool ok = false;
            arguments.transientFor = static_cast<WId>(value.toULongLong(&ok));
            if (!ok) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (list.size() % 2 == 0) return std::nullopt;
    return arguments;
}

struct Request {
    std::string url;
    std::string scheme;
};

std::optional<Request> request(const QByteArray& line) {
    try {
        const auto json = nlohmann::json::parse(line.toStdString());
        if (!json.is_object()) return std::nullopt;
        const auto url = json.find("url");
        const auto scheme = json.find("scheme");
        if (url == json.end() || scheme == json.end() || !url->is_string() || !scheme->is_string()) return std::nullopt;
        Request result{url->get<std::string>(), scheme->get<std::string>()};
        if (result.url.empty() || result.scheme.empty()) return std::nullopt;
        return result;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// More than any sign-in address needs.
constexpr qsizetype requestLimit = 1 << 20;

// Writes all of `text` to `fd`.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The report goes to a descriptor of its own; whatever the toolkit or the
    // engine prints on standard output goes to standard error instead.
    const int report = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;

    VelmarWebView::prepareApplication(VelmarWebView::EngineNetwork::web);
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmarix"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmarix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmarix"));
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    application.setPalette(Velmarix::darkPalette(application.palette()));

    const auto arguments = parse(QCoreApplication::arguments());
    if (!arguments) {
        std::fputs("usage: velmarix-sign-in [--over X,Y,W,H] [--transient-for WINDOW] < request\n", stderr);
        return 2;
    }

    bool reported = false;
    QPointer<Velmarix::AppletSignInWindow> window;
    QByteArray received;
    bool asked = false;
    auto show = [&](const Request& signIn) {
        asked = true;
        window = new Velmarix::AppletSignInWindow(
            signIn.url, signIn.scheme, nullptr, [&](std::expected<std::string, VelmarApplets::AppletError> outcome) {
                reported = writeAll(report, Velmarix::signInReport(outcome));
                ::close(report);
            });
        if (arguments->transientFor != 0) {
            window->winId();
            if (auto* handle = window->windowHandle())
                if (auto* anchor = QWindow::fromWinId(arguments->transientFor)) handle->setTransientParent(anchor);
        }
        if (arguments->over) {
            // Over the application's window, kept on its screen.
            QRect frame(QPoint(), window->size());
            frame.moveCenter(arguments->over->center());
            if (const auto* screen = QGuiApplication::screenAt(arguments->over->center())) {
                const QRect area = screen->availableGeometry();
                frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width())));
                frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height())));
            }
            window->move(frame.topLeft());
        }
        window->show();
        window->raise();
        window->activateWindow();
    };

    // The request first; then input that closes means the application no
    // longer waits for this sign-in.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return;
        if (n > 0 && asked) return;
        if (n > 0) {
            received.append(buffer, n);
            const auto end = received.indexOf('\n');
            if (end < 0 && received.size() <= requestLimit) return;
            if (const auto signIn = end < 0 ? std::nullopt : request(received.left(end))) return show(*signIn);
        }
        input.setEnabled(false);
        if (asked) {
            if (window) window->cancel();
            return;
        }
        std::fputs("velmarix-sign-in: no sign-in was asked for\n", stderr);
        QCoreApplication::exit(2);
    });

    const int status = application.exec();
    // Without its line the application reads the sign-in as failed in any case.
    return reported || status != 0 ? status : 1;
}
