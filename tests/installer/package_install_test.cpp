// Debian and RPM installation: the format checks, the temporary package file
// and the chain pkexec → password dialog → sudo -S → plain sudo, driven
// against stand-in programs that record how they were called.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer_test_support.hpp"
#include "update_client/install.hpp"

namespace quarnel::update_client {
namespace {

using namespace quarnel::installer_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kDebianStart = std::string("!<arch>\ndebian-binary");
const std::string kDebPackage = kDebianStart + "   100644  4  `\n2.0\n-- rest of the package --";
const std::string kRpmPackage = std::string("\xED\xAB\xEE\xDB", 4) + std::string(120, 'r');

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
        for (const char* tool : {"cat", "stat"}) {
            for (const char* dir : {"/usr/bin", "/bin"}) {
                if (fs::exists(fs::path(dir) / tool)) {
                    fs::create_symlink(fs::path(dir) / tool, tools() / tool);
                    break;
                }
            }
        }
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
    fs::path executable() const { return root_ / "app" / "quarnel-mail"; }

    // Puts every stand-in on PATH except the missing ones.
    void provide_all_but(const std::vector<std::string>& missing) {
        for (const auto& name : kStandIns) {
            if (std::find(missing.begin(), missing.end(), name) != missing.end()) continue;
            fs::copy_file(fs::path(QUARNEL_TEST_DATA_DIR) / "installer/standins/standin.sh", bin() / name);
            fs::permissions(bin() / name, fs::perms(0755));
        }
    }
    void set_exit(const std::string& key, int status) { write_file(bin() / (key + ".exit"), std::to_string(status)); }
    void set_output(const std::string& key, const std::string& text) { write_file(bin() / (key + ".stdout"), text); }

    std::vector<std::string> calls() const { return lines_of(read_file(records() / "calls")); }
    std::vector<std::string> argv_of(const std::string& key) const {
        return lines_of(read_file(records() / (key + ".argv")));
    }
    std::string record(const std::string& name) const { return read_file(records() / name); }

    Status install(PackageKind kind, const std::string& package) const {
        InstallPlaces places;
        places.candidates = {place()};
        const Bytes bytes = bytes_of(package);
        return install_package(kind, executable(), bytes, places);
    }

    TempFolder root_;
    std::optional<std::string> saved_path_;
};

TEST_F(PackageInstall, RejectsPackagesThatDoNotMatchTheirKind) {
    struct Case {
        const char* name;
        PackageKind kind;
        std::string bytes;
    };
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
        std::vector<std::string> missing;
        std::map<std::string, int> exits;
        std::vector<std::string> want_calls;
        std::string want_error;  // empty: success
    };
    const Case cases[] = {
        {"pkexec installs", {}, {}, {"pkexec"}, ""},
        {"pkexec refused, zenity asks, sudo -S installs",
         {},
         {{"pkexec", 126}},
         {"pkexec", "zenity", "sudo-S"},
         ""},
        {"zenity cancelled, kdialog asks", {}, {{"pkexec", 126}, {"zenity", 1}}, {"pkexec", "zenity", "kdialog", "sudo-S"}, ""},
        {"zenity missing, kdialog asks", {"zenity"}, {{"pkexec", 126}}, {"pkexec", "kdialog", "sudo-S"}, ""},
        {"pkexec missing counts as refused", {"pkexec"}, {}, {"zenity", "sudo-S"}, ""},
        // No password at all: plain sudo, whose failure is the final word.
        {"both dialogs missing, plain sudo fails",
         {"zenity", "kdialog"},
         {{"pkexec", 126}, {"sudo", 1}},
         {"pkexec", "sudo"},
         "Failed to install package"},
        {"both dialogs missing, plain sudo installs", {"zenity", "kdialog"}, {{"pkexec", 126}}, {"pkexec", "sudo"}, ""},
        {"both dialogs cancelled", {}, {{"pkexec", 126}, {"zenity", 1}, {"kdialog", 1}}, {"pkexec", "zenity", "kdialog", "sudo"}, ""},
        {"wrong password, plain sudo installs",
         {},
         {{"pkexec", 126}, {"sudo-S", 1}},
         {"pkexec", "zenity", "sudo-S", "sudo"},
         ""},
        {"wrong password, plain sudo fails",
         {},
         {{"pkexec", 126}, {"sudo-S", 1}, {"sudo", 1}},
         {"pkexec", "zenity", "sudo-S", "sudo"},
         "Failed to install package"},
        // sudo itself can't be started: the system's message.
        {"nothing installed at all",
         {"pkexec", "zenity", "kdialog", "sudo"},
         {},
         {},
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& folder : {bin(), records()}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        provide_all_but(c.missing);
        set_output("zenity", "secret\n");
        set_output("kdialog", "secret\n");
        for (const auto& [key, status] : c.exits) set_exit(key, status);

        const Status result = install(PackageKind::deb, kDebPackage);

        EXPECT_EQ(result.ok() ? "" : result.error(), c.want_error);
        EXPECT_THAT(calls(), ElementsAreArray(c.want_calls));
        EXPECT_THAT(names_in(place()), IsEmpty()) << "temporary directory left behind";
    }
}

TEST_F(PackageInstall, HandsEveryProgramItsExactArguments) {
    struct Case {
        PackageKind kind;
        std::string package;
        std::string program;
        std::string argument;
        std::string extension;
    };
    const Case cases[] = {
        {PackageKind::deb, kDebPackage, "dpkg", "-i", "deb"},
        {PackageKind::rpm, kRpmPackage, "rpm", "-U", "rpm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        for (const auto& folder : {bin(), records()}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        provide_all_but({});
        set_exit("pkexec", 126);
        set_output("zenity", "secret\n");
        set_exit("zenity", 1);
        set_output("kdialog", "secret\n");
        set_exit("sudo-S", 1);
        set_exit("sudo", 1);

        EXPECT_FALSE(install(c.kind, c.package).ok());

        const std::vector<std::string> pkexec = argv_of("pkexec");
        ASSERT_EQ(pkexec.size(), 3u);
        const fs::path file = pkexec[2];
        EXPECT_EQ(file.filename(), "package." + c.extension);
        EXPECT_EQ(file.parent_path().parent_path(), place());
        EXPECT_THAT(file.parent_path().filename().string(), HasSubstr(c.extension));
        EXPECT_FALSE(fs::exists(file.parent_path())) << "temporary directory left behind";

        EXPECT_THAT(pkexec, ElementsAre(c.program, c.argument, file.string()));
        EXPECT_THAT(argv_of("zenity"), ElementsAre("--password", "--title=Authentication Required",
                                                   "--text=Enter your password to install the update:"));
        EXPECT_THAT(argv_of("kdialog"), ElementsAre("--password", "Enter your password to install the update:"));
        EXPECT_THAT(argv_of("sudo-S"), ElementsAre("-S", c.program, c.argument, file.string()));
        EXPECT_THAT(argv_of("sudo"), ElementsAre(c.program, c.argument, file.string()));
        for (const char* key : {"pkexec", "sudo-S", "sudo"}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(record(std::string(key) + ".dirmode"), "700\n");
            EXPECT_EQ(record(std::string(key) + ".package"), c.package);
        }
    }
}

TEST_F(PackageInstall, PasswordReachesOnlySudoStandardInput) {
    // Blanks at both ends belong to the password; only the dialog's final
    // line feed is not part of it.
    const std::string password = "  pass word \t";
    provide_all_but({});
    set_exit("pkexec", 126);
    set_output("zenity", password + "\n");
    set_exit("sudo-S", 1);
    set_exit("sudo", 1);

    const Status result = install(PackageKind::deb, kDebPackage);

    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), Not(HasSubstr("pass word")));
    EXPECT_EQ(record("sudo-S.stdin"), password + "\n");
    for (const char* key : {"pkexec", "zenity", "sudo-S", "sudo"}) {
        SCOPED_TRACE(key);
        EXPECT_THAT(record(std::string(key) + ".argv"), Not(HasSubstr("pass word")));
    }
}

TEST_F(PackageInstall, MalformedUtf8InThePasswordIsReplaced) {
    provide_all_but({});
    set_exit("pkexec", 126);
    set_output("zenity", "a\xFF" "b\xE2\x82" "\n");

    ASSERT_TRUE(install(PackageKind::deb, kDebPackage).ok());

    EXPECT_EQ(record("sudo-S.stdin"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "\n");
}

TEST_F(PackageInstall, UsesTheNextPlaceWhenOneCannotHoldThePackage) {
    provide_all_but({});
    InstallPlaces places;
    places.candidates = {root_ / "missing", place()};
    const Bytes bytes = bytes_of(kDebPackage);

    ASSERT_TRUE(install_package(PackageKind::deb, executable(), bytes, places).ok());

    EXPECT_EQ(fs::path(argv_of("pkexec").at(2)).parent_path().parent_path(), place());
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(PackageInstall, FailsWhenNoPlaceCanHoldThePackage) {
    provide_all_but({});
    InstallPlaces places;
    places.candidates = {root_ / "missing", root_ / "also-missing"};
    const Bytes bytes = bytes_of(kRpmPackage);

    const Status result = install_package(PackageKind::rpm, executable(), bytes, places);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "failed to create temporary directory");
    EXPECT_THAT(calls(), IsEmpty());
}

TEST(InstallPlaces, FollowsTheSystemThenTheUserThenTheExecutable) {
    struct Case {
        const char* name;
        const char* tmpdir;
        const char* cache;
        const char* home;
        std::vector<fs::path> want;
    };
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
}  // namespace quarnel::update_client
