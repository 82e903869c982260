#pragma once

// The libFuzzer entry points shared by every target: the process is
// prepared as a scanning program's is, and a check that does not hold ends
// the run as a crash would, so that libFuzzer keeps the input.

#include "stages.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sorvane::fuzz {

inline void prepare(int* argc, char*** argv) {
    prepare_scanning_process();
    static QCoreApplication application(*argc, *argv);
}

inline QByteArray input_bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline void fail_on(const std::string& problem) {
    if (problem.empty()) return;
    std::fprintf(stderr, "==sorvane== %s\n", problem.c_str());
    std::abort();
}

}  // namespace sorvane::fuzz
