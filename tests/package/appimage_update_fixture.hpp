// The fixture of the real AppImage's self-update tests: this build's AppImage
// (version A) in a folder of its own, the AppImage of the next version (B)
// signed by scripts/release and offered by a local HTTPS update service,
// and the program started through its runtime under the X server, with
// FUSE where this machine allows it, else extracting and running.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <fstream>
#include <optional>
#include <vector>

#include "e2e/app_fixture.hpp"
#include "support/minisign_tool.hpp"
#include "support/test_ca.hpp"

namespace e2e {

inline const std::string current_version = QUARNEL_CURRENT_VERSION;
inline const std::string next_version = QUARNEL_NEXT_VERSION;

inline fs::path appimage_of(const fs::path& folder, const std::string& version) {
    return folder / ("Quarnel_Mail-" + version + "-x86_64.AppImage");
}

// QUARNEL_APPIMAGE_TEST_NO_FUSE=1 tries the fallback on a machine with FUSE.
inline bool fuse_usable() {
    if (const char* no_fuse = std::getenv("QUARNEL_APPIMAGE_TEST_NO_FUSE"); no_fuse && std::string(no_fuse) == "1")
        return false;
    if (!quarnel::Fd(::open("/dev/fuse", O_RDWR | O_CLOEXEC)).valid()) return false;
    return geteuid() == 0 || std::system("command -v fusermount3 >/dev/null") == 0;
}

// The processes whose environment holds the marker, each as a descriptor
// that stays its own even if its number is used again.
inline std::vector<quarnel::Fd> processes_marked(const std::string& marker) {
    std::vector<quarnel::Fd> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == getpid()) continue;
        if (read_file(entry.path() / "environ").find(marker) == std::string::npos) continue;
        quarnel::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (process.valid()) found.push_back(std::move(process));
    }
    return found;
}

// True once every one of the processes has ended (its descriptor turns
// readable then), false when the limit passes first.
inline bool all_ended(const std::vector<quarnel::Fd>& processes, std::chrono::milliseconds limit) {
    std::vector<pollfd> waits;
    for (const quarnel::Fd& process : processes) waits.push_back({process.get(), POLLIN, 0});
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        std::erase_if(waits, [](const pollfd& wait) { return wait.revents != 0; });
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (waits.empty() || left <= 0ms) return waits.empty();
        if (::poll(waits.data(), waits.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
}

// Every process whose environment holds the marker gets SIGTERM, then
// SIGKILL, each round waiting up to a second for them to end: the
// restarted program runs in a session of its own.
inline void stop_processes_marked(const std::string& marker) {
    for (int signal_number : {SIGTERM, SIGKILL}) {
        const std::vector<quarnel::Fd> processes = processes_marked(marker);
        if (processes.empty()) return;
        for (const quarnel::Fd& process : processes) {
            ::syscall(SYS_pidfd_send_signal, process.get(), signal_number, nullptr, 0);
        }
        if (all_ended(processes, 1s)) return;
    }
}

class AppImageUpdate : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(std::string(QUARNEL_TEST_SECRET_KEY).empty()) << "needs a build with QUARNEL_TEST_SIGNING_KEY=ON";
        fs::create_directories(temp_);
        appimage_ = folder_.path() / "Quarnel_Mail.AppImage";
        fs::copy_file(appimage_of(QUARNEL_PACKAGES_DIR, current_version), appimage_);
        fs::permissions(appimage_, fs::perms(0755));
        old_bytes_ = read_file(appimage_);
        std::cerr << "runtime mode: " << (fuse_usable() ? "FUSE" : "extract-and-run") << "\n";
    }

    void TearDown() override {
        stop_processes_marked("QUARNEL_UPDATE_TEST_RUN=" + folder_.path().string());
        stop_app();
        std::error_code missing;
        if (fs::exists(temp_, missing)) {
            EXPECT_TRUE(fs::is_empty(temp_)) << "the runtime left its mount or folder behind";
        }
    }

    // Offers B's AppImage, signed by the release script with the given key.
    void offer_next_version(const fs::path& key) {
        const fs::path packages = updates_.static_dir() / "packages";
        fs::create_directories(packages);
        const fs::path package = appimage_of(packages, next_version);
        fs::copy_file(appimage_of(fs::path(QUARNEL_PACKAGES_DIR) / "next", next_version), package);
        new_bytes_ = read_file(package);
        ASSERT_NE(new_bytes_, old_bytes_);
        const fs::path manifest = folder_.path() / "latest.json";
        quarnel::test::run_or_throw({QUARNEL_PYTHON, QUARNEL_RELEASE_SCRIPT, package.string(), next_version, "--key", key.string(),
                                     "--url-base", updates_.base_url() + "/packages", "--output",
                                     manifest.string()});
        updates_.set_routes({{"/api/updates/quarnel-mail/linux/x86_64/" + current_version,
                              {{"status", 200}, {"body", read_file(manifest)}}}});
    }

    // temporary_folder: TMPDIR as the runtime and the program get it (by
    // default temp_, as it stands).
    void start_appimage(std::optional<std::string> temporary_folder = std::nullopt) {
        const int port = start_server();
        auto env = app_environment("http://127.0.0.1:" + std::to_string(port) + "/selfupdate/");
        env.erase("APPIMAGE_EXTRACT_AND_RUN");
        if (!fuse_usable()) env["APPIMAGE_EXTRACT_AND_RUN"] = "1";
        env["TMPDIR"] = temporary_folder.value_or(temp_.string());
        env["QUARNEL_UPDATES_URL"] = updates_.base_url() + "/";
        env["SSL_CERT_FILE"] = updates_.ca_file().string();
        env["QUARNEL_UPDATE_TEST_RUN"] = folder_.path().string();
        start_program(appimage_, env, {"--alpha", "two words"});
    }

    unsigned mode_of(const fs::path& path) const {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    quarnel::test::TestServer updates_;
    TempDir folder_;
    fs::path temp_ = folder_.path() / "tmp";
    fs::path appimage_;
    std::string old_bytes_;
    std::string new_bytes_;
};

}  // namespace e2e
