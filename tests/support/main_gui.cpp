#include "photo_tool_v16.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>

int main(int argc, char** argv) {
    // Decodes that stopped scans left running end before the libraries go.
    sorvane::ScanningProcess process(std::chrono::seconds(60));
    // Widget tests run without a display unless one is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return process.ends_with(RUN_ALL_TESTS());
}
