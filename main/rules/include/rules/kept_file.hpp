// Small files the program keeps across runs in its data folder (the zoom
// level, the window's size), replaced whole so a reader never sees half.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quarnel::rules::kept_file {

// The most a kept file holds; anything larger is damage, not a habit.
inline constexpr std::size_t most_bytes = 4096;

// The one line that says a kept file was not taken: "[quarnel-mail] the
// <what> is not read: <error>; the default is used".
void say_default_is_used(std::string_view what, std::string_view error);

// Writes text to a temporary file beside file, flushes it to the disk and
// renames it over file; the folder is made when missing. On failure nothing
// is left behind and file keeps what it held.
Status replace(const std::filesystem::path& file, std::string_view text);

// Runs the writes of one file off the calling thread, so that the disk's
// flush never holds up the window. One write runs at a time; a write handed
// in while one runs replaces any other waiting, so only the latest state
// reaches the disk after the one being written.
class Writer {
public:
    using Write = std::function<void()>;
    Writer();

    // Returns at once; the error says why no thread could start (then the
    // write is dropped).
    Status write_soon(Write write);
    // Returns once every write handed in is done.
    void wait_until_written();

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable idle;
        std::optional<Write> waiting;
        bool writing = false;
    };
    static void write_all_waiting(const std::shared_ptr<Shared>& shared);
    // Shared with the writing thread, which may outlive the writer.
    std::shared_ptr<Shared> shared_;
};

}  // namespace quarnel::rules::kept_file
