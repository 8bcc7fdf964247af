/*
 * Runs a web sign-in in a separate process and brings its result back.
 * QtAppletWebAuthentication::start() launches a SignInProcess, sends it the address and callback
 * scheme as one JSON line, and returns a session whose cancel() or destruction ends the sign-in.
 * AppletSignInWindow loads the page and waits for the callback scheme; signInReport() makes the
 * line that SignInProcess::read() collects and readSignInReport() decodes. On both sides finish()
 * lets only the first outcome through, so later closes, cancels and failures do nothing.
 */
#include "Velmarix/Applets/views/AppletSignInWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>
#include <utility>

#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/WebViewSchemes.h"

namespace Velmarix {

// Used by the window and by readSignInReport(), so a cancelled sign-in carries the same text on
// either side of the pipe.
const char* const signInCancelledText = "The sign-in was cancelled.";

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 127 may have.
std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* const endedText = "The sign-in window ended unexpectedly.";

// More than any callback address needs; a process that says more is broken.
constexpr qsizetype reportLimit = 1 << 20;

}  // namespace

AppletSignInWindow::AppletSignInWindow(const std::string& url, std::string callbackScheme, QWidget* anchor,
                                       VelmarApplets::AppletWebAuthentication::Completion completion)
    // A dialog: X marks only those transient for the window they stand over.
    : QWidget(anchor, Qt::Dialog),
      callbackScheme_(lowered(std::move(callbackScheme))),
      completion_(std::move(completion)) {
    setObjectName(QStringLiteral("applet-sign-in"));
    // close() also deletes the window, so it has to be created with new, and nobody may use a bare
    // pointer to it after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(520, 680);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    host_ = new QLineEdit(this);
    host_->setReadOnly(true);
    host_->setObjectName(QStringLiteral("applet-sign-in-host"));
    column->addWidget(host_);

    VelmarWebView::WebViewConfiguration configuration;
    // No private scheme, no bridge and no content rules: an ordinary web page
    // on a profile of its own that keeps nothing.
    configuration.privateRequestsOnly = false;
    configuration.bridge = false;
    // The web view's callbacks hold this weak pointer beside `this`. The destructor drops the one
    // shared owner, so a callback that still comes during teardown sees it expired and leaves the
    // window alone.
    std::weak_ptr<bool> alive = alive_;
    // A server's redirect to another scheme never reaches the navigation
    // policy: the engine hands it to the callback scheme's handler, which
    // takes the URL and answers nothing, so it is never loaded.
    configuration.scheme = callbackScheme_;
    configuration.handler = [this, alive](const VelmarWebView::SchemeRequest& request)
        -> std::expected<VelmarWebView::SchemeResponse, VelmarWebView::SchemeFailure> {
        if (!alive.expired())
            QTimer::singleShot(0, this, [this, url = request.url] {
                // finish() comes before close(): closeEvent() reports a cancel, which has no
                // effect only because the completion has already been used up by the URL.
                finish(url);
                close();
            });
        return std::unexpected(VelmarWebView::SchemeFailure::denied);
    };
    configuration.navigationPolicy = [this, alive](const VelmarWebView::NavigationRequest& request) {
        if (alive.expired()) return false;
        const QUrl target(QString::fromStdString(request.url));
        // Schemes are case-insensitive, and callbackScheme_ was lowered in the constructor, so
        // both sides of the comparison are in lower case.
        const std::string scheme = lowered(target.scheme().toStdString());
        if (request.mainFrame && scheme == callbackScheme_) {
            // Never loaded; answered once the engine has left its callback.
            QTimer::singleShot(0, this, [this, url = request.url] {
                finish(url);
                close();
            });
            return false;
        }
        // Whatever else the policy is asked about must be a web address; a data: or file:
        // navigation is turned down.
        return scheme == "http" || scheme == "https";
    };
    view_ = std::make_unique<VelmarWebView::QtWebView>(std::move(configuration));
    view_->events.urlChanged = [this, alive](const std::string& current) {
        if (alive.expired()) return;
        host_->setText(QUrl(QString::fromStdString(current)).host());
    };
    if (auto* widget = view_->widget()) {
        widget->setParent(this);
        column->addWidget(widget, 1);
    }
    // Shows the host before the first urlChanged arrives, so the line is not blank while the page
    // loads.
    host_->setText(QUrl(QString::fromStdString(url)).host());
    view_->load(url);
}

AppletSignInWindow::~AppletSignInWindow() {
    *alive_ = false;
    // The order counts: the callbacks are disarmed first, then the events are cleared, then the
    // completion is answered, and the view goes last. A window deleted without being closed, for
    // example along with its anchor, still answers as cancelled here.
    alive_.reset();
    if (view_) view_->events = {};
    finish(std::unexpected(VelmarApplets::AppletError::unavailable(signInCancelledText)));
    // The web view deletes its own widget.
    if (view_ && view_->widget()) view_->widget()->setParent(nullptr);
    view_.reset();
}

void AppletSignInWindow::finish(std::expected<std::string, VelmarApplets::AppletError> result) {
    // The completion is emptied before it is called, so a call back into finish() from inside it
    // finds nothing left to run. finished() reads the same emptiness.
    if (auto done = std::exchange(completion_, {})) done(std::move(result));
}

void AppletSignInWindow::cancel() {
    finish(std::unexpected(VelmarApplets::AppletError::unavailable(signInCancelledText)));
    close();
}

void AppletSignInWindow::closeEvent(QCloseEvent* event) {
    // Reached by the user's close and by the close() after a callback; in the second case the
    // answer is already given and this call does nothing.
    finish(std::unexpected(VelmarApplets::AppletError::unavailable(signInCancelledText)));
    QWidget::closeEvent(event);
}

std::string signInReport(const std::expected<std::string, VelmarApplets::AppletError>& outcome) {
    // Every error becomes {"cancelled": true}; its own text is not passed on.
    const nlohmann::json line = outcome ? nlohmann::json{{"callback", *outcome}} : nlohmann::json{{"cancelled", true}};
    // JSON escapes line breaks inside strings, so the newline added here is the only one and marks
    // the end of the report. Invalid UTF-8 is replaced, where the default handler would throw.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::expected<std::string, VelmarApplets::AppletError> readSignInReport(std::string_view line) {
    const auto ended = std::unexpected(VelmarApplets::AppletError::unavailable(endedText));
    nlohmann::json report;
    try {
        report = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception&) {
        return ended;
    }
    // Exactly one key is accepted: {"callback": "x", "cancelled": true} counts as a failed
    // sign-in, as do an empty callback and {"cancelled": false}.
    if (!report.is_object() || report.size() != 1) return ended;
    if (auto it = report.find("callback");
        it != report.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    if (auto it = report.find("cancelled"); it != report.end() && *it == true)
        return std::unexpected(VelmarApplets::AppletError::unavailable(signInCancelledText));
    return ended;
}

// One running sign-in process. It answers once: with the process's line,
// or as failed when the process ends without one; a cancel answers at once
// and closes the process's input, which ends its window.
class SignInProcess final : public QObject {
public:
    // The object belongs to the application object and deletes itself once the process has ended
    // or failed to start. Others therefore hold it through a QPointer.
    SignInProcess(const QString& program, const QStringList& arguments, const QByteArray& request,
                  VelmarApplets::AppletWebAuthentication::Completion completion)
        : QObject(QCoreApplication::instance()), completion_(std::move(completion)) {
        process_.setProgram(program);
        // The program's engine gets the switches this one was given, not
        // the ones that keep this one off the network.
        auto environment = QProcessEnvironment::systemEnvironment();
        const QString variable = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
        if (auto given = VelmarWebView::givenEngineSwitches())
            environment.insert(variable, QString::fromStdString(*given));
        else
            environment.remove(variable);
        process_.setProcessEnvironment(environment);
        process_.setArguments(arguments);
        // The process's error output goes to this program's own, while standard output stays
        // captured for the report.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { read(); });
        QObject::connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // Only a failed start is handled here, because QProcess emits no finished() for it. A
            // crash is followed by finished(), which gives the answer below.
            if (error != QProcess::FailedToStart) return;
            finish(std::unexpected(VelmarApplets::AppletError::unavailable("Could not start browser authentication.")));
            deleteLater();
        });
        QObject::connect(&process_, &QProcess::finished, this, [this] {
            // Takes output that arrived together with the exit; if it holds a full line, the
            // failure on the next line has no effect.
            read();
            finish(std::unexpected(VelmarApplets::AppletError::unavailable(endedText)));
            deleteLater();
        });
        process_.start();
        process_.write(request);
    }
    ~SignInProcess() override {
        // The window goes with the application at the latest.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void cancel() {
        // The caller gets its answer now and does not wait for the process to close its window.
        finish(std::unexpected(VelmarApplets::AppletError::unavailable(signInCancelledText)));
        end();
    }
    long long pid() const { return process_.processId(); }

private:
    void read() {
        received_ += process_.readAllStandardOutput();
        // Output may come in pieces, so it is gathered until a newline shows up. Without one, more
        // than 1,048,576 bytes end the sign-in as failed.
        const auto lineEnd = received_.indexOf('\n');
        if (lineEnd >= 0) {
            finish(readSignInReport(std::string_view(received_.constData(), static_cast<std::size_t>(lineEnd))));
            end();
        } else if (received_.size() > reportLimit) {
            finish(std::unexpected(VelmarApplets::AppletError::unavailable(endedText)));
            end();
        }
    }
    void finish(std::expected<std::string, VelmarApplets::AppletError> result) {
        if (auto done = std::exchange(completion_, {})) done(std::move(result));
    }
    // Asks the process to close its window; one that does not is killed.
    void end() {
        // read() can run again while the process is closing; the flag keeps that from starting a
        // second timer.
        if (process_.state() == QProcess::NotRunning || ending_) return;
        ending_ = true;
        process_.closeWriteChannel();
        // The process has five seconds to leave by itself. The timer is bound to this object, so
        // it lapses if the object is deleted sooner.
        QTimer::singleShot(5000, this, [this] {
            if (process_.state() != QProcess::NotRunning) process_.kill();
        });
    }

    QProcess process_;
    // Empty once the sign-in has been answered.
    VelmarApplets::AppletWebAuthentication::Completion completion_;
    QByteArray received_;
    bool ending_ = false;
};

namespace {

class ProcessSession final : public VelmarApplets::AppletWebAuthenticationSession {
public:
    explicit ProcessSession(SignInProcess* process) : process_(process) {}
    // Dropping the session cancels the sign-in, so the caller must keep it until the completion
    // has run.
    ~ProcessSession() override { cancel(); }
    void cancel() override {
        if (process_) process_->cancel();
    }

private:
    // Becomes null when the process object deletes itself, which makes a late cancel() harmless.
    QPointer<SignInProcess> process_;
};

}  // namespace

QtAppletWebAuthentication::QtAppletWebAuthentication(std::string program) : program_(std::move(program)) {}

std::unique_ptr<VelmarApplets::AppletWebAuthenticationSession> QtAppletWebAuthentication::start(
    const std::string& url, const std::string& callbackScheme, VelmarApplets::AppletPresentationAnchor anchor,
    Completion completion) {
    const QString program = program_.empty()
                                ? QCoreApplication::applicationDirPath() + QStringLiteral("/velmarix-sign-in")
                                : QString::fromStdString(program_);
    // The address goes in through the pipe: a process's arguments are
    // anybody's to read.
    const nlohmann::json request{{"url", url}, {"scheme", callbackScheme}};
    const QByteArray line =
        QByteArray::fromStdString(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    QStringList arguments;
    // The anchor is a QWidget pointer in opaque form, as installAppletPresenters() makes it.
    // Without one, the program is told nothing about placement.
    if (auto* anchorWidget = reinterpret_cast<QWidget*>(anchor)) {
        QWidget* window = anchorWidget->window();
        const QRect frame = window->frameGeometry();
        arguments << QStringLiteral("--over")
                  << QStringLiteral("%1,%2,%3,%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
        // Only an X server names windows across processes.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            arguments << QStringLiteral("--transient-for") << QString::number(window->winId());
    }
    // The completion moves into the process object, which alone answers it; the session returned
    // below can only cancel.
    auto* process = new SignInProcess(program, arguments, line, std::move(completion));
    last_ = process;
    return std::make_unique<ProcessSession>(process);
}

// QProcess gives 0 as the id of a process that is not running, so an ended process still waiting
// for deletion reads as 0 too.
long long QtAppletWebAuthentication::runningProcess() const { return last_ ? last_->pid() : 0; }

}  // namespace Velmarix
