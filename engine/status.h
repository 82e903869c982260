#pragma once

// The engine's one way for an internal step to say that it did not do its
// work, and why. Private to the engine: its public interface keeps the
// exceptions it promises (MoveError, LogWriteError, RecycleBinUnavailable,
// DecodeError), which are thrown from these statuses at the edge.
//
// - Status: ok, or a failure with its reason (UTF-8 text for the user, such
//   as the file system's own message). Used by the mover's file steps and by
//   the recycle bin.
// - Outcome<T>: a T, or the failed Status that stands for it: a file's
//   stored size and time, a partial copy, the skipped-files log's path.
// The picture decoders use neither: a format's recogniser says whether a
// file is its own, and a file of its format that cannot be read is a thrown
// DecodeError (what read_reduced_picture promises).
//
// Both are [[nodiscard]]: a step's failure is never dropped by accident. A
// failed step whose own cleanup fails too keeps both reasons (also_failed).

#include <QString>

#include <cassert>
#include <optional>
#include <utility>

namespace sorvane {

class [[nodiscard]] Status {
public:
    // Success.
    Status() = default;

    static Status failure(QString reason) { return Status(std::move(reason)); }

    bool ok() const { return !failed_; }
    // Why the step failed; empty when ok().
    const QString& reason() const { return reason_; }

    // This status with a later step's failure added after its own reason;
    // an ok `later` changes nothing. For a cleanup that fails after a step
    // has failed: the user learns of what it left behind.
    Status also_failed(const Status& later) const {
        if (later.ok()) return *this;
        return failure(failed_ ? reason_ + QStringLiteral("; ") + later.reason_ : later.reason_);
    }

private:
    explicit Status(QString reason) : failed_(true), reason_(std::move(reason)) {}

    bool failed_ = false;
    QString reason_;
};

template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    // REQUIRES: !failure.ok().
    Outcome(Status failure) : status_(std::move(failure)) { assert(!status_.ok()); }

    bool ok() const { return value_.has_value(); }
    // The failure; ok() when there is a value.
    const Status& status() const { return status_; }

    // REQUIRES: ok().
    T& value() {
        assert(ok());
        return *value_;
    }
    const T& value() const {
        assert(ok());
        return *value_;
    }

private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace sorvane
