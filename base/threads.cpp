/*
 * Keeps started threads in one shared registry until they are joined. A worker marks its entry
 * done when its job returns, and a later start() or stop_all() joins it and drops the entry. One
 * condition variable wakes both sleepers and stop_all(), so each waits with its own predicate.
 */
#include "base/threads.hpp"

#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace quarnel::threads {
namespace {

struct Worker {
    std::thread thread;
    bool done = false;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    // A list, because a running thread keeps a reference to its own entry, which must stay valid
    // while others are added and erased.
    std::list<Worker> workers;

    // Joins threads that have ended; their join returns at once.
    void reap_locked() {
        for (auto worker = workers.begin(); worker != workers.end();) {
            if (!worker->done) {
                ++worker;
                continue;
            }
            worker->thread.join();
            worker = workers.erase(worker);
        }
    }
};

// Never destroyed: a thread that outlives stop_all() may still reach it.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

void mark_done(Worker& worker) {
    Registry& all = registry();
    {
        std::lock_guard lock(all.mutex);
        worker.done = true;
    }
    all.changed.notify_all();
}

}  // namespace

Status start(std::function<void()> job) {
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    if (all.stopping) return fail("no thread could be started: the program is quitting");
    all.reap_locked();
    try {
        Worker& worker = all.workers.emplace_back();
        try {
            // The job may end before this assignment does, but mark_done() needs the mutex held
            // here until start() returns, so done is not set before the thread is in place.
            worker.thread = std::thread([&worker, job = std::move(job)] {
                job();
                mark_done(worker);
            });
        } catch (...) {
            // Without a thread this entry would never be done, and stop_all() would wait out its
            // whole grace and return false.
            all.workers.pop_back();
            throw;
        }
        return {};
    } catch (const std::system_error& error) {
        return fail(std::string("no thread could be started: ") + error.what());
    } catch (const std::bad_alloc&) {
        return fail("no thread could be started: out of memory");
    }
}

bool stopping() {
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    return all.stopping;
}

bool sleep_for(std::chrono::milliseconds duration) {
    Registry& all = registry();
    std::unique_lock lock(all.mutex);
    return !all.changed.wait_for(lock, duration, [&all] { return all.stopping; });
}

bool stop_all(std::chrono::milliseconds grace) {
    Registry& all = registry();
    std::unique_lock lock(all.mutex);
    all.stopping = true;
    all.changed.notify_all();
    const auto all_done = [&all] {
        for (const Worker& worker : all.workers)
            if (!worker.done) return false;
        return true;
    };
    // Waiting releases the mutex, which workers need to mark themselves done.
    if (!all.changed.wait_for(lock, grace, all_done)) return false;
    all.reap_locked();
    return true;
}

}  // namespace quarnel::threads
