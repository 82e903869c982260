/*
 * Turns relative names into paths inside a temporary folder and creates files and folders there,
 * reporting failures as non-fatal GoogleTest expectations, so a path comes back even when creation
 * failed.
 */
#include "test_support.h"

#include "stages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace sorvane::test {

QString with_platform_newlines(QString text) {
#ifdef Q_OS_WIN
    // Expects bare "\n": a "\r\n" already in the text would become "\r\r\n".
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    return text;
}

Sandbox::Sandbox() { EXPECT_TRUE(dir_.isValid()); }

QString Sandbox::root() const { return dir_.path(); }

QString Sandbox::path(const QString& relative) const {
    return join_path(dir_.path(), QDir::toNativeSeparators(relative));
}

QString Sandbox::write_file(const QString& relative, const QByteArray& content) {
    const QString p = path(relative);
    // QFile creates no missing folders, so the parents must exist before the open.
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << p.toStdString();
    // WriteOnly truncates, so a second call replaces the content; the destructor flushes and
    // closes the file on return.
    f.write(content);
    return p;
}

QString Sandbox::make_dir(const QString& relative) {
    const QString p = path(relative);
    EXPECT_TRUE(QDir().mkpath(p)) << p.toStdString();
    return p;
}

bool running_under_wine() {
#ifdef Q_OS_WIN
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

}  // namespace sorvane::test
