/*
 * Backs tests that work on real folders: it reads and lists files, makes links, finds what Windows
 * put in its recycle bin, and gives the process a trash of its own. The trash rests on one
 * temporary folder shared by the whole process, to which a TemporaryTrash points the environment
 * while it lives. Constructor and destructor both empty that trash, so a test starts without what
 * an earlier one threw away.
 */
#include "file_helpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sorvane::test {

QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return f.readAll();
}

QStringList file_tree(const QString& root, bool folders) {
    QStringList out;
    const QDir::Filters filters = (folders ? QDir::AllEntries : QDir::Files) | QDir::Hidden |
                                  QDir::System | QDir::NoDotAndDotDot;
    // FollowSymlinks is not given, so a linked folder is not entered and a link that points back
    // up the tree cannot loop.
    QDirIterator it(root, filters, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // isDir() looks through a link, so a link to a folder gets the '/' too.
        out.append(QDir(root).relativeFilePath(p) + (QFileInfo(p).isDir() ? "/" : ""));
    }
    // The iterator promises no order; sorting lets a test compare the list with a fixed one.
    out.sort();
    return out;
}

bool make_symlink(const QString& target, const QString& link) {
#ifdef Q_OS_WIN
    const std::wstring t = QDir::toNativeSeparators(target).toStdWString();
    const std::wstring l = QDir::toNativeSeparators(link).toStdWString();
    // Wine makes something here that Windows' calls do not take for a link.
    return CreateSymbolicLinkW(l.c_str(), t.c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
           QFileInfo(link).isSymLink();
#else
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
           0;
#endif
}

QList<BinEntry> windows_bin_entries(const QString& root) {
    QList<BinEntry> out;
#ifdef Q_OS_WIN
    // The first two characters are the drive, so "C:/a/b" leads to "C:/$Recycle.Bin".
    const QDir bin(root.left(2) + QStringLiteral("/$Recycle.Bin"));
    const auto hidden = QDir::Hidden | QDir::System;
    for (const QFileInfo& user : bin.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | hidden)) {
        for (const QFileInfo& info :
             QDir(user.filePath()).entryInfoList({"$I*"}, QDir::Files | hidden)) {
            const QByteArray data = read_all(info.filePath());
            if (data.size() < 24) continue;
            const qint64 version = qFromLittleEndian<qint64>(data.constData());
            qsizetype at = 24;
            qsizetype chars = (data.size() - at) / 2;
            if (version == 2) {
                if (data.size() < 28) continue;
                at = 28;
                // The stored length is capped by the 16-bit units really in the file, so a cut
                // record is not read past its end.
                chars = std::min<qsizetype>((data.size() - at) / 2,
                                            qFromLittleEndian<quint32>(data.constData() + 24));
            } else if (version != 1) {
                continue;
            }
            QString original;
            for (qsizetype i = 0; i < chars; ++i) {
                const auto unit = qFromLittleEndian<quint16>(data.constData() + at + 2 * i);
                if (unit == 0) break;
                original += QChar(unit);
            }
            original = QDir::fromNativeSeparators(original);
            // The '/' keeps "C:/ab" from counting as under "C:/a". Case is ignored in the match,
            // and the line below puts back the caller's own spelling of the root.
            if (!original.startsWith(root + '/', Qt::CaseInsensitive)) continue;
            out.append({root + original.mid(root.size()),
                        user.filePath() + "/$R" + info.fileName().mid(2), info.filePath()});
        }
    }
#else
    Q_UNUSED(root);
#endif
    return out;
}

namespace {

// The one temporary home of this process's trashes, removed at exit.
QTemporaryDir& process_home() {
    static QTemporaryDir home;
    return home;
}

// Removes the trash folder, or a file standing in its place.
void empty_trash(const QString& trash) {
    if (QFileInfo(trash).isDir())
        QDir(trash).removeRecursively();
    else
        QFile::remove(trash);
}

}  // namespace

// The old values are taken here, before the body overwrites them. qgetenv gives an empty array for
// an unset variable as well as for an empty one, so the two flags keep them apart for the
// destructor.
TemporaryTrash::TemporaryTrash()
    : saved_home_(qgetenv("HOME")),
      saved_data_(qgetenv("XDG_DATA_HOME")),
      had_home_(qEnvironmentVariableIsSet("HOME")),
      had_data_(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
    EXPECT_TRUE(process_home().isValid());
    qputenv("HOME", QFile::encodeName(process_home().path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_home()));
    QDir().mkpath(data_home());
    empty_trash(trash());
}

TemporaryTrash::~TemporaryTrash() {
    empty_trash(trash());
    if (had_home_)
        qputenv("HOME", saved_home_);
    else
        qunsetenv("HOME");
    if (had_data_)
        qputenv("XDG_DATA_HOME", saved_data_);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString TemporaryTrash::data_home() const { return process_home().path() + "/data"; }

QString TemporaryTrash::trash() const { return data_home() + "/Trash"; }

}  // namespace sorvane::test
