#include "photo_tool_v16.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    sorvane::prepare_scanning_process();
    // Widget tests run without a display unless one is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    // Decodes that stopped scans left running end before the libraries go.
    if (!sorvane::end_background_tasks(std::chrono::seconds(60))) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
