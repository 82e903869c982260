/*
 * Makes short-lived mounts for tests and takes them down again when the Mount object goes. Each
 * factory first makes sure of a private mount namespace, then mounts, and gives null when a step
 * fails. The Windows half always gives null.
 */
#include "mounts.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <sched.h>
#include <sys/mount.h>
#endif

namespace sorvane::test {

#ifdef Q_OS_WIN
const char* why_no_mount() { return "Windows has no mount namespaces"; }

std::unique_ptr<Mount> Mount::read_only(const QString&) { return nullptr; }
std::unique_ptr<Mount> Mount::small_tmpfs(const QString&, const char*) { return nullptr; }
Mount::Mount(QByteArray dir) : dir_(std::move(dir)) {}
Mount::~Mount() = default;
#else
const char* why_no_mount() {
    return "mounting needs CAP_SYS_ADMIN in a mount namespace of its own";
}

namespace {
bool private_mount_namespace() {
    // Runs once, and later calls get the same answer. Marking the tree private stops new mounts
    // from spreading back to the namespace it was copied from.
    static const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ok;
}
}  // namespace

std::unique_ptr<Mount> Mount::read_only(const QString& dir) {
    const QByteArray d = QFile::encodeName(dir);
    if (!private_mount_namespace()) return nullptr;
    if (::mount(d.constData(), d.constData(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
    std::unique_ptr<Mount> m(new Mount(d));
    // A bind mount ignores MS_RDONLY when it is first made, so a remount sets it. `m` already owns
    // the mount, so a failure here unmounts it.
    if (::mount(nullptr, d.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return nullptr;
    return m;
}

std::unique_ptr<Mount> Mount::small_tmpfs(const QString& dir, const char* size) {
    const QByteArray d = QFile::encodeName(dir);
    const QByteArray options = QByteArray("size=") + size;
    if (!private_mount_namespace()) return nullptr;
    if (::mount("tmpfs", d.constData(), "tmpfs", 0, options.constData()) != 0) return nullptr;
    return std::unique_ptr<Mount>(new Mount(d));
}

Mount::Mount(QByteArray dir) : dir_(std::move(dir)) {}

// MNT_DETACH takes the mount out of the tree even while files on it are open.
Mount::~Mount() { ::umount2(dir_.constData(), MNT_DETACH); }

#endif

}  // namespace sorvane::test
