// sorvane-scan: the headless front end to the scan engine.
#include "photo_tool_v16.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::fputs("usage: sorvane-scan [--level LEVEL] [--json] FOLDER\n", stderr);
    return 2;
}
