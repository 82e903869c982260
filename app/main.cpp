// The program's start: shell identity, application object, icon, style, window.
#include "gui_test_v5.h"

#include <QApplication>
#include <QIcon>
#include <QWidget>

int main(int argc, char* argv[]) {
    // Made first, ended last: see ScanningProcess.
    sorvane::ScanningProcess process;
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
    return process.ends_with(code);
}
