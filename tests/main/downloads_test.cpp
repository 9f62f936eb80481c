#include "rules/downloads.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace quarnel::rules::downloads {
namespace {

namespace fs = std::filesystem;
using quarnel::testing::TempFolder;

class DownloadNames : public ::testing::Test {
protected:
    void create(const std::vector<std::string>& names) {
        for (const std::string& name : names) folder_.write(name);
    }
    std::string name_of(const fs::path& result) {
        EXPECT_EQ(result.parent_path(), folder_.path());
        return result.filename().string();
    }

    TempFolder folder_;
};

TEST_F(DownloadNames, ProposalSplitsAtFirstDotAndCountsFromOne) {
    struct Case {
        std::vector<std::string> existing;
        std::string url;
        std::string suggested;
        std::string want;
    };
    const Case cases[] = {
        {{}, "https://x.example/r", "report.pdf", "report.pdf"},
        {{"report.pdf"}, "https://x.example/r", "report.pdf", "report (1).pdf"},
        {{"report.pdf", "report (1).pdf"}, "https://x.example/r", "report.pdf", "report (2).pdf"},
        {{"archive.tar.gz"}, "https://x.example/a", "archive.tar.gz", "archive (1).tar.gz"},
        {{"README"}, "https://x.example/r", "README", "README (1)"},
        {{".profile"}, "https://x.example/p", ".profile", " (1).profile"},
        // The engine names data: downloads after their media type.
        {{}, "data:text/plain;base64,SGk=", "plain;base64,SGk=", "Unknown"},
        {{}, "data:text/plain;base64,SGk=", "plain;base64,SGk=.txt", "Unknown.txt"},
        {{"Unknown.txt"}, "data:text/plain,hi", "plain,hi.txt", "Unknown (1).txt"},
        {{}, "data:text/plain,hi", "notes.txt", "notes.txt"},
        {{}, "data:text/plain", "plain,x", "plain,x"},              // no "," after the "/"
        {{}, "https://x.example/text/plain,a", "plain,a", "plain,a"},  // not a data: URL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suggested + " from " + c.url);
        TempFolder folder;
        for (const std::string& name : c.existing) folder.write(name);
        const fs::path result = propose_destination(folder.path(), c.url, c.suggested);
        EXPECT_EQ(result, folder / c.want);
    }
}

TEST_F(DownloadNames, AnyKindOfEntryCountsAsTaken) {
    fs::create_directory(folder_ / "report.pdf");
    fs::create_symlink(folder_ / "nowhere", folder_ / "report (1).pdf");  // dangling
    fs::create_symlink(folder_ / "report.pdf", folder_ / "report (2).pdf");
    EXPECT_EQ(name_of(propose_destination(folder_.path(), "https://x.example/", "report.pdf")),
              "report (3).pdf");
    EXPECT_EQ(name_of(unused_path(folder_.path(), "report (1).pdf")), "report (1) (2).pdf");
}

TEST_F(DownloadNames, UnusedPathSplitsAtLastDotAndCountsFromTwo) {
    struct Case {
        std::vector<std::string> existing;
        std::string name;
        std::string want;
    };
    const Case cases[] = {
        {{}, "report.pdf", "report.pdf"},
        {{"report.pdf"}, "report.pdf", "report (2).pdf"},
        {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
        {{"README"}, "README", "README (2)"},
        {{".profile"}, ".profile", ".profile (2)"},
        {{"notes."}, "notes.", "notes (2)."},
        {{}, "", "download"},
        {{"download"}, "", "download (2)"},
        {{"\xff\xfe.txt"}, "\xff\xfe.txt", "download (2).txt"},  // stem not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        for (const std::string& name : c.existing) folder.write(name);
        EXPECT_EQ(unused_path(folder.path(), c.name), folder / c.want);
    }
}

TEST_F(DownloadNames, HandlerMovesTheProposalIntoItsFolder) {
    create({"report.pdf", "download"});
    struct Case {
        std::optional<fs::path> folder;
        fs::path proposal;
        fs::path want;
    };
    const Case cases[] = {
        {std::nullopt, "/elsewhere/report.pdf", "/elsewhere/report.pdf"},
        {folder_.path(), "/elsewhere/report.pdf", folder_ / "report (2).pdf"},
        {folder_.path(), "/elsewhere/slides.odp", folder_ / "slides.odp"},
        {folder_.path(), "/elsewhere/", folder_ / "download (2)"},         // empty last component
        {folder_.path(), "", folder_ / "download (2)"},                    // no last component
        {folder_.path(), "/elsewhere/\xc3(.pdf", folder_ / "download (2)"},  // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposal.string());
        EXPECT_EQ(place_download(c.folder, c.proposal), c.want);
    }
}

// Names come from servers: whatever they hold, the file lands in the folder
// under a name the file system accepts.
TEST_F(DownloadNames, HostileNamesStayInsideTheFolder) {
    struct Case {
        std::string name;
        std::string want;  // empty: only the general properties are checked
    };
    const std::string long_name(5000, 'a');
    std::string accents;
    for (int i = 0; i < 2000; ++i) accents += "\xc3\xa9";
    const Case cases[] = {
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/etc/passwd", "_etc_passwd"},
        {"a/b", "a_b"},
        {std::string("evil\0name.txt", 13), "evil_name.txt"},
        {"bell\x07\x1b[31m\n.txt", "bell__[31m_.txt"},
        {".", "download"},
        {"..", "download"},
        {"...", "..."},
        {long_name, ""},
        {long_name + ".pdf", ""},
        {"a." + long_name, ""},
        {accents + ".txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        TempFolder folder;
        const auto check = [&](const fs::path& result) {
            EXPECT_EQ(result.parent_path(), folder.path());
            const std::string name = result.filename().string();
            EXPECT_NE(name, ".");
            EXPECT_NE(name, "..");
            EXPECT_LE(name.size(), 255u);
            // The file system takes the name, and the one the engine
            // writes first.
            EXPECT_TRUE(std::ofstream(result.string() + ".wkdownload").good()) << name.size();
            EXPECT_TRUE(std::ofstream(result).good());
            return name;
        };
        const std::string first = check(unused_path(folder.path(), c.name));
        if (!c.want.empty()) {
            EXPECT_EQ(first, c.want);
        }
        EXPECT_NE(check(unused_path(folder.path(), c.name)), first);
        check(propose_destination(folder.path(), "https://x.example/", c.name));
        check(propose_destination(folder.path(), "https://x.example/", c.name));
        check(place_download(folder.path(), fs::path("/elsewhere") / c.name));
    }
}

TEST_F(DownloadNames, ShorteningKeepsTheExtensionAndWholeCharacters) {
    std::string accents;
    for (int i = 0; i < 2000; ++i) accents += "\xc3\xa9";
    const std::string first = name_of(unused_path(folder_.path(), accents + ".txt"));
    EXPECT_EQ(first.size() % 2, 0u) << "a character was cut in half";
    EXPECT_TRUE(first.ends_with("\xc3\xa9.txt"));
    folder_.write(first);
    const std::string second = name_of(unused_path(folder_.path(), accents + ".txt"));
    EXPECT_TRUE(second.ends_with(" (2).txt")) << second;
    EXPECT_LE(second.size(), 255u);
}

TEST(DownloadFolder, WithoutAnEntryIsDownloadsInTheHomeFolderElseTheHomeFolderNeverTheWorkingFolder) {
    TempFolder with_downloads;
    fs::create_directory(with_downloads / "Downloads");
    TempFolder without_downloads;
    TempFolder downloads_a_file;
    downloads_a_file.write("Downloads", "not a folder");
    const struct Case {
        const char* name;
        std::optional<fs::path> from_user_dirs, home, want;
    } cases[] = {
        {"the user-dirs entry first", with_downloads / "Mine", with_downloads.path(), with_downloads / "Mine"},
        {"no entry: ~/Downloads", std::nullopt, with_downloads.path(), with_downloads / "Downloads"},
        {"no entry and no ~/Downloads: home", std::nullopt, without_downloads.path(), without_downloads.path()},
        {"~/Downloads is a file: home", std::nullopt, downloads_a_file.path(), downloads_a_file.path()},
        {"no home: nowhere", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download_folder(c.from_user_dirs, c.home), c.want);
    }
}

TEST(DownloadFolder, ReadsTheDownloadEntry) {
    struct Case {
        std::string text;
        std::optional<fs::path> home;
        std::optional<fs::path> want;
    };
    const fs::path home = "/home/ada";
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home, home / "Downloads"},
        {"# written by a tool\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Files\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         home, home / "Files"},
        {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"", home, fs::path("/srv/downloads")},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/My Files\"  # trailing comment\n", home, home / "My Files"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/say \\\"hi\\\"\"\n", home, home / "say \"hi\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home, home},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home, home / "b"},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home, std::nullopt},     // commented out
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home, std::nullopt},         // no download entry
        {"XDG_DOWNLOAD_DIRS=\"$HOME/Downloads\"\n", home, std::nullopt},     // another key
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", home, std::nullopt},          // not quoted
        {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", home, std::nullopt},            // relative
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt, std::nullopt},  // no home
        {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", std::nullopt, std::nullopt},   // no home
        {"", home, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(download_dir_from(c.text, c.home), c.want);
    }
}

class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DownloadFolder, FindsTheUserDirsFile) {
    TempFolder home;
    TempFolder config;
    ScopedVariable home_variable("HOME", home.path().string());
    fs::create_directory(home / ".config");
    home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Default\"\n");
    config.write("user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Configured\"\n");
    {
        ScopedVariable unset("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(user_download_dir(), home / "Default");
    }
    {
        ScopedVariable set("XDG_CONFIG_HOME", config.path().string());
        EXPECT_EQ(user_download_dir(), home / "Configured");
    }
    {
        TempFolder empty;
        ScopedVariable set("XDG_CONFIG_HOME", empty.path().string());
        EXPECT_EQ(user_download_dir(), std::nullopt);  // no file, no fallback
    }
}

// The file is read at start on the UI thread: whatever is at its place,
// the read returns at once and the folder falls back.
TEST(DownloadFolder, ASettingsFileThatIsNoSmallRegularFileIsSaidAndLeftAlone) {
    TempFolder home;
    TempFolder config;
    ScopedVariable home_variable("HOME", home.path().string());
    ScopedVariable config_variable("XDG_CONFIG_HOME", config.path().string());
    const fs::path file = config / "user-dirs.dirs";
    const struct Case {
        const char* name;
        std::function<void()> make;
        const char* said;
    } cases[] = {
        {"a pipe nobody writes to", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "is not a regular file"},
        {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }, "is not a regular file"},
        {"a folder", [&] { fs::create_directory(file); }, "is not a regular file"},
        {"a huge file",
         [&] { std::ofstream(file) << "XDG_DOWNLOAD_DIR=\"$HOME/x\"\n" << std::string(1 << 20, '#'); },
         "is larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        c.make();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(user_download_dir(), std::nullopt);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("[quarnel-mail] the download folder setting is not read: " + file.string()),
                  std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

TEST(Attachment, IsTheDispositionTypeInAnyCase) {
    const struct Case {
        const char* header;
        bool want;
    } cases[] = {
        {"attachment", true},
        {"attachment; filename=\"photo.png\"", true},
        {"ATTACHMENT;filename=x", true},
        {"  Attachment ; filename=x", true},
        {"inline", false},
        {"inline; filename=\"attachment.png\"", false},
        {"attachments", false},  // another type
        {"attachmentx; filename=a", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(is_attachment(c.header), c.want);
    }
}

// The user reads where the file could not go and why; a read-only folder is
// named as such rather than by the engine's words about a file in it.
TEST(NotSaved, SaysWhereAndWhy) {
    TempFolder writable;
    TempFolder read_only;
    ::chmod(read_only.path().c_str(), 0555);
    const bool as_root = ::access(read_only.path().c_str(), W_OK) == 0;
    const struct Case {
        Failure failure;
        std::optional<fs::path> file;
        std::string want;
    } cases[] = {
        {Failure::no_folder, std::nullopt, "A download was not saved: there is no home folder to save it in."},
        {Failure::destination, read_only / "photo.png",
         as_root ? "\u201Cphoto.png\u201D could not be saved in " + read_only.path().string() + " (engine says)."
                 : "\u201Cphoto.png\u201D could not be saved in " + read_only.path().string() +
                       ": the folder can't be written to (Permission denied)."},
        {Failure::destination, writable / "photo.png",
         "\u201Cphoto.png\u201D could not be saved in " + writable.path().string() + " (engine says)."},
        {Failure::transfer, writable / "photo.png", "\u201Cphoto.png\u201D was not saved: the download failed (engine says)."},
        {Failure::transfer, std::nullopt, "A download was not saved: engine says."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(not_saved_text(c.failure, c.file, "engine says"), c.want);
    }
    ::chmod(read_only.path().c_str(), 0755);
}

}  // namespace
}  // namespace quarnel::rules::downloads
