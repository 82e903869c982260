// The program's start: shell identity, application object, icon, style, window.
#include "gui_test_v5.h"

#include <QApplication>
#include <QIcon>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
// How long the program's end waits for decodes of a stopped scan.
constexpr std::chrono::milliseconds EXIT_GRACE{500};
}  // namespace

int main(int argc, char* argv[]) {
    sorvane::prepare_scanning_process();
    sorvane::register_application_identity();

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
