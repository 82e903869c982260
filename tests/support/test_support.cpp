#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace sorvane::test {

Sandbox::Sandbox() { EXPECT_TRUE(dir_.isValid()); }

QString Sandbox::root() const { return dir_.path(); }

QString Sandbox::path(const QString& relative) const { return dir_.path() + '/' + relative; }

QString Sandbox::write_file(const QString& relative, const QByteArray& content) {
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << p.toStdString();
    f.write(content);
    return p;
}

QString Sandbox::make_dir(const QString& relative) {
    const QString p = path(relative);
    EXPECT_TRUE(QDir().mkpath(p)) << p.toStdString();
    return p;
}

}  // namespace sorvane::test
