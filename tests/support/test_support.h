#pragma once

// Fixtures shared by the tests: a sandbox folder filled from a list of names.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace sorvane::test {

// `text` with every "\n" turned into the platform's line ending, as the
// program's text files end their lines ("\r\n" on Windows).
QString with_platform_newlines(QString text);

// A temporary folder that is removed with everything in it when the sandbox
// goes out of scope.
class Sandbox {
public:
    Sandbox();
    // Absolute path of the sandbox folder (forward slashes).
    QString root() const;
    // root() joined with `relative` as the walk forms a media path: by the
    // platform's separator ('\\' on Windows, where `relative`'s '/' become
    // '\\' too).
    QString path(const QString& relative) const;
    // Creates the file (and its folders) with `content`; returns its path.
    QString write_file(const QString& relative, const QByteArray& content = {});
    // Creates the folder and its parents; returns its path.
    QString make_dir(const QString& relative);

private:
    QTemporaryDir dir_;
};

// Whether this Windows program runs under Wine, which lacks parts of the
// system (the shell's file operations among them); false elsewhere.
bool running_under_wine();

}  // namespace sorvane::test
