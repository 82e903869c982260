#pragma once

// Fixtures shared by the tests: a sandbox folder filled from a list of names.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace sorvane::test {

// A temporary folder that is removed with everything in it when the sandbox
// goes out of scope.
class Sandbox {
public:
    Sandbox();
    // Absolute path of the sandbox folder (forward slashes).
    QString root() const;
    // root() joined with `relative` by '/'.
    QString path(const QString& relative) const;
    // Creates the file (and its folders) with `content`; returns its path.
    QString write_file(const QString& relative, const QByteArray& content = {});
    // Creates the folder and its parents; returns its path.
    QString make_dir(const QString& relative);

private:
    QTemporaryDir dir_;
};

}  // namespace sorvane::test
