#include "gui_test_v5.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    sorvane::FrontEnd front_end;
    front_end.window->show();
    return app.exec();
}
