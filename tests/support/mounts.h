#pragma once

// Mounts for tests that need a file system that refuses writes: made in a
// mount namespace of the calling thread's own, so nothing is seen outside the
// test process. They need CAP_SYS_ADMIN; where it is missing the factories
// return null and the test should skip.

#include <QByteArray>
#include <QString>

#include <memory>

namespace sorvane::test {

// Why the factories return null on this system, for a test's skip line.
const char* why_no_mount();

class Mount {
public:
    // `dir` bound onto itself, read-only.
    static std::unique_ptr<Mount> read_only(const QString& dir);
    // A fresh tmpfs of `size` (as mount(8) takes it, e.g. "64k") over `dir`.
    static std::unique_ptr<Mount> small_tmpfs(const QString& dir, const char* size);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

private:
    explicit Mount(QByteArray dir);
    QByteArray dir_;
};

}  // namespace sorvane::test
