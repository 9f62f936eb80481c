/*
 * Writes small files so that a reader finds either the old content or the new, and runs such
 * writes on a thread of their own. A Writer and its thread share one block under one mutex:
 * write_soon fills the single waiting slot and starts a thread only when none is writing, and that
 * thread goes on until it finds the slot empty.
 */
#include "rules/kept_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/diagnostics.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/threads.hpp"

namespace quarnel::rules::kept_file {
namespace {

std::string failure_text(const std::string& what, const std::filesystem::path& path, const std::string& reason) {
    return what + " " + path.string() + ": " + reason;
}

}  // namespace

void say_default_is_used(std::string_view what, std::string_view error) {
    diagnostics::write_line("quarnel-mail", "the " + std::string(what) + " is not read: " + std::string(error) +
                                                "; the default is used");
}

Status replace(const std::filesystem::path& file, std::string_view text) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::string temporary = file.string() + ".XXXXXX";
    // mkstemp fills in the X's in place, so temporary names the real file from here on. It lies in
    // file's own folder because a rename can't cross file systems.
    Fd fd(mkstemp(temporary.data()));
    if (!fd.valid()) return fail(failure_text("cannot create", temporary, os_error_text(errno)));
    Status written = write_all(fd.get(), text);
    // Flushed before the rename, or a power cut could leave the new name on missing data.
    if (written && ::fsync(fd.get()) != 0) written = last_os_error();
    // The descriptor is closed even after a failed write, and the earlier error is the one kept.
    if (Status closed = fd.close_checked(); written && !closed) written = std::move(closed);
    if (!written) {
        std::filesystem::remove(temporary, ignored);
        return fail(failure_text("cannot write", temporary, written.error()));
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        // Read before the removal, which may change errno.
        const std::string reason = os_error_text(errno);
        std::filesystem::remove(temporary, ignored);
        return fail(failure_text("cannot replace", file, reason));
    }
    return {};
}

Writer::Writer() : shared_(std::make_shared<Shared>()) {}

Status Writer::write_soon(Write write) {
    {
        std::lock_guard guard(shared_->lock);
        shared_->waiting = std::move(write);
        // The running thread tests the slot and clears writing under this same lock, so it can't
        // miss this write.
        if (shared_->writing) return {};
        shared_->writing = true;
    }
    Status started = threads::start([shared = shared_] { write_all_waiting(shared); });
    if (!started) {
        std::lock_guard guard(shared_->lock);
        // Without this reset wait_until_written would block for good and later writes would never
        // start a thread.
        shared_->writing = false;
        shared_->waiting.reset();
        shared_->idle.notify_all();
    }
    return started;
}

void Writer::wait_until_written() {
    std::unique_lock guard(shared_->lock);
    shared_->idle.wait(guard, [&] { return !shared_->writing; });
}

void Writer::write_all_waiting(const std::shared_ptr<Shared>& shared) {
    std::unique_lock guard(shared->lock);
    while (shared->waiting) {
        Write write = std::move(*shared->waiting);
        shared->waiting.reset();
        // The lock is free during the write, so write_soon can refill the emptied slot meanwhile;
        // the loop then takes that write too.
        guard.unlock();
        write();
        guard.lock();
    }
    shared->writing = false;
    shared->idle.notify_all();
}

}  // namespace quarnel::rules::kept_file
