#include "photo_tool_v16.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    sorvane::prepare_scanning_process();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    // Decodes that stopped scans left running end before the libraries go.
    if (!sorvane::end_background_tasks(std::chrono::seconds(60))) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
