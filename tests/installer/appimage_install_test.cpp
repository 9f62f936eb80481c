// Replacing the AppImage on real files: the new program arrives whole with
// the old permission bits, and after any failure the old one is still there,
// byte for byte, with its mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "installer_test_support.hpp"
#include "installer/install.hpp"

namespace quarnel::installer {
namespace {

using namespace quarnel::installer_test;
using ::testing::AnyOf;
using ::testing::IsEmpty;
using Type = ArchiveEntry::Type;

// The literal is split after \x7F because a hex escape takes every hex digit that follows, so the
// E of ELF would become part of it. The explicit length 4 takes just the magic bytes.
const std::string kOldProgram = std::string("\x7F" "ELF", 4) + "old program";
// This is 4 + 3000 + 11 = 3015 bytes, far longer than the old program, so a partial overwrite or a
// short write shows up in a plain comparison of contents.
const std::string kNewProgram = std::string("\x7F" "ELF", 4) + std::string(3000, 'n') + "new program";
// This differs from the 0644 that write_file uses by default and from the 0755 that make_targz
// gives its entries, so a mode taken from anywhere but the old program fails the checks.
constexpr unsigned kOldMode = 0751;

// Each test gets its own root with two sibling folders: one holds the program, the other is the
// single candidate for temporary files. Tests change places_ before they call install(), which
// reads it as it stands at that moment.
class AppImageInstall : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_dir());
        fs::create_directories(place());
        write_file(executable(), kOldProgram, fs::perms(kOldMode));
        places_.candidates = {place()};
    }

    // This runs before root_ is destroyed. While the folder is immutable its entries can't be
    // deleted, so the attribute has to go first or the temporary folder would stay behind.
    void TearDown() override {
        if (made_immutable_) {
            // Best effort: a failure shows in the next test's set-up.
            [[maybe_unused]] const int status = std::system(("chattr -i '" + app_dir().string() + "'").c_str());
        }
    }

    fs::path app_dir() const { return root_ / "app"; }
    fs::path executable() const { return app_dir() / "Quarnel_Mail.AppImage"; }
    fs::path place() const { return root_ / "place"; }

    Status install(const Bytes& bytes, PackageKind kind = PackageKind::appimage) const {
        return install_package(kind, executable(), bytes, places_);
    }

    // The old program is where it was, unchanged, and nothing is left over.
    void expect_old_program_intact() const {
        EXPECT_EQ(read_file(executable()), kOldProgram);
        EXPECT_EQ(mode_of(executable()), kOldMode);
        EXPECT_THAT(names_in(app_dir()), ::testing::ElementsAre(executable().filename()));
        EXPECT_THAT(names_in(place()), IsEmpty()) << "temporary directory left behind";
    }

    // Returns false where the attribute can't be set, for example for lack of privilege or file
    // system support. The result is also kept so that TearDown knows whether there is something to
    // undo.
    bool make_app_dir_immutable() {
        made_immutable_ = std::system(("chattr +i '" + app_dir().string() + "' 2>/dev/null").c_str()) == 0;
        return made_immutable_;
    }

    TempFolder root_;
    InstallPlaces places_;
    bool made_immutable_ = false;
};

TEST_F(AppImageInstall, NewProgramReplacesTheOldOneAndKeepsItsMode) {
    // The other kinds are expected to behave just like appimage here: the bytes are installed over
    // the program file.
    const std::pair<PackageKind, const char*> kinds[] = {
        {PackageKind::appimage, "appimage"}, {PackageKind::msi, "msi"}, {PackageKind::nsis, "nsis"},
        {PackageKind::unknown, "unknown"}};
    for (const auto& [kind, name] : kinds) {
        SCOPED_TRACE(name);
        // The round before left the new program in place. Without this reset, a kind that
        // installed nothing would still pass.
        write_file(executable(), kOldProgram, fs::perms(kOldMode));

        const Status result = install(bytes_of(kNewProgram), kind);

        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(read_file(executable()), kNewProgram);
        EXPECT_EQ(mode_of(executable()), kOldMode);
        EXPECT_THAT(names_in(place()), IsEmpty());
    }
}

// Both AppImage entries are regular files with ELF magic, so only their order in the archive
// decides. README comes first to show that entries with other names are passed over, not taken as
// a failure.
TEST_F(AppImageInstall, TakesTheFirstRegularAppImageFromATarGz) {
    const Bytes archive = make_targz({
        {"README", Type::file, "read me"},
        {"Quarnel_Mail.AppImage", Type::file, kNewProgram},
        {"second.AppImage", Type::file, std::string("\x7F" "ELF", 4) + "not this one"},
    });

    const Status result = install(archive);

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(executable()), kNewProgram);
    EXPECT_EQ(mode_of(executable()), kOldMode);
    EXPECT_THAT(names_in(place()), IsEmpty());
}

// The usable entry comes last, so the selection has to pass over every decoy and go on. The
// payload entry precedes hard.AppImage because a tar hard link refers to an entry already in the
// archive.
TEST_F(AppImageInstall, LinksDevicesAndFoldersNeverBecomeTheProgram) {
    const Bytes archive = make_targz({
        {"link.AppImage", Type::symlink, "/etc/passwd"},
        {"folder.AppImage", Type::directory, ""},
        {"null.AppImage", Type::device, ""},
        {"payload", Type::file, kNewProgram},
        {"hard.AppImage", Type::hardlink, "payload"},
        {"real.AppImage", Type::file, kNewProgram},
    });

    const Status result = install(archive);

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(executable()), kNewProgram);
    // read_file follows symbolic links, so the comparison of contents alone wouldn't notice that
    // the program path had become a link.
    EXPECT_FALSE(fs::is_symlink(executable()));
}

// Two messages are told apart: one for bytes that were obtained but aren't an ELF program, one for
// an archive that yields no fitting entry. The last case starts with the gzip magic 1F 8B and
// expects the second message, so such input counts as an archive even when it can't be read as
// one.
TEST_F(AppImageInstall, LeavesTheOldProgramAloneWhenTheNewOneIsUnusable) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string want_error;
    };
    const std::string not_elf = "#!/bin/sh\necho not a program\n";
    const Case cases[] = {
        // Anything but an ELF executable would leave a program that can't start.
        {"plain bytes without ELF magic", bytes_of(not_elf), "invalid updater binary format"},
        {"no bytes", {}, "invalid updater binary format"},
        {"AppImage entry without ELF magic",
         make_targz({{"Quarnel_Mail.AppImage", Type::file, not_elf}}),
         "invalid updater binary format"},
        {"archive without an AppImage",
         make_targz({{"README", Type::file, "read me"}, {"Quarnel_Mail", Type::file, kNewProgram}}),
         "binary for the current target not found in the archive"},
        // A link would make the program path point anywhere.
        {"only a symbolic link named like an AppImage",
         make_targz({{"x.AppImage", Type::symlink, "/bin/sh"}}),
         "binary for the current target not found in the archive"},
        {"only a hard link named like an AppImage",
         make_targz({{"payload", Type::file, kNewProgram}, {"x.AppImage", Type::hardlink, "payload"}}),
         "binary for the current target not found in the archive"},
        {"only a device named like an AppImage",
         make_targz({{"x.AppImage", Type::device, ""}}),
         "binary for the current target not found in the archive"},
        {"only a folder named like an AppImage",
         make_targz({{"x.AppImage", Type::directory, ""}}),
         "binary for the current target not found in the archive"},
        // The extension is the rule, not the last letters of the name.
        {"name ending in AppImage without the dot",
         make_targz({{"QuarnelAppImage", Type::file, kNewProgram}}),
         "binary for the current target not found in the archive"},
        {"gzip header followed by rubbish",
         Bytes{0x1F, 0x8B, 0x08, 0x00, 'r', 'u', 'b', 'b', 'i', 's', 'h'},
         "binary for the current target not found in the archive"},
    };
    // The program isn't written anew between cases, since each of them must leave it exactly as
    // SetUp made it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status result = install(c.bytes);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.want_error);
        expect_old_program_intact();
    }
}

TEST_F(AppImageInstall, ArchiveCutShortInsideTheAppImageReportsTheUnpackError) {
    // Random-looking data keeps the compressed stream long enough to cut.
    std::string noisy = kNewProgram;
    // A linear congruential generator supplies repeatable noise. x is unsigned, so overflow wraps
    // around by definition, and the cast keeps bits 16 to 23, which vary better than the lowest
    // ones.
    for (unsigned i = 0, x = 12345; i < 200000; ++i) noisy += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    Bytes archive = make_targz({{"Quarnel_Mail.AppImage", Type::file, noisy}});
    // The entry's header takes up only a small part at the start, so half the stream still names
    // the AppImage but ends inside its data.
    archive.resize(archive.size() / 2);

    const Status result = install(archive);

    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
    // The exact text comes from unpacking and isn't fixed here. What matters is that a damaged
    // archive isn't reported as one without an AppImage.
    EXPECT_NE(result.error(), "binary for the current target not found in the archive");
    expect_old_program_intact();
}

TEST_F(AppImageInstall, UnpackedAppImageOverTheLimitIsRefused) {
    // This is the 65536 in the expected message. The entry unpacks to 3015 + 200000 = 203015 bytes
    // and begins with ELF magic, so its size is the only ground for refusal.
    places_.max_unpacked_bytes = 64 * 1024;
    // Zeros pack small: a few hundred bytes that unpack over the limit.
    const Bytes archive = make_targz({{"Quarnel_Mail.AppImage", Type::file, kNewProgram + std::string(200000, '\0')}});

    const Status result = install(archive);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "the AppImage in the update package is larger than the limit of 65536 bytes");
    expect_old_program_intact();
}

// Folders that killed installations left behind go at the next one; a folder
// that a live installation holds, and anything not this program's, stays.
TEST_F(AppImageInstall, RemovesWhatKilledInstallationsLeftBehind) {
    // Nobody holds a lock on this folder, which marks it as abandoned. The file put inside means
    // that removing it takes more than deleting an empty folder.
    const fs::path left = place() / "quarnel-update-appimage-Ab12Cd";
    fs::create_directories(left);
    write_file(left / "current_app.AppImage", kOldProgram);
    const fs::path live = place() / "quarnel-update-appimage-Live01";
    fs::create_directories(live);
    const int live_lock = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(live_lock, 0);
    // A flock lock belongs to the open file description, not to the process. The installer's own
    // attempt to lock this folder therefore conflicts with it although both run in the same
    // process. The descriptor must stay open until install() has returned.
    ASSERT_EQ(::flock(live_lock, LOCK_EX), 0);
    const fs::path other = place() / "another-program-x";
    fs::create_directories(other);
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    write_file(outside / "keep", "keep");
    // The link's name fits the pattern of leftover folders, but its target lies elsewhere.
    // Cleaning up must not follow it, which the check of the file "keep" proves; whether the link
    // itself stays isn't checked.
    fs::create_directory_symlink(outside, place() / "quarnel-update-appimage-Link01");

    const Status result = install(bytes_of(kNewProgram));
    ::close(live_lock);

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(read_file(outside / "keep"), "keep");
}

TEST_F(AppImageInstall, MissingExecutableGivesTheSystemMessage) {
    fs::remove(executable());

    const Status result = install(bytes_of(kNewProgram));

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::strerror(ENOENT));
    // A failed installation must not create a program where there was none.
    EXPECT_FALSE(fs::exists(executable()));
}

TEST_F(AppImageInstall, UnusablePlacesArePassedOverAndNamed) {
    const fs::path missing = root_ / "missing";
    const fs::path file = root_ / "a-file";
    // A temporary folder named longer than any path may be.
    const fs::path overlong = root_ / std::string(5000, 't');
    // The message is expected to show the first 200 bytes of the path, then an ellipsis, written
    // here as its three UTF-8 bytes. This keeps a 5000-character name from flooding the error
    // text.
    const std::string overlong_shown = overlong.string().substr(0, 200) + "\xE2\x80\xA6";
    write_file(file, "not a folder", fs::perms(0644));
    struct Case {
        const char* name;
        std::vector<fs::path> candidates;
        std::string want_error;  // empty: installed
    };
    // Candidates are tried in the order given. Failures before a good place go unmentioned; when
    // no place works, the message lists every one with its own reason, in that same order.
    const Case cases[] = {
        {"a missing place, then a good one", {missing, file, place()}, ""},
        {"no good place",
         {missing, file, overlong},
         "temp directory is not on the same mount point as the app; tried " + missing.string() +
             " (No such file or directory), " + file.string() + " (Not a directory), " + overlong_shown +
             " (File name too long)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(executable(), kOldProgram, fs::perms(kOldMode));
        places_.candidates = c.candidates;

        const Status result = install(bytes_of(kNewProgram));

        if (c.want_error.empty()) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(read_file(executable()), kNewProgram);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.want_error);
            expect_old_program_intact();
        }
        EXPECT_THAT(names_in(place()), IsEmpty());
        fs::remove(executable());
    }
}

// The temporary folder as users set it: the place is used as written and
// left as it was.
TEST_F(AppImageInstall, TemporaryFolderInAnyFormServesAsAPlace) {
    fs::create_directory_symlink(place(), root_ / "place-link");
    struct Case {
        const char* name;
        fs::path place;
    } cases[] = {
        {"a symbolic link", root_ / "place-link"},
        {"doubled slashes", place().string() + "//"},
        {"a relative path", fs::relative(place(), fs::current_path())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(executable(), kOldProgram, fs::perms(kOldMode));
        places_.candidates = {c.place};

        const Status result = install(bytes_of(kNewProgram));

        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(read_file(executable()), kNewProgram);
        EXPECT_EQ(mode_of(executable()), kOldMode);
        EXPECT_THAT(names_in(place()), IsEmpty());
        fs::remove(executable());
    }
}

TEST_F(AppImageInstall, SkipsPlacesOnAnotherDevice) {
    const fs::path other = root_ / "other-device";
    fs::create_directories(other);
    places_.candidates = {other, place()};
    // The hook receives the temporary folder made inside a candidate, not the candidate itself, so
    // its parent is compared. Returning false for those under "other" makes the installer reject
    // that place and go on to the next.
    places_.same_device = [&](const fs::path& temp_dir, const fs::path& executable_path) {
        EXPECT_EQ(executable_path, executable());
        return temp_dir.parent_path() != other;
    };

    const Status result = install(bytes_of(kNewProgram));

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(executable()), kNewProgram);
    // The rejected place had a temporary folder made in it before the device check, and that
    // folder must be gone too.
    EXPECT_THAT(names_in(other), IsEmpty());
    EXPECT_THAT(names_in(place()), IsEmpty());
}

TEST_F(AppImageInstall, FailsWhenNoPlaceSharesTheDevice) {
    const fs::path other = root_ / "other-device";
    fs::create_directories(other);
    places_.candidates = {other, place()};
    // Both folders really are on one device; the hook alone makes each look like another mount.
    places_.same_device = [](const fs::path&, const fs::path&) { return false; };

    const Status result = install(bytes_of(kNewProgram));

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "temp directory is not on the same mount point as the app; tried " + other.string() +
                                  " (another mount), " + place().string() + " (another mount)");
    EXPECT_THAT(names_in(other), IsEmpty());
    expect_old_program_intact();
}

TEST_F(AppImageInstall, ReadOnlyProgramFolderLeavesTheOldProgram) {
    if (::geteuid() == 0) {
        // Permission bits don't stop root; the immutable attribute does.
        if (!make_app_dir_immutable()) GTEST_SKIP() << "running as root and chattr +i is not available here";
    } else {
        // Renaming a file into or out of a folder needs write permission on the folder, not on the
        // file, so 0555 blocks the replacement.
        fs::permissions(app_dir(), fs::perms(0555));
    }

    const Status result = install(bytes_of(kNewProgram));

    // Write permission comes back before the first ASSERT, which may leave the test early. Without
    // it the temporary folder couldn't be emptied at the end.
    if (!made_immutable_) fs::permissions(app_dir(), fs::perms(0755));
    ASSERT_FALSE(result.ok());
    const std::string said = "the AppImage " + executable().string() + " can't be replaced: its folder " +
                             app_dir().string() + " is not writable (";
    // The immutable attribute gives EPERM and missing permission bits give EACCES, so either
    // reason is accepted after the same text.
    EXPECT_THAT(result.error(), AnyOf(said + std::strerror(EPERM) + ")", said + std::strerror(EACCES) + ")"));
    expect_old_program_intact();
}

// A real second file system: a tmpfs in a private mount namespace of a child
// process, so nothing outlives the test. Skipped where that isn't allowed.
TEST_F(AppImageInstall, RealFileSystemBoundaryIsDetected) {
    const fs::path mount_point = root_ / "mnt";
    fs::create_directories(mount_point);
    enum Outcome { as_expected = 0, wrong = 1, unsupported = 77 };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path. An ordinary return would go on running the
    // test program in the child, and its fixture would delete the folder the parent still uses.
    if (child == 0) {
        // The new namespace starts with copies of the parent's mounts, which may still be shared
        // with it. Marking everything under / as private first keeps the tmpfs from showing up
        // outside the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) {
            ::_exit(unsupported);
        }
        const fs::path program = mount_point / "Quarnel_Mail.AppImage";
        write_file(program, kOldProgram, fs::perms(kOldMode));
        InstallPlaces places;
        places.candidates = {place()};
        const Bytes bytes = bytes_of(kNewProgram);
        // install() would use the fixture's program path, so the function is called directly with
        // the program on the tmpfs and a candidate on the original file system.
        const Status result = install_package(PackageKind::appimage, program, bytes, places);
        // A failed EXPECT in the child wouldn't reach the parent's test result. The findings are
        // therefore gathered in one bool and reported as the exit status.
        const bool ok = !result.ok() &&
                        result.error() == "temp directory is not on the same mount point as the app; tried " +
                                              place().string() + " (another mount)" &&
                        read_file(program) == kOldProgram && mode_of(program) == kOldMode &&
                        names_in(place()).empty();
        ::_exit(ok ? as_expected : wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so a crash fails here and isn't mistaken for
    // an outcome.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == unsupported) GTEST_SKIP() << "no private tmpfs mount possible here";
    EXPECT_EQ(WEXITSTATUS(status), as_expected);
}

// A bind mount shares its device with the folder it shows, yet nothing can
// be renamed across it; mounted read-only, nothing can be renamed into it.
// Each case runs in a child with a private mount namespace.
TEST_F(AppImageInstall, BindMountsOfTheProgramFolderAreRecognised) {
    enum Outcome { as_expected = 0, wrong = 1, unsupported = 77 };
    struct Case {
        const char* name;
        bool read_only;
        std::string want_error;  // empty: installed through the program's own folder
    };
    const Case cases[] = {
        {"bind mount", false, ""},
        {"read-only bind mount", true,
         "the AppImage " + executable().string() + " can't be replaced: its folder " + app_dir().string() +
             " is not writable (" + std::strerror(EROFS) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parent writes the program before the fork. The bind mount shows the same files, so
        // what the child installs changes the real folder.
        write_file(executable(), kOldProgram, fs::perms(kOldMode));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // app_dir() returns a temporary, so the text is kept in a variable for as long as the
            // pointer below is in use.
            const std::string folder_text = app_dir().string();
            const char* folder = folder_text.c_str();
            // Linux ignores MS_RDONLY when a bind mount is first made, so read-only takes a second
            // mount call with MS_REMOUNT and MS_BIND together.
            unsigned long remount = MS_REMOUNT | MS_BIND | MS_RDONLY;
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
                (c.read_only && ::mount(nullptr, folder, nullptr, remount, nullptr) != 0)) {
                ::_exit(unsupported);
            }
            InstallPlaces places;
            // place() has the same device number but lies outside the bind mount, so a rename from
            // there fails. The writable case can succeed only by going on to app_dir(), which lies
            // inside the mount.
            places.candidates = {place(), app_dir()};
            const Bytes bytes = bytes_of(kNewProgram);
            const Status result = install_package(PackageKind::appimage, executable(), bytes, places);
            const bool ok = c.want_error.empty()
                                ? result.ok() && read_file(executable()) == kNewProgram
                                : !result.ok() && result.error() == c.want_error &&
                                      read_file(executable()) == kOldProgram;
            // The exit status says only that something differed, so the actual result goes to
            // stderr for whoever reads the log.
            if (!ok) std::fprintf(stderr, "%s\n", result.ok() ? "installed" : result.error().c_str());
            ::_exit(ok && names_in(place()).empty() ? as_expected : wrong);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == unsupported) GTEST_SKIP() << "no private bind mount possible here";
        EXPECT_EQ(WEXITSTATUS(status), as_expected);
        fs::remove(executable());
    }
}

}  // namespace
}  // namespace quarnel::installer
