/*
 * Moves a job onto a new detached thread and turns the two exceptions that starting it can throw
 * into an error Status.
 */
#include "main/thread_start.hpp"

#include <new>
#include <system_error>
#include <thread>

namespace quarnel::threads {

Status start_detached(std::function<void()> job) {
    try {
        // The catches cover the start alone: an exception that escapes job on its own thread ends
        // the process.
        std::thread(std::move(job)).detach();
        return {};
    } catch (const std::system_error& error) {
        return fail(std::string("no thread could be started: ") + error.what());
    } catch (const std::bad_alloc&) {
        return fail("no thread could be started: out of memory");
    }
}

}  // namespace quarnel::threads
