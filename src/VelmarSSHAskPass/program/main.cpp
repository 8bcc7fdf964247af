// VelmarSSHAskPass: the prompt is the only argument, SSH_ASKPASS_PROMPT the
// kind of answer, the answer goes to standard output, the status says
// accepted (0) or not (1). Nothing is ever written to standard error: ssh
// passes it on to the remote-file client, which shows it to the user.
#include <QApplication>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "VelmarSSHAskPass/AskPassDialog.h"

namespace {

void silent(QtMsgType type, const QMessageLogContext&, const QString&) {
    // A fatal message (no display to open) ends quietly with refusal.
    if (type == QtFatalMsg) ::_exit(1);
}

bool present(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(silent);
    if (argc != 2) return 1;
    // Taken before Qt starts: QApplication would remove -display, -style and
    // the like from the arguments.
    const std::string argument = argv[1];
    const auto prompt = VelmarSSHAskPass::displayedPrompt(argument);
    if (!prompt) return 1;
    if (!present("DISPLAY") && !present("WAYLAND_DISPLAY") && !present("QT_QPA_PLATFORM")) return 1;
    const auto mode = VelmarSSHAskPass::modeFrom(std::getenv("SSH_ASKPASS_PROMPT"));
    const bool german = VelmarSSHAskPass::germanFrom(std::getenv("VX_SSH_LANGUAGE"));

    // ssh hands us LC_ALL=C; the dialog reads and writes UTF-8.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "C.UTF-8");

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    VelmarSSHAskPass::AskPassDialog dialog(mode, german, *prompt);
    const auto answer = dialog.run();
    std::size_t written = 0;
    while (written < answer.output.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, answer.output.data() + written, answer.output.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return 1;
    }
    return answer.status;
}
