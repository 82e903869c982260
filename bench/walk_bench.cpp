// Walk benchmark: times `scan_files` over a large tree.
//
//   walk_bench [FOLDER]
//
// Without FOLDER it builds a tree of 1,000,000 empty files (1,000 folders of
// 1,000 files, a tenth of them pictures) in a temporary folder, walks it and
// removes it again.
#include "photo_tool_v16.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    QString folder;
    if (argc > 1) {
        folder = QString::fromLocal8Bit(argv[1]);
    } else {
        if (!temp.isValid()) return 1;
        folder = temp.path();
        std::printf("building 1,000,000 files under %s ...\n", qPrintable(folder));
        for (int d = 0; d < 1000; ++d) {
            const QString sub = QStringLiteral("%1/%2/%3").arg(folder).arg(d % 10).arg(d);
            QDir().mkpath(sub);
            for (int f = 0; f < 1000; ++f) {
                QFile file(sub + (f % 10 == 0 ? QStringLiteral("/IMG_%1.jpg")
                                              : QStringLiteral("/doc_%1.txt"))
                                     .arg(f));
                if (!file.open(QIODevice::WriteOnly)) return 1;
            }
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const sorvane::Inventory inv = sorvane::scan_files(folder);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const qsizetype total =
        inv.images.size() + inv.videos.size() + inv.audio.size() + inv.others.size();
    std::printf("walked %lld files (%lld images) in %.3f s: %.0f files/s\n",
                static_cast<long long>(total), static_cast<long long>(inv.images.size()), seconds,
                seconds > 0 ? static_cast<double>(total) / seconds : 0.0);
    return 0;
}
