/*
 * Exercises the update flow: check_with looks for an update and talks to the user,
 * install_and_restart_with carries out a "Restart Now", and start_with repeats checks on a
 * schedule. Network and installer are replaced by counting functions passed in as Steps, while
 * FakeApp records dialogs and restarts. A found update goes from the download step into the app's
 * Updates as the pending one, is offered in a dialog, and is taken from there for installation. An
 * answer to the dialog installs on another thread, so tests that give one wait for a restart, a
 * dialog or a released handle before they check the result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_app.hpp"
#include "updates/updates.hpp"

namespace quarnel::updates {
namespace {

using testing::FakeApp;
using testing::check_failed_words;
using testing::install_failed_words;
using testing::ScopedEnv;
using testing::ShownDialog;

const std::string ready_body_140 =
    "Quarnel Mail 1.4.0 is ready. Restart now to finish updating. Or keep working and restart later.";

// Fills in only the version, since the fake steps look at nothing but the package. Tests that
// check which bytes were installed or taken pass their own.
PendingUpdate pending_update(const std::string& version, installer::Bytes package = {1, 2, 3}) {
    update_client::AvailableUpdate update;
    update.version = version;
    return PendingUpdate{std::move(update), std::move(package)};
}

// Stand-ins for the network and the installer that count their calls.
struct FakeSteps {
    // The counters are atomic because downloads and installations also run on other threads than
    // the one that reads the counts.
    std::atomic<int> downloads{0};
    std::atomic<int> installs{0};
    // By default a check finds nothing and an installation succeeds. Neither function is guarded
    // by the mutex, so a test replaces them before it starts the check or installation that calls
    // them.
    std::function<DownloadOutcome(const AppHandle&)> on_download = [](const AppHandle&) { return NoUpdate{}; };
    std::function<Status(const PendingUpdate&)> on_install = [](const PendingUpdate&) { return Status(); };
    // Guards the list against installations that run at the same time.
    std::mutex mutex;
    std::vector<installer::Bytes> installed;
};

// Each step holds its own share of the fake, so the fake lives as long as a thread still has the
// steps. The functions are looked up in the fake at the time of the call, which lets a test
// replace on_download although the fixture has already built its Steps.
Steps steps_of(const std::shared_ptr<FakeSteps>& fake) {
    return Steps{
        [fake](const AppHandle& app) {
            ++fake->downloads;
            return fake->on_download(app);
        },
        [fake](const PendingUpdate& pending) {
            // Counted before the call, so installations that fail or are cancelled count as well.
            ++fake->installs;
            {
                // The inner block frees the lock before on_install runs, so a test's own function
                // never runs with it held.
                std::lock_guard lock(fake->mutex);
                fake->installed.push_back(pending.package);
            }
            return fake->on_install(pending);
        },
    };
}

// A download that finds 1.4.0 and parks it, as the real one does.
DownloadOutcome finds_140(const AppHandle& app) {
    // The outcome carries just the version text. The package gets to the installer only through
    // the pending slot, and the bytes {7, 7} let a test recognise it there.
    app->updates().put_pending(pending_update("1.4.0", {7, 7}));
    return std::string("1.4.0");
}

void expect_restart_question(const ShownDialog& shown, const std::string& body) {
    EXPECT_EQ(shown.dialog.title, "Update ready");
    EXPECT_EQ(shown.dialog.body, body);
    EXPECT_EQ(shown.dialog.kind, DialogKind::information);
    // Leaves only this helper, not the calling test, which is enough to keep the lines below from
    // reading an empty optional.
    ASSERT_TRUE(shown.dialog.buttons.has_value());
    EXPECT_EQ(shown.dialog.buttons->first, "Restart Now");
    EXPECT_EQ(shown.dialog.buttons->second, "Later");
}

class CheckTest : public ::testing::Test {
protected:
    // Set for every test of the fixture, because without APPIMAGE a check does nothing at all.
    // Tests of that case unset it themselves.
    ScopedEnv appimage{"APPIMAGE", "/opt/quarnel/Quarnel_Mail.AppImage"};
    // Recorded dialogs keep their answer callbacks, and clearing them releases whatever those own.
    // A callback with a handle to the app that stores it would otherwise keep that app alive for
    // good.
    void TearDown() override { fake_app->forget_dialogs(); }

    std::shared_ptr<FakeApp> fake_app = std::make_shared<FakeApp>();
    // The same object as fake_app, seen through the handle that the tested functions take. Members
    // are initialised in the order of declaration, so fake_app has to stay above `app`, and `fake`
    // above `steps`.
    AppHandle app = fake_app;
    std::shared_ptr<FakeSteps> fake = std::make_shared<FakeSteps>();
    Steps steps = steps_of(fake);

    // Runs one check and returns what it wrote to standard error.
    std::string check_capturing_stderr(bool requested) {
        ::testing::internal::CaptureStderr();
        // GoogleTest allows one capture of standard error at a time, so this helper must not be
        // called while a test has its own capture open.
        check_with(app, requested, steps);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(CheckTest, WithoutAppImageNothingHappensAtAll) {
    appimage.unset();
    for (bool requested : {false, true}) {
        SCOPED_TRACE(requested ? "requested" : "automatic");
        EXPECT_EQ(check_capturing_stderr(requested), "");
    }
    // Not even the question for an update that is already pending.
    app->updates().put_pending(pending_update("1.4.0"));
    EXPECT_EQ(check_capturing_stderr(true), "");
    // The count is never reset, so the zero covers all three checks above, including the requested
    // one with an update pending.
    EXPECT_EQ(fake->downloads, 0);
    EXPECT_TRUE(fake_app->dialogs().empty());
    EXPECT_FALSE(app->updates().checking);
}

TEST_F(CheckTest, EmptyAppImageCountsAsSet) {
    appimage.set("");
    check_with(app, true, steps);
    EXPECT_EQ(fake->downloads, 1);
    // The default step finds no update, so the single dialog is the answer to the requested check.
    EXPECT_EQ(fake_app->dialogs().size(), 1u);
}

TEST_F(CheckTest, FailureGoesToStandardErrorAndToADialogOnlyWhenRequested) {
    fake->on_download = [](const AppHandle&) { return fail(ErrorKind::network, "Could not resolve host: u.example"); };
    EXPECT_EQ(check_capturing_stderr(false), "[updates] Could not resolve host: u.example\n");
    EXPECT_TRUE(fake_app->dialogs().empty());

    EXPECT_EQ(check_capturing_stderr(true), "[updates] Could not resolve host: u.example\n");
    const auto dialogs = fake_app->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].dialog.title, "Update check failed");
    EXPECT_EQ(dialogs[0].dialog.body,
              "Quarnel Mail couldn't check for updates. Check your connection and try again.\n\n"
              "Could not resolve host: u.example");
    EXPECT_EQ(dialogs[0].dialog.kind, DialogKind::warning);
    EXPECT_FALSE(dialogs[0].dialog.buttons.has_value());
    // The flag must be cleared before the dialog appears. Otherwise a check requested while the
    // dialog is open would be told that one is still running.
    EXPECT_FALSE(dialogs[0].checking_when_shown);

    // A failed check leaves nothing behind: the next one downloads again.
    EXPECT_EQ(fake->downloads, 2);
    EXPECT_FALSE(app->updates().pending_version());
    EXPECT_FALSE(app->updates().checking);
}

// The advice follows the kind the failure was made with: only a network
// failure is told to check the connection.
TEST_F(CheckTest, EachKindOfFailureGetsItsOwnAdvice) {
    for (const auto& [kind, words] : check_failed_words) {
        SCOPED_TRACE(words);
        // Starts each kind with an empty record, so the expected size of 1 counts this check's
        // dialog alone.
        fake_app->forget_dialogs();
        // `kind = kind` gives the stored function its own copy, as it stays in the fake beyond
        // this turn of the loop.
        fake->on_download = [kind = kind](const AppHandle&) { return fail(kind, "the details"); };
        EXPECT_EQ(check_capturing_stderr(true), "[updates] the details\n");
        const auto dialogs = fake_app->dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].dialog.title, "Update check failed");
        EXPECT_EQ(dialogs[0].dialog.body, words + "\n\nthe details");
    }
}

TEST_F(CheckTest, NoUpdateIsToldOnlyWhenRequested) {
    // An automatic check without a find leaves no trace, neither a dialog nor a line on standard
    // error. The requested one below answers by dialog only.
    EXPECT_EQ(check_capturing_stderr(false), "");
    EXPECT_TRUE(fake_app->dialogs().empty());

    EXPECT_EQ(check_capturing_stderr(true), "");
    const auto dialogs = fake_app->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].dialog.title, "You're up to date");
    EXPECT_EQ(dialogs[0].dialog.body, "Quarnel Mail 0.1.0-build.9 is the newest version.");
    EXPECT_EQ(dialogs[0].dialog.kind, DialogKind::information);
    EXPECT_FALSE(dialogs[0].dialog.buttons.has_value());
    EXPECT_FALSE(dialogs[0].checking_when_shown);
}

TEST_F(CheckTest, FoundUpdateAsksToRestartForAutomaticAndRequestedChecks) {
    fake->on_download = finds_140;
    for (bool requested : {false, true}) {
        SCOPED_TRACE(requested ? "requested" : "automatic");
        // Empties the slot that the previous round filled. With 1.4.0 still pending, the requested
        // check would ask without a download and the final count would be 1 instead of 2. In the
        // first round the slot is empty and the call changes nothing.
        app->updates().take_pending();
        const std::size_t before = fake_app->dialogs().size();
        EXPECT_EQ(check_capturing_stderr(requested), "");
        const auto dialogs = fake_app->dialogs();
        ASSERT_EQ(dialogs.size(), before + 1);
        expect_restart_question(dialogs.back(), ready_body_140);
        // Shown with `checking` already clear and the pending lock free.
        EXPECT_FALSE(dialogs.back().checking_when_shown);
        EXPECT_EQ(dialogs.back().pending_when_shown, "1.4.0");
    }
    EXPECT_EQ(fake->downloads, 2);
}

TEST_F(CheckTest, PendingUpdateIsAskedAgainOnRequestWithoutDownloading) {
    // The version must appear in the question as it stands, with its pre-release and build parts.
    // The download step is left at its default, so a check that did download would find nothing
    // and show another dialog.
    app->updates().put_pending(pending_update("2.0.0-rc.1+linux"));
    check_with(app, true, steps);
    const auto dialogs = fake_app->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    expect_restart_question(
        dialogs[0],
        "Quarnel Mail 2.0.0-rc.1+linux is ready. Restart now to finish updating. Or keep working and restart later.");
    EXPECT_EQ(fake->downloads, 0);
}

TEST_F(CheckTest, PendingUpdateSilencesAutomaticChecks) {
    app->updates().put_pending(pending_update("1.4.0"));
    EXPECT_EQ(check_capturing_stderr(false), "");
    EXPECT_TRUE(fake_app->dialogs().empty());
    EXPECT_EQ(fake->downloads, 0);
    // The silent check must not use up the update: it stays available for a requested check.
    EXPECT_EQ(app->updates().pending_version(), "1.4.0");
}

TEST_F(CheckTest, LaterKeepsTheUpdatePending) {
    fake->on_download = finds_140;
    check_with(app, false, steps);
    // `false` is the answer "Later" and `true` is "Restart Now".
    fake_app->dialogs().at(0).on_answer(false);
    EXPECT_EQ(app->updates().pending_version(), "1.4.0");

    // The automatic checks don't ask again; a requested one does, offline.
    check_with(app, false, steps);
    check_with(app, true, steps);
    const auto dialogs = fake_app->dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    expect_restart_question(dialogs[1], ready_body_140);
    // Three checks, one download: the first one finds the update, the automatic one stops at the
    // pending update, and the requested one asks from it.
    EXPECT_EQ(fake->downloads, 1);
    EXPECT_EQ(fake->installs, 0);
    EXPECT_EQ(fake_app->restarts(), 0);
}

// A second check doesn't start while one downloads; asked for by the page,
// it says so, an automatic one says nothing.
TEST_F(CheckTest, SecondCheckDuringADownloadIsToldOnlyWhenRequested) {
    struct Case {
        const char* name;
        bool requested;
        std::vector<std::string> want_titles_meanwhile;
    };
    const Case cases[] = {
        {"requested", true, {"Checking for updates"}},
        {"automatic", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_app->forget_dialogs();
        // Two promises hold the first check in the middle of its download: `entered` reports that
        // it has begun and `release` lets it end. Without the wait for `entered`, the second check
        // could run first and find nothing in progress.
        std::promise<void> entered;
        std::promise<void> release;
        // A std::function needs a callable that can be copied. A shared_future can be copied into
        // it, a plain future only moved.
        std::shared_future<void> released = release.get_future().share();
        // `entered` is a local of this round and may be captured by reference because the join
        // below comes before its end. A promise can be set only once, so a second download in the
        // same round would throw.
        fake->on_download = [&entered, released](const AppHandle&) -> DownloadOutcome {
            entered.set_value();
            released.wait();
            return NoUpdate{};
        };
        // Up to the join only EXPECT checks are used. An ASSERT would return while the thread is
        // still joinable, and the destructor of such a std::thread ends the program.
        std::thread first([&] { check_with(app, true, steps); });
        entered.get_future().wait();
        EXPECT_TRUE(app->updates().checking);

        EXPECT_EQ(check_capturing_stderr(c.requested), "");
        std::vector<std::string> titles;
        for (const auto& shown : fake_app->dialogs()) {
            titles.push_back(shown.dialog.title);
            EXPECT_EQ(shown.dialog.body, "An update check is already running.");
            EXPECT_EQ(shown.dialog.kind, DialogKind::information);
            EXPECT_FALSE(shown.dialog.buttons.has_value());
        }
        EXPECT_EQ(titles, c.want_titles_meanwhile);

        release.set_value();
        first.join();
        const auto dialogs = fake_app->dialogs();
        // The extra dialog belongs to the first check, which goes on after the release. That makes
        // 2 dialogs in the requested round and 1 in the automatic one.
        ASSERT_EQ(dialogs.size(), c.want_titles_meanwhile.size() + 1);
        EXPECT_EQ(dialogs.back().dialog.title, "You're up to date");
        EXPECT_FALSE(app->updates().checking);
    }
    // One download for each of the two rounds: neither second check added any.
    EXPECT_EQ(fake->downloads, 2);
}

TEST_F(CheckTest, RestartNowInstallsThePendingPackageAndRestarts) {
    fake->on_download = finds_140;
    check_with(app, true, steps);
    ::testing::internal::CaptureStderr();
    // Returns without waiting for the installation, which goes on in a thread of its own. The
    // capture therefore stays open until the restart has been seen.
    fake_app->dialogs().at(0).on_answer(true);
    EXPECT_EQ(fake_app->wait_for_restarts(1), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fake->installs, 1);
    // The same bytes that finds_140 parked, so the package reaches the installer unchanged.
    EXPECT_EQ(fake->installed, (std::vector<installer::Bytes>{{7, 7}}));
    EXPECT_FALSE(app->updates().pending_version());
    EXPECT_EQ(fake_app->dialogs().size(), 1u);
}

// True once only `count` owners of the handle are left (within a generous limit).
bool wait_for_use_count(const AppHandle& handle, long count) {
    // Polls, as nothing signals the end of an install thread. The deadline turns a handle that is
    // never released into a failed test instead of a hang. The count can change at any moment
    // while other threads run, so `count` must be the value it settles at.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (handle.use_count() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(CheckTest, TwoRestartNowAnswersInstallOnce) {
    app->updates().put_pending(pending_update("1.4.0"));
    check_with(app, true, steps);
    check_with(app, true, steps);
    const auto dialogs = fake_app->dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    // Taken after both questions are shown and before the answers, so handles kept by the recorded
    // dialogs belong to the starting value and only those of the install threads have to go away.
    const long handles_before = app.use_count();
    dialogs[0].on_answer(true);
    dialogs[1].on_answer(true);
    // Each answer's install thread holds a copy of the handle until it ends.
    ASSERT_TRUE(wait_for_use_count(app, handles_before));
    // Whichever thread takes the pending update first installs it. The other finds the slot empty
    // and stops, without a second restart.
    EXPECT_EQ(fake->installs, 1);
    EXPECT_EQ(fake_app->restarts(), 1);
}

TEST_F(CheckTest, ConcurrentInstallsTakeThePendingUpdateOnce) {
    // Repeated so that the two threads have many chances to meet at the pending slot. Each round
    // must add exactly one installation and one restart, whichever thread wins, and the joins end
    // both before the slot is filled again.
    for (int round = 0; round < 20; ++round) {
        app->updates().put_pending(pending_update("1.4.0"));
        std::thread a([&] { install_and_restart_with(app, steps); });
        std::thread b([&] { install_and_restart_with(app, steps); });
        a.join();
        b.join();
    }
    EXPECT_EQ(fake->installs, 20);
    EXPECT_EQ(fake_app->restarts(), 20);
}

TEST_F(CheckTest, InstallFailureIsReportedAndTheUpdateDropped) {
    // As the installer marks its failures.
    fake->on_install = [](const PendingUpdate&) { return Status(fail(ErrorKind::install, "No space left on device")); };
    fake->on_download = finds_140;
    check_with(app, true, steps);

    ::testing::internal::CaptureStderr();
    fake_app->dialogs().at(0).on_answer(true);
    // The first dialog is the question and the second reports the failure. The latter comes from
    // the install thread, so the test has to wait for it.
    const auto dialogs = fake_app->wait_for_dialogs(2);
    // Reading the capture at this point relies on an order: the line is written to standard error
    // before the dialog is shown.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[updates] install failed: No space left on device\n");
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].dialog.title, "Update failed");
    EXPECT_EQ(dialogs[1].dialog.body, install_failed_words + "\n\nNo space left on device");
    EXPECT_EQ(dialogs[1].dialog.kind, DialogKind::warning);
    EXPECT_FALSE(dialogs[1].dialog.buttons.has_value());
    EXPECT_EQ(fake_app->restarts(), 0);
    EXPECT_FALSE(app->updates().pending_version());

    // Not put back: the next requested check contacts the service again.
    check_with(app, true, steps);
    EXPECT_EQ(fake->downloads, 2);
}

// Dismissing the request for authorisation calls the installation off: no
// failure dialog, and the update stays ready for the next "Restart Now".
TEST_F(CheckTest, CancelledInstallKeepsTheUpdatePending) {
    fake->on_install = [](const PendingUpdate&) {
        return Status(fail(ErrorKind::cancelled, std::string(installer::installation_cancelled)));
    };
    fake->on_download = finds_140;
    check_with(app, true, steps);

    ::testing::internal::CaptureStderr();
    // Called directly instead of through the dialog's answer, so the installation runs on this
    // thread and its results can be checked without waiting.
    install_and_restart_with(app, steps);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[updates] install cancelled\n");
    EXPECT_EQ(fake_app->dialogs().size(), 1u) << "only the question";
    EXPECT_EQ(fake_app->restarts(), 0);
    // Unlike after a failure, the same update is pending again once the call has returned.
    EXPECT_EQ(app->updates().pending_version(), "1.4.0");

    check_with(app, true, steps);
    const auto dialogs = fake_app->dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    expect_restart_question(dialogs[1], ready_body_140);
    // Still one download after two questions, so the second was asked from the kept update.
    EXPECT_EQ(fake->downloads, 1);
    EXPECT_EQ(fake->installs, 1);
}


// Called off is a kind, not a text: a failure that merely reads like the
// cancellation is reported like any other.
TEST_F(CheckTest, CancellationIsReadFromTheKindNotTheText) {
    fake->on_install = [](const PendingUpdate&) {
        // Made without a kind, so it gets the default one, while its text equals that of a
        // cancellation. Code that compared texts would keep the update and show no dialog.
        return Status(fail(std::string(installer::installation_cancelled)));
    };
    fake->on_download = finds_140;
    check_with(app, true, steps);

    ::testing::internal::CaptureStderr();
    install_and_restart_with(app, steps);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[updates] install failed: " + std::string(installer::installation_cancelled) + "\n");
    const auto dialogs = fake_app->wait_for_dialogs(2);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].dialog.title, "Update failed");
    // Dropped, as after any other failed installation.
    EXPECT_FALSE(app->updates().pending_version());
}
TEST_F(CheckTest, InstallWithNothingPendingDoesNothing) {
    // This is also where the slower of two "Restart Now" answers ends up: the slot is empty, so
    // nothing is installed, restarted or reported.
    install_and_restart_with(app, steps);
    EXPECT_EQ(fake->installs, 0);
    EXPECT_EQ(fake_app->restarts(), 0);
    EXPECT_TRUE(fake_app->dialogs().empty());
}

TEST(PendingTest, PutReplacesAndTakeEmpties) {
    Updates updates;
    EXPECT_FALSE(updates.pending_version());
    EXPECT_FALSE(updates.take_pending());
    updates.put_pending(pending_update("1.4.0", {1}));
    // There is room for one update only: the second put replaces version and package together, and
    // nothing of 1.4.0 comes back later.
    updates.put_pending(pending_update("1.5.0", {2}));
    EXPECT_EQ(updates.pending_version(), "1.5.0");
    std::optional<PendingUpdate> taken = updates.take_pending();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->update.version, "1.5.0");
    EXPECT_EQ(taken->package, installer::Bytes{2});
    EXPECT_FALSE(updates.pending_version());
    // Taking from an empty slot gives an empty optional instead of an error, so of two takers only
    // one gets the update.
    EXPECT_FALSE(updates.take_pending());
}

// The checker thread, driven by a schedule whose sleeps return at once.
class CheckerTest : public CheckTest {
protected:
    // Written by the checker thread and read by the test, with `mutex` guarding the events and the
    // flag. The schedule keeps its own share, so the log stays valid even if the test stops
    // waiting before the checker has ended.
    struct Log {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::string> events;
        bool finished = false;
        void add(std::string event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();

    // A schedule that lets the checker sleep `sleeps` times, then ends it.
    CheckerSchedule schedule_ending_after(int sleeps) {
        // Held by pointer so that copies of the sleep function count down together. A lambda that
        // held the atomic itself couldn't be copied.
        auto remaining = std::make_shared<std::atomic<int>>(sleeps);
        return CheckerSchedule{std::chrono::seconds(30), std::chrono::seconds(14400),
                               [log = log, remaining](std::chrono::seconds duration) {
                                   log->add("sleep " + std::to_string(duration.count()));
                                   // `true` lets the checker go on and `false` ends it. With
                                   // sleeps = 3 the calls leave 2, 1 and 0, so the third one ends
                                   // it.
                                   if (--*remaining > 0) return true;
                                   // add has released the mutex again by now. The lock can't be
                                   // taken before that call, as a std::mutex must not be locked
                                   // twice by the same thread.
                                   std::lock_guard lock(log->mutex);
                                   log->finished = true;
                                   log->done.notify_all();
                                   return false;
                               }};
    }

    std::vector<std::string> wait_until_finished() {
        std::unique_lock lock(log->mutex);
        // The predicate also covers a checker that finished before the wait began. After ten
        // seconds the events so far are returned, so a checker that hangs shows up as a wrong
        // list.
        log->done.wait_for(lock, std::chrono::seconds(10), [&] { return log->finished; });
        return log->events;
    }
};

TEST_F(CheckerTest, FirstCheckAfterTheDelayThenAfterEveryPause) {
    fake->on_download = [log = log](const AppHandle&) -> DownloadOutcome {
        log->add("check");
        return fail("offline");
    };
    ::testing::internal::CaptureStderr();
    // Three sleeps leave room for two checks: the delay, a check, a pause, a check, and the pause
    // that ends the checker.
    start_with(app, schedule_ending_after(3), steps);
    const auto events = wait_until_finished();
    // Both lines are complete here, because the last sleep, which the test waited for, comes after
    // the second check.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[updates] offline\n[updates] offline\n");
    EXPECT_EQ(events, (std::vector<std::string>{"sleep 30", "check", "sleep 14400", "check", "sleep 14400"}));
    // Automatic checks show no dialog for failures.
    EXPECT_TRUE(fake_app->dialogs().empty());
}

TEST_F(CheckerTest, AutomaticCheckThatFindsAnUpdateAsks) {
    fake->on_download = finds_140;
    // Two sleeps allow a single check, between the delay and the first pause, so exactly one
    // question is expected.
    start_with(app, schedule_ending_after(2), steps);
    wait_until_finished();
    const auto dialogs = fake_app->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    expect_restart_question(dialogs[0], ready_body_140);
}

TEST_F(CheckerTest, WithoutAppImageNoCheckerRuns) {
    appimage.unset();
    // A checker thread would own its schedule, and its first sleep holds it
    // until the gate opens: when start_with returns, the schedule is gone
    // only if no checker was started.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const std::weak_ptr<Gate> watched = gate;
    // The test's only share of the gate goes into the schedule. A share left in `gate` would keep
    // `watched` from expiring even without a checker.
    CheckerSchedule schedule{std::chrono::seconds(30), std::chrono::seconds(14400),
                             [gate = std::exchange(gate, nullptr)](std::chrono::seconds) {
                                 std::unique_lock lock(gate->mutex);
                                 gate->opened.wait(lock, [&] { return gate->open; });
                                 return false;
                             }};
    // Moved, not copied, since a copy kept here would hold the gate as well.
    start_with(app, std::move(schedule), steps);
    EXPECT_TRUE(watched.expired()) << "a checker was started";
    // Reached only if a checker was started and the test has already failed. Opening the gate lets
    // that thread leave its sleep and end.
    if (const auto held = watched.lock()) {
        std::lock_guard lock(held->mutex);
        held->open = true;
        held->opened.notify_all();
    }
}

TEST(RealScheduleTest, WaitsThirtySecondsThenFourHours) {
    const CheckerSchedule schedule = real_schedule();
    EXPECT_EQ(schedule.first_delay, std::chrono::seconds(30));
    EXPECT_EQ(schedule.pause, std::chrono::seconds(14400));
    // A duration of zero runs the real sleep function without delaying the test. Its `true` tells
    // the checker to carry on.
    EXPECT_TRUE(schedule.sleep(std::chrono::seconds(0)));
}

}  // namespace
}  // namespace quarnel::updates
