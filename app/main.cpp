// The program's start: shell identity, application object, icon, style, window.
#include "gui_test_v5.h"

#include <QApplication>
#include <QIcon>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <shobjidl.h>
#include <windows.h>
#endif

namespace {
constexpr char APP_USER_MODEL_ID[] = "qlx.tessaly.sorvane.v3";
// How long the program's end waits for decodes of a stopped scan.
constexpr std::chrono::milliseconds EXIT_GRACE{500};
}  // namespace

int main(int argc, char* argv[]) {
    sorvane::prepare_scanning_process();
    // Groups the program's windows under its own taskbar entry; the status is
    // of no consequence to the program.
#ifdef Q_OS_WIN
    SetCurrentProcessExplicitAppUserModelID(
        QString::fromLatin1(APP_USER_MODEL_ID).toStdWString().c_str());
#else
    QGuiApplication::setDesktopFileName(QString::fromLatin1(APP_USER_MODEL_ID));
#endif

    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(sorvane::resource_path(QStringLiteral("QLX-Icon-v3.ico"))));
    QApplication::setStyle(QStringLiteral("Fusion"));

    int code = 0;
    {
        // Destroyed before `app`: a scan still running at that point is
        // stopped and its thread waited for.
        sorvane::FrontEnd front_end;
        front_end.window->show();
        code = app.exec();
    }
    // A stopped scan leaves the pictures it was decoding to end on their own;
    // the libraries they run in must not be torn down under them.
    if (!sorvane::end_background_tasks(EXIT_GRACE)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
