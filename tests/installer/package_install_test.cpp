// Debian and RPM installation: the format checks, the sealed package file
// and the chain pkexec → sudo with its password helper → plain sudo, driven
// against stand-in programs that record how they were called.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <thread>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "installer_test_support.hpp"
#include "installer/install.hpp"

namespace quarnel::installer {
namespace {

using namespace quarnel::installer_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// These 21 bytes, 8 of archive magic and 13 of member name, are what a Debian package has to begin
// with. The cases below cut them to 20 bytes or swap the member name to get a refusal.
const std::string kDebianStart = std::string("!<arch>\ndebian-binary");
const std::string kDebPackage = kDebianStart + "   100644  4  `\n2.0\n-- rest of the package --";
// 4 bytes of magic and 120 of filler give 124 bytes, which is above the 96-byte length that is
// still refused. The explicit length 4 takes the magic as raw bytes.
const std::string kRpmPackage = std::string("\xED\xAB\xEE\xDB", 4) + std::string(120, 'r');

// One script is installed under each of these names. There is no program called "sudo-A": that is
// the key under which the tests look up sudo started with -A, so its settings and records stay
// apart from those of plain sudo.
const std::vector<std::string> kStandIns{"pkexec", "zenity", "kdialog", "sudo", "dpkg", "rpm"};

// A bin folder of stand-ins first on PATH, followed only by a folder with the
// few tools the stand-ins use, so the machine's own pkexec and sudo are never
// reached, also when a stand-in is left out.
class PackageInstall : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin());
        fs::create_directories(tools());
        fs::create_directories(records());
        fs::create_directories(place());
        // The new PATH hides the system folders, so these three tools have to be linked in by
        // hand. The break matters where both folders hold the tool, since creating the same link a
        // second time would throw.
        for (const char* tool : {"cat", "stat", "readlink"}) {
            for (const char* dir : {"/usr/bin", "/bin"}) {
                if (fs::exists(fs::path(dir) / tool)) {
                    fs::create_symlink(fs::path(dir) / tool, tools() / tool);
                    break;
                }
            }
        }
        // An unset PATH leaves saved_path_ empty, which differs from a PATH set to an empty
        // string, and TearDown needs that difference to restore the right state.
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        ::setenv("PATH", (bin().string() + ":" + tools().string()).c_str(), 1);
    }

    void TearDown() override {
        if (saved_path_) {
            ::setenv("PATH", saved_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

    fs::path bin() const { return root_ / "bin"; }
    fs::path tools() const { return root_ / "tools"; }
    fs::path records() const { return root_ / "records"; }
    fs::path place() const { return root_ / "place"; }
    // The fixture only names this path and creates neither the folder nor the file.
    fs::path executable() const { return root_ / "app" / "quarnel-mail"; }

    // Puts every stand-in on PATH except the missing ones.
    void provide_all_but(const std::vector<std::string>& missing) {
        for (const auto& name : kStandIns) {
            if (std::find(missing.begin(), missing.end(), name) != missing.end()) continue;
            // copy_file throws if the target exists, so this may run only on an empty bin folder.
            // That is why reset_stand_ins clears the folder first, and why a test without a reset
            // calls provide_all_but just once.
            fs::copy_file(fs::path(QUARNEL_TEST_DATA_DIR) / "installer/standins/standin.sh", bin() / name);
            fs::permissions(bin() / name, fs::perms(0755));
        }
    }
    // Fresh stand-ins and records for one case.
    void reset_stand_ins(const std::vector<std::string>& missing) {
        // The bin folder also holds the settings files such as "pkexec.exit", so wiping it drops
        // the previous case's settings along with the programs. For the same reason a case has to
        // call this before set_exit, set_output or any write of a settings file.
        for (const auto& folder : {bin(), records()}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        provide_all_but(missing);
    }
    void set_exit(const std::string& key, int status) { write_file(bin() / (key + ".exit"), std::to_string(status)); }
    void set_output(const std::string& key, const std::string& text) { write_file(bin() / (key + ".stdout"), text); }

    // One key per line in the order of the starts, so comparing the whole list checks both which
    // programs ran and in what sequence.
    std::vector<std::string> calls() const { return lines_of(read_file(records() / "calls")); }
    std::vector<std::string> argv_of(const std::string& key) const {
        return lines_of(read_file(records() / (key + ".argv")));
    }
    std::string record(const std::string& name) const { return read_file(records() / name); }

    Status install(PackageKind kind, const std::string& package) const {
        InstallPlaces places;
        // place() is the one folder offered for files on disk, so a package file left behind there
        // would show up in names_in(place()).
        places.candidates = {place()};
        // The bytes stay alive in this local until install_package has returned.
        const Bytes bytes = bytes_of(package);
        return install_package(kind, executable(), bytes, places);
    }

    TempFolder root_;
    // Empty when PATH was not set before the test.
    std::optional<std::string> saved_path_;
};

// The check has to come before any program is started and before anything is written. Each case
// therefore asserts the message, an empty call list and an empty folder.
TEST_F(PackageInstall, RejectsPackagesThatDoNotMatchTheirKind) {
    struct Case {
        const char* name;
        PackageKind kind;
        std::string bytes;
    };
    // Each bad package fails for one reason where that can be arranged. The wrong magic differs
    // from the real one only in its last byte, 0xDC instead of 0xDB, at the full 124 bytes, and
    // the Debian package offered as RPM gets 100 extra bytes so that its length is not what
    // refuses it.
    const Case cases[] = {
        {"empty deb", PackageKind::deb, ""},
        // One byte short of the Debian start.
        {"short deb", PackageKind::deb, kDebianStart.substr(0, 20)},
        // An ar archive whose first member isn't debian-binary.
        {"other ar member", PackageKind::deb, "!<arch>\ncontrol.tar.x"},
        {"rpm bytes as deb", PackageKind::deb, kRpmPackage},
        {"empty rpm", PackageKind::rpm, ""},
        // The magic alone is too short for an RPM lead.
        {"rpm of 96 bytes", PackageKind::rpm, kRpmPackage.substr(0, 96)},
        {"wrong rpm magic", PackageKind::rpm, std::string("\xED\xAB\xEE\xDC", 4) + std::string(120, 'r')},
        {"deb bytes as rpm", PackageKind::rpm, kDebPackage + std::string(100, 'd')},
    };
    // With all programs in place, an empty call list shows that the format check stopped the
    // installation, not a missing program. The records are not reset between cases, so a start in
    // one case would also fail the later ones.
    provide_all_but({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status result = install(c.kind, c.bytes);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "invalid updater binary format");
        EXPECT_THAT(calls(), IsEmpty());
        EXPECT_THAT(names_in(place()), IsEmpty());
    }
}

TEST_F(PackageInstall, FollowsTheFallbackChain) {
    struct Case {
        const char* name;
        bool sudo_asks;  // sudo needs a password and runs its helper
        std::vector<std::string> missing;
        std::map<std::string, int> exits;
        std::vector<std::string> want_calls;
        std::string want_error;  // empty: success
        std::map<std::string, std::string> errors{};  // standard error of stand-ins
        std::vector<std::string> runners{};  // stand-ins that run the command
    };
    // This text is what tells the two failures of sudo -A apart. With it, status 1 means no access
    // and plain sudo is tried; when dpkg fails with 2 under sudo -A and no such line appears, the
    // chain ends with dpkg's message.
    const std::string wrong_password = "sudo: 1 incorrect password attempt\n";
    // The expected error keeps the line break inside this text but not the one at its end.
    const std::string dpkg_complaint = "dpkg: error processing archive /proc/self/fd/5 (--install):\n"
                                       " package architecture (arm64) does not match system (amd64)\n";
    // pkexec gives 126 when the user dismisses its dialog and 127 when it could not authorize, so
    // 126 ends the chain and 127 moves on to sudo -A. Any other failure, such as 1, is taken as
    // the package tool's own status: the case with {"pkexec", 1} expects "exit status 1" and no
    // further start.
    const Case cases[] = {
        {"pkexec installs", true, {}, {}, {"pkexec"}, ""},
        // The user said no: nothing else asks again.
        {"pkexec dismissed", true, {}, {{"pkexec", 126}}, {"pkexec"}, std::string(installation_cancelled)},
        // The tool ran and failed: its message, no second run by another way.
        {"dpkg fails under pkexec", true, {}, {{"dpkg", 1}}, {"pkexec", "dpkg"},
         "dpkg could not install the update (exit status 1): dpkg: error processing archive /proc/self/fd/5 "
         "(--install):\n package architecture (arm64) does not match system (amd64)",
         {{"dpkg", dpkg_complaint}}, {"pkexec"}},
        {"dpkg fails under sudo with the dialog", true, {}, {{"pkexec", 127}, {"dpkg", 2}},
         {"pkexec", "sudo-A", "zenity", "dpkg"}, "dpkg could not install the update (exit status 2)", {}, {"sudo-A"}},
        {"the tool's failure seen only as pkexec's status", true, {}, {{"pkexec", 1}}, {"pkexec"},
         "dpkg could not install the update (exit status 1)"},
        // A password dialog only when sudo asks for one.
        {"sudo needs no password", false, {}, {{"pkexec", 127}}, {"pkexec", "sudo-A"}, ""},
        {"sudo asks, zenity answers", true, {}, {{"pkexec", 127}}, {"pkexec", "sudo-A", "zenity"}, ""},
        {"zenity cancelled, kdialog answers",
         true,
         {},
         {{"pkexec", 127}, {"zenity", 1}},
         {"pkexec", "sudo-A", "zenity", "kdialog"},
         ""},
        {"zenity missing, kdialog answers", true, {"zenity"}, {{"pkexec", 127}}, {"pkexec", "sudo-A", "kdialog"}, ""},
        {"pkexec missing counts as refused", true, {"pkexec"}, {}, {"sudo-A", "zenity"}, ""},
        // No password at all: plain sudo, whose failure is the final word.
        {"both dialogs cancelled, plain sudo installs",
         true,
         {},
         {{"pkexec", 127}, {"zenity", 1}, {"kdialog", 1}},
         {"pkexec", "sudo-A", "zenity", "kdialog", "sudo"},
         ""},
        {"both dialogs missing, plain sudo fails",
         true,
         {"zenity", "kdialog"},
         {{"pkexec", 127}, {"sudo", 1}},
         {"pkexec", "sudo-A", "sudo"},
         "Failed to install package"},
        {"wrong password, plain sudo installs",
         true,
         {},
         {{"pkexec", 127}, {"sudo-A", 1}},
         {"pkexec", "sudo-A", "zenity", "sudo"},
         "",
         {{"sudo-A", wrong_password}}},
        {"wrong password, plain sudo fails",
         true,
         {},
         {{"pkexec", 127}, {"sudo-A", 1}, {"sudo", 1}},
         {"pkexec", "sudo-A", "zenity", "sudo"},
         "Failed to install package",
         {{"sudo-A", wrong_password}}},
        // sudo itself can't be started: the system's message.
        {"nothing installed at all", true, {"pkexec", "zenity", "kdialog", "sudo"}, {}, {}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_stand_ins(c.missing);
        if (c.sudo_asks) write_file(bin() / "sudo-A.asks", "");
        // Both dialogs have a password ready even in the cases where they exit with 1, so there
        // the status has to count as a cancel, whatever text is set for output.
        set_output("zenity", "secret\n");
        set_output("kdialog", "secret\n");
        for (const auto& [key, status] : c.exits) set_exit(key, status);
        for (const auto& [key, text] : c.errors) write_file(bin() / (key + ".stderr"), text);
        for (const auto& key : c.runners) write_file(bin() / (key + ".runs"), "");

        const Status result = install(PackageKind::deb, kDebPackage);

        // Success is mapped to the empty string so that one comparison covers both outcomes, and
        // an unexpected failure prints its message.
        EXPECT_EQ(result.ok() ? "" : result.error(), c.want_error);
        // Only the dismissed request reads as called off, by kind.
        const bool cancelled = c.want_error == installation_cancelled;
        // Compared in both directions: the dismissed request must carry the cancelled kind, and no
        // other failure in the table may carry it.
        EXPECT_EQ(!result.ok() && result.error_kind() == ErrorKind::cancelled, cancelled);
        EXPECT_THAT(calls(), ElementsAreArray(c.want_calls));
        EXPECT_THAT(names_in(place()), IsEmpty()) << "nothing is written to disk";
    }
}

// The settings force the longest route: pkexec refuses with 127, sudo -A reports a wrong password,
// and plain sudo fails. One call of install thus leaves an argument record for all three ways of
// starting the tool.
TEST_F(PackageInstall, HandsEveryProgramItsExactArguments) {
    struct Case {
        PackageKind kind;
        std::string package;
        std::string program;
        std::string argument;
    };
    const Case cases[] = {
        {PackageKind::deb, kDebPackage, "dpkg", "-i"},
        {PackageKind::rpm, kRpmPackage, "rpm", "-U"},
    };
    // The path has to name this process by number. "/proc/self" would mean whichever process opens
    // it, and the descriptor belongs to the installer, not to the tool several starts further on.
    const std::regex own_descriptor("/proc/" + std::to_string(::getpid()) + "/fd/[0-9]+");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        reset_stand_ins({});
        write_file(bin() / "sudo-A.asks", "");
        set_exit("pkexec", 127);
        set_exit("sudo-A", 1);
        write_file(bin() / "sudo-A.stderr", "sudo: 1 incorrect password attempt\n");
        set_exit("sudo", 1);

        EXPECT_FALSE(install(c.kind, c.package).ok());

        const std::vector<std::string> pkexec = argv_of("pkexec");
        // An assertion, because pkexec[2] is read next and a shorter list would have no such
        // element.
        ASSERT_EQ(pkexec.size(), 3u);
        // The descriptor number can't be known beforehand, so it is taken from the first start and
        // then required unchanged in the two sudo calls.
        const std::string file = pkexec[2];
        EXPECT_TRUE(std::regex_match(file, own_descriptor)) << file;
        EXPECT_THAT(pkexec, ElementsAre(c.program, c.argument, file));
        EXPECT_THAT(argv_of("sudo-A"), ElementsAre("-A", c.program, c.argument, file));
        EXPECT_THAT(argv_of("sudo"), ElementsAre(c.program, c.argument, file));
        EXPECT_THAT(argv_of("zenity"), ElementsAre("--password", "--title=Authentication Required",
                                                   "--text=Enter your password to install the update:"));
        // Every one of the three programs must find the complete package, so what an earlier one
        // has read may not be missing for the next.
        for (const char* key : {"pkexec", "sudo-A", "sudo"}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(record(std::string(key) + ".package"), c.package);
        }
    }
}

TEST_F(PackageInstall, KdialogIsAskedWithItsOwnArguments) {
    // Leaving zenity out makes the helper fall through to kdialog, which takes the prompt as a
    // plain argument after --password and has no title option here.
    reset_stand_ins({"zenity"});
    write_file(bin() / "sudo-A.asks", "");
    set_exit("pkexec", 127);
    set_output("kdialog", "secret\n");

    ASSERT_TRUE(install(PackageKind::deb, kDebPackage).ok());

    EXPECT_THAT(argv_of("kdialog"), ElementsAre("--password", "Enter your password to install the update:"));
    EXPECT_EQ(record("sudo-A.password"), "secret\n");
}

// The tool reads what was verified, whatever a program of the same user does
// to the file it is given while the tool waits to start.
TEST_F(PackageInstall, ToolInstallsTheVerifiedBytesEvenWhenTheFileIsRewritten) {
    struct Case {
        const char* runner;  // the stand-in that tampers and then runs the tool
        PackageKind kind;
        std::string package;
        std::string tool;
    };
    const Case cases[] = {
        {"pkexec", PackageKind::deb, kDebPackage, "dpkg"},
        {"pkexec", PackageKind::rpm, kRpmPackage, "rpm"},
        {"sudo-A", PackageKind::deb, kDebPackage, "dpkg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.runner) + " " + c.tool);
        reset_stand_ins({});
        // The chain reaches sudo -A only after pkexec has refused, so a case that tampers there
        // needs the 127 first.
        if (std::string(c.runner) == "sudo-A") set_exit("pkexec", 127);
        write_file(bin() / (std::string(c.runner) + ".tamper"), "");
        write_file(bin() / (std::string(c.runner) + ".runs"), "");

        ASSERT_TRUE(install(c.kind, c.package).ok());

        // The first check says that the attempt to change the file failed, the second that the
        // tool read exactly the bytes handed to install. Either alone could hold while the other
        // is broken.
        EXPECT_EQ(record(std::string(c.runner) + ".tampered"), "no\n");
        EXPECT_EQ(record(c.tool + ".package"), c.package);
    }
}

TEST_F(PackageInstall, PasswordGoesFromTheDialogToSudoAlone) {
    // Blanks at both ends and in the middle reveal any trimming or word splitting on the way from
    // the dialog to sudo.
    const std::string password = "  pass word \t";
    reset_stand_ins({});
    write_file(bin() / "sudo-A.asks", "");
    write_file(bin() / "sudo-A.runs", "");
    set_exit("pkexec", 127);
    set_output("zenity", password + "\n");

    ASSERT_TRUE(install(PackageKind::deb, kDebPackage).ok());

    EXPECT_THAT(calls(), ElementsAre("pkexec", "sudo-A", "zenity", "dpkg"));
    EXPECT_EQ(record("sudo-A.password"), password + "\n");
    // The password travels over the helper's output only. An empty standard input for sudo and for
    // dpkg shows that it is not offered there as well.
    EXPECT_EQ(record("sudo-A.stdin"), "");
    EXPECT_EQ(record("dpkg.stdin"), "");
    for (const char* key : {"pkexec", "zenity", "sudo-A", "dpkg"}) {
        SCOPED_TRACE(key);
        // The search is for the inner part without the outer blanks, so a trimmed copy of the
        // password in an argument list would be found too.
        EXPECT_THAT(record(std::string(key) + ".argv"), Not(HasSubstr("pass word")));
    }
    // sudo -A finds its helper through this variable. It may be set for the started program but
    // must not stay behind in the environment of the calling process.
    EXPECT_EQ(std::getenv("SUDO_ASKPASS"), nullptr);
}

// Acts out vm.memfd_noexec = 2 for the calling thread (and what it starts):
// a memory file that asks to be executable is refused with EACCES.
bool refuse_executable_memory_files() {
    constexpr unsigned exec_flag = 0x0010;  // MFD_EXEC
    // A false jump skips to the last instruction, which allows the call: from the second
    // instruction 5 ahead, from the fourth 3, from the sixth 1. The architecture is compared first
    // because call numbers mean different calls on different architectures. args[1] holds the
    // flags of memfd_create, and only a call with the executable bit set reaches the EACCES
    // return.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, exec_flag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // The order matters: without privileges the kernel accepts a filter only after
    // no-new-privileges is set. The flags argument 0 keeps the filter to this thread instead of
    // spreading it to the whole process, and it can't be taken off again.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// Where executable memory files are refused, the password helper is a
// private file whose name is gone before sudo starts.
TEST_F(PackageInstall, PasswordHelperRunsWhereverMemoryFilesMayNotBePrograms) {
    struct Case {
        const char* name;
        bool refused;
        std::string want_helper_start;
    };
    const fs::path runtime = root_ / "runtime";
    // A memory file shows up in /proc as "/memfd:" plus its name, while the fallback shows the
    // path it had in the runtime folder. The rest of that path varies, so only the start is
    // compared.
    const Case cases[] = {
        {"executable memory file", false, "/memfd:quarnel-askpass"},
        {"memory files refused", true, (runtime / "quarnel-update-program-").string()},
    };
    const std::optional<std::string> saved_runtime =
        std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt;
    fs::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_stand_ins({});
        write_file(bin() / "sudo-A.asks", "");
        set_exit("pkexec", 127);
        set_output("zenity", "secret\n");

        bool filtered = true;
        // Starts as a failure, so a thread that returns early can't pass for a successful
        // installation.
        Status result = fail("not run");
        // The filter lasts as long as its thread, so each case gets a thread of its own and the
        // test's main thread stays unfiltered. Joining at once makes the captured locals ready to
        // read, and the outcome is passed out in a flag because an ASSERT inside the thread would
        // leave only the lambda.
        std::thread([&] {
            if (c.refused && !refuse_executable_memory_files()) {
                filtered = false;
                return;
            }
            result = install(PackageKind::deb, kDebPackage);
        }).join();
        ASSERT_TRUE(filtered) << "no seccomp filter could be set";

        EXPECT_TRUE(result.ok()) << result.error();
        EXPECT_THAT(calls(), ElementsAre("pkexec", "sudo-A", "zenity"));
        EXPECT_EQ(record("sudo-A.password"), "secret\n");
        EXPECT_THAT(record("sudo-A.helper"), ::testing::StartsWith(c.want_helper_start));
        // The kernel adds this suffix to the link of a file that no longer has a name. With the
        // empty runtime folder below, it shows that the helper ran without leaving anything to
        // clean up.
        EXPECT_THAT(record("sudo-A.helper"), HasSubstr("(deleted)"));
        EXPECT_THAT(names_in(runtime), IsEmpty());
    }
    if (saved_runtime) {
        ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

TEST_F(PackageInstall, SudoThatNeedsNoPasswordGetsNoneAndShowsNoDialog) {
    reset_stand_ins({});
    write_file(bin() / "sudo-A.runs", "");
    set_exit("pkexec", 127);
    // zenity could answer if it were asked, so its absence from the call list means that no dialog
    // was requested.
    set_output("zenity", "secret\n");

    ASSERT_TRUE(install(PackageKind::deb, kDebPackage).ok());

    EXPECT_THAT(calls(), ElementsAre("pkexec", "sudo-A", "dpkg"));
    EXPECT_EQ(record("sudo-A.stdin"), "");
    EXPECT_EQ(record("dpkg.stdin"), "");
}

TEST(InstallPlaces, FollowsTheSystemThenTheUserThenTheExecutable) {
    struct Case {
        const char* name;
        const char* tmpdir;
        const char* cache;
        const char* home;
        std::vector<fs::path> want;
    };
    // The last row also covers an empty TMPDIR, which counts like an unset one and gives "/tmp".
    // In each row the executable's own folder, "/opt/app", comes last.
    const Case cases[] = {
        {"all set", "/var/tmp/x", "/home/u/.cache-x", "/home/u", {"/var/tmp/x", "/home/u/.cache-x", "/opt/app"}},
        {"defaults", nullptr, nullptr, "/home/u", {"/tmp", "/home/u/.cache", "/opt/app"}},
        // A relative cache setting is not a place; the home folder's is used.
        {"relative cache", "", "cache", "/home/u", {"/tmp", "/home/u/.cache", "/opt/app"}},
    };
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"TMPDIR", "XDG_CACHE_HOME", "HOME"}) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    // A null value removes the variable, so the same helper sets up the cases and, after the loop,
    // restores variables that were not set before.
    const auto set = [](const char* name, const char* value) {
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("TMPDIR", c.tmpdir);
        set("XDG_CACHE_HOME", c.cache);
        set("HOME", c.home);
        EXPECT_THAT(InstallPlaces::for_executable("/opt/app/Quarnel.AppImage").candidates, ElementsAreArray(c.want));
    }
    for (const auto& [name, value] : saved) set(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace
}  // namespace quarnel::installer
