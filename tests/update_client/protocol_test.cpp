// The update client's rules that need no network: endpoint addresses,
// package kinds, manifest reading, platform choice and the client's settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "update_client/http.hpp"
#include "update_client/update_client.hpp"

namespace quarnel::update_client {
namespace {

// ASSERT macros can't be used in a function that returns a value, so a bad text is recorded with
// EXPECT and the caller gets an empty Url. The test has failed by then, but it still runs on with
// that Url.
links::Url parsed_url(const std::string& text) {
    auto parsed = links::parse(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? *parsed : links::Url{};
}

// As with parsed_url, a text that is no semantic version marks the test failed and yields a
// default Version instead of stopping it.
semver::Version version(const std::string& text) {
    auto parsed = semver::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : semver::Version{};
}

// parse_manifest takes a shared pointer to constant JSON. The value is taken by copy and moved
// into that pointer, so a caller that passes a named value still has its own to compare with
// afterwards.
Result<UpdateManifest> parse_value(nlohmann::json value) {
    return parse_manifest(std::make_shared<const nlohmann::json>(std::move(value)));
}

// The settings most cases start from. The build part of the version holds a plus sign, which has
// to appear as %2B in the addresses expected below. Without a target override, the endpoint cases
// expect the target to be "linux". The executable path is filled in here, so a test of its default
// must clear it first.
Settings settings_for(installer::PackageKind kind, std::optional<std::string> target = std::nullopt) {
    Settings settings;
    settings.current_version = version("1.2.3+build.7");
    settings.package_kind = kind;
    settings.target = std::move(target);
    settings.executable_path = "/opt/quarnel/quarnel-mail";
    return settings;
}

using Value = EndpointValue;

TEST(EndpointAddress, FillsEveryValueInPathAndQuery) {
    struct Case {
        std::string base;
        std::vector<EndpointPiece> path;
        std::vector<EndpointParameter> query;
        installer::PackageKind kind;
        std::optional<std::string> target;
        std::string want;
    } cases[] = {
        {"https://u.example/api", {Value::target, Value::arch, Value::current_version}, {{"build", "9"}},
         installer::PackageKind::deb, {}, "https://u.example/api/linux/x86_64/1.2.3%2Bbuild.7?build=9"},
        {"https://u.example/app", {Value::current_version},
         {{"t", Value::target}, {"k", Value::bundle_type}, {"a", Value::arch}}, installer::PackageKind::deb, {},
         "https://u.example/app/1.2.3%2Bbuild.7?t=linux&k=deb&a=x86_64"},
        {"https://u.example/", {Value::bundle_type, Value::target}, {}, installer::PackageKind::unknown, {},
         "https://u.example/unknown/linux"},
        {"https://u.example/", {Value::bundle_type, Value::target}, {}, installer::PackageKind::appimage, "beta-channel",
         "https://u.example/appimage/beta-channel"},
        {"https://u.example/", {Value::target, Value::target},
         {{"v", Value::current_version}, {"w", Value::current_version}}, installer::PackageKind::rpm, {},
         "https://u.example/linux/linux?v=1.2.3%2Bbuild.7&w=1.2.3%2Bbuild.7"},
        // Nothing to add: the base is the address, its query included.
        {"https://u.example/fixed?channel=beta", {}, {}, installer::PackageKind::deb, {},
         "https://u.example/fixed?channel=beta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        auto address = endpoint_address(Endpoint{parsed_url(c.base), c.path, c.query}, settings_for(c.kind, c.target));
        ASSERT_TRUE(address.ok()) << address.error();
        // The whole address is compared as text, so a changed order, a doubled slash or a
        // different escape fails the case.
        EXPECT_EQ(address->href(), c.want);
    }
}

// A value is one piece of the address whatever it holds, encoded once, and
// is never read for values of its own.
TEST(EndpointAddress, EncodesAValueOnceAsThePieceItIs) {
    // A percent sign in a target is an ordinary character, even where it looks like an escape:
    // "%2F" becomes "%252F", which a server decodes once to get "%2F" back. Characters outside
    // ASCII are encoded byte by byte from their UTF-8 form, so the two bytes of the accented
    // letter give "%C3%A9".
    struct Case {
        std::string target;
        std::string in_path;
        std::string in_query;
    } cases[] = {
        {"beta channel", "beta%20channel", "beta%20channel"},
        {"beta/nightly", "beta%2Fnightly", "beta%2Fnightly"},
        {"beta?x=1", "beta%3Fx%3D1", "beta%3Fx%3D1"},
        {"beta#1", "beta%231", "beta%231"},
        {"100%", "100%25", "100%25"},
        {"%2F", "%252F", "%252F"},
        {"a&b", "a%26b", "a%26b"},
        {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9"},
        {"\xf0\x9f\x93\xa8", "%F0%9F%93%A8", "%F0%9F%93%A8"},
        {"{{version}}", "%7B%7Bversion%7D%7D", "%7B%7Bversion%7D%7D"},
        // The other values' names in double braces stay as they are.
        {"{{arch}}", "%7B%7Barch%7D%7D", "%7B%7Barch%7D%7D"},
        {"{{current_version}}", "%7B%7Bcurrent_version%7D%7D", "%7B%7Bcurrent_version%7D%7D"},
        {"%7B%7Barch%7D%7D", "%257B%257Barch%257D%257D", "%257B%257Barch%257D%257D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The target is used in the path and in the query of one endpoint, with the architecture
        // after it in the path. A slash let through unencoded would add a segment before "x86_64",
        // and a target of "{{arch}}" would turn into "x86_64" if filled-in text were read for
        // values again.
        const Endpoint endpoint{parsed_url("https://u.example/u"), {Value::target, Value::arch},
                                {{"t", Value::target}}};
        auto address = endpoint_address(endpoint, settings_for(installer::PackageKind::deb, c.target));
        ASSERT_TRUE(address.ok()) << address.error();
        // Path and query are checked apart as well as together, because a raw "?" or "#" would
        // move the border between them. Unencoded, "beta?x=1" would end the path at "/u/beta" and
        // push the architecture into the query.
        EXPECT_EQ(address->path(), "/u/" + c.in_path + "/x86_64");
        EXPECT_EQ(address->query(), "t=" + c.in_query);
        EXPECT_EQ(address->href(), "https://u.example/u/" + c.in_path + "/x86_64?t=" + c.in_query);
    }
}

TEST(EndpointAddress, RefusesWhatNoAddressCanHold) {
    // URL parsers resolve "." and ".." segments away, and treat their percent-encoded forms alike,
    // so encoding can't keep such a target and it has to be refused. The last case has a base with
    // its own query: it may stand alone, as the "fixed" address in the first endpoint test does,
    // but a path piece added to it is an error.
    struct Case {
        std::string base;
        std::string target;
        std::string error;
    } cases[] = {
        {"https://u.example/u", "..", "\"..\" can't be a path segment"},
        {"https://u.example/u", ".", "\".\" can't be a path segment"},
        {"https://u.example/u?channel=beta", "linux", "an address with a query or fragment takes no more parts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " " + c.target);
        auto address = endpoint_address(Endpoint{parsed_url(c.base), {Value::target}, {}},
                                        settings_for(installer::PackageKind::deb, c.target));
        // The address is printed only when the assertion fails, which is when the result does hold
        // one.
        ASSERT_FALSE(address.ok()) << address->href();
        EXPECT_EQ(address.error(), c.error);
    }
}

TEST(EndpointAddress, DescribesTheEndpointForMessages) {
    // The base is passed as plain text here, not as a parsed Url. Fixed text is written as it is,
    // while a value appears as its name in double braces, so the message shows the endpoint's
    // shape and not one filled-in address.
    EXPECT_EQ(describe_endpoint("https://u.example", {std::string("api"), Value::target, Value::arch,
                                                      Value::current_version, Value::bundle_type},
                                {{"build", "9"}, {"t", Value::target}}),
              "https://u.example/api/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}?build=9&t={{target}}");
    // With an empty base and nothing to add, the description is empty too, without a lone slash or
    // question mark.
    EXPECT_EQ(describe_endpoint("", {}, {}), "");
}

TEST(PackageKind, MarkerMustMatchAsAWhole) {
    // A marker is a prefix of 24 characters followed by three for the kind, 27 in all. Whatever
    // differs from this in length, prefix or letter case gives the unknown kind, not an error.
    struct Case {
        std::string marker;
        installer::PackageKind want;
    } cases[] = {
        {"QUARNEL-MAIL-BUNDLE-KINDDEB", installer::PackageKind::deb},
        {"QUARNEL-MAIL-BUNDLE-KINDRPM", installer::PackageKind::rpm},
        {"QUARNEL-MAIL-BUNDLE-KINDAPP", installer::PackageKind::appimage},
        {"QUARNEL-MAIL-BUNDLE-KINDMSI", installer::PackageKind::msi},
        {"QUARNEL-MAIL-BUNDLE-KINDNSS", installer::PackageKind::nsis},
        {"QUARNEL-MAIL-BUNDLE-KINDXYZ", installer::PackageKind::unknown},   // no such kind
        {"QUARNEL-MAIL-BUNDLE-KINDdeb", installer::PackageKind::unknown},   // kinds are upper case
        {"QUARNEL-MAIL-BUNDLE-KINDDEBX", installer::PackageKind::unknown},  // 28 characters
        {"QUARNEL-MAIL-BUNDLE-KINDDE", installer::PackageKind::unknown},    // 26 characters
        {"XUARNEL-MAIL-BUNDLE-KINDDEB", installer::PackageKind::unknown},   // prefix differs
        {"", installer::PackageKind::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        EXPECT_EQ(package_kind_from_marker(c.marker), c.want);
    }
}

// The kind depends on how the program was built, so the test names none. It checks that the marker
// has the full form and that the functions and the default settings agree on what it says.
TEST(PackageKind, CompiledMarkerNamesThisBuildsKind) {
    const std::string_view marker = package_kind_marker();
    ASSERT_EQ(marker.size(), 27u);
    EXPECT_TRUE(marker.starts_with("QUARNEL-MAIL-BUNDLE-KIND"));
    EXPECT_EQ(this_package_kind(), package_kind_from_marker(marker));
    // Default settings take the kind of the running build, so code that constructs Settings by
    // hand gets it without setting it.
    EXPECT_EQ(Settings{}.package_kind, this_package_kind());
}

TEST(PackageKind, TextsForTheEndpointAndThePlatformKey) {
    EXPECT_EQ(package_kind_text(installer::PackageKind::deb), "deb");
    EXPECT_EQ(package_kind_text(installer::PackageKind::rpm), "rpm");
    EXPECT_EQ(package_kind_text(installer::PackageKind::appimage), "appimage");
    EXPECT_EQ(package_kind_text(installer::PackageKind::msi), "msi");
    EXPECT_EQ(package_kind_text(installer::PackageKind::nsis), "nsis");
    // The unknown kind needs a text as well, because an endpoint with a bundle type in its address
    // sends it. choose_platform, however, builds no platform key from it.
    EXPECT_EQ(package_kind_text(installer::PackageKind::unknown), "unknown");
}

// The program's limits: two minutes plus the length at 32 KiB/s, at most
// half an hour, which is also the limit when no length is announced.
TEST(PackageTime, GrowsWithTheAnnouncedLengthUpToTheMaximum) {
    using std::chrono::seconds;
    // For 2 MiB the sum is 2048 KiB / 32 = 64 seconds on top of the 120. For 50 MiB it is 1600 +
    // 120 = 1720 seconds, just below the maximum, and 100 MiB would need 3320 and is cut to 1800.
    // The largest 64-bit length must also end at the maximum and not wrap round to a short time.
    struct Case {
        const char* name;
        std::optional<std::uint64_t> length;
        seconds want;
    } cases[] = {
        {"no length", std::nullopt, seconds(1800)},
        {"empty", 0, seconds(120)},
        {"an AppImage of 2 MiB", 2 * installer::limits::mebibyte, seconds(120 + 64)},
        {"50 MiB", 50 * installer::limits::mebibyte, seconds(120 + 1600)},
        {"100 MiB, over the maximum", 100 * installer::limits::mebibyte, seconds(1800)},
        {"the largest length", std::numeric_limits<std::uint64_t>::max(), seconds(1800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected times belong to default-constructed TransferLimits, so a change to those
        // defaults has to be carried over to the cases.
        EXPECT_EQ(package_time(TransferLimits{}, c.length), c.want);
    }
}

TEST(ExecutablePath, IsTheRunningProgramOutsideAnAppImage) {
    auto path = executable_path();
    ASSERT_TRUE(path.ok()) << path.error();
    // Only the file name is compared, since the build folder varies. It is the name of this test
    // program, so renaming the program means changing it here.
    EXPECT_EQ(path->filename(), "update_client_protocol_test");
}

TEST(ExecutablePath, MountedAppImageIsNamedByItsVariable) {
    // The variable's path is chosen only if the running program lies in a folder whose name starts
    // with ".mount_" directly under the temporary folder. A trailing slash on the temporary folder
    // makes no difference. An unset variable and an empty one differ: unset leaves the running
    // path, empty is returned as the empty path.
    struct Case {
        std::string running;
        std::string temp;
        std::optional<std::string_view> appimage;
        std::string want;
    } cases[] = {
        {"/tmp/.mount_QuarnXy/usr/bin/quarnel-mail", "/tmp", "/home/u/Quarnel.AppImage", "/home/u/Quarnel.AppImage"},
        {"/var/tmp/.mount_ab/quarnel", "/var/tmp/", "/a.AppImage", "/a.AppImage"},
        {"/tmp/.mount_ab/quarnel", "/tmp", "", ""},  // set but empty still counts
        // Not under the mount prefix of the temporary directory.
        {"/usr/bin/quarnel-mail", "/tmp", "/a.AppImage", "/usr/bin/quarnel-mail"},
        {"/tmp/mount_ab/quarnel", "/tmp", "/a.AppImage", "/tmp/mount_ab/quarnel"},
        {"/tmp/.mount_ab/quarnel", "/var/tmp", "/a.AppImage", "/tmp/.mount_ab/quarnel"},
        {"/tmp/.mount_ab/quarnel", "/tmp", std::nullopt, "/tmp/.mount_ab/quarnel"},
        // The run folder itself is no program inside it.
        {"/tmp/.mount_ab", "/tmp", "/a.AppImage", "/tmp/.mount_ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running + " in " + c.temp);
        // The running path, temporary folder and variable are passed in as arguments, so the cases
        // need no change to the environment and no real mount.
        EXPECT_EQ(choose_executable_path(c.running, c.temp, c.appimage), c.want);
    }
}

// The running path comes resolved from the kernel; the temporary folder
// and APPDIR come as the user's environment wrote them.
TEST(ExecutablePath, FoldersAreComparedWhereTheyLead) {
    namespace fs = std::filesystem;
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/quarnel-exe-path-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // The temporary folder may itself be reached through a symbolic link. Resolving the root first
    // makes the running path below a resolved one, like the path the kernel reports.
    const fs::path root = fs::canonical(pattern);
    const fs::path real = root / "real";
    // Just the folders are created. The program file named in the running path doesn't exist, so
    // the comparison has to work from the folders alone.
    fs::create_directories(real / ".mount_QuarnXy/usr/bin");
    fs::create_directory_symlink(real, root / "link");
    fs::create_directory_symlink(real / ".mount_QuarnXy", root / "appdir-link");
    const std::string running = (real / ".mount_QuarnXy/usr/bin/quarnel-mail").string();
    const std::string appimage = "/home/u/Quarnel.AppImage";
    // Each case spells the mount's parent or the mount itself in another way, and a plain
    // comparison of text would miss most of them. In the APPDIR cases the temporary folder is
    // "/nowhere", so a match can come from APPDIR alone. Folders that don't exist, such as
    // "elsewhere", count as no match and leave the running path.
    struct Case {
        const char* name;
        std::string temp;
        std::optional<fs::path> appdir;
        std::string want;
    } cases[] = {
        {"temporary folder a symbolic link", (root / "link").string(), std::nullopt, appimage},
        {"temporary folder with doubled slashes", real.string() + "//", std::nullopt, appimage},
        {"temporary folder with a doubled slash inside", root.string() + "//real", std::nullopt, appimage},
        {"temporary folder relative", fs::relative(real, fs::current_path()).string(), std::nullopt, appimage},
        {"temporary folder with ..", (real / "../real").string(), std::nullopt, appimage},
        // The runtime's APPDIR names its folder whatever the temporary folder says.
        {"APPDIR", "/nowhere", real / ".mount_QuarnXy", appimage},
        {"APPDIR a symbolic link", "/nowhere", root / "appdir-link", appimage},
        {"APPDIR elsewhere", "/nowhere", root / "elsewhere", running},
        {"another folder", (root / "elsewhere").string(), std::nullopt, running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_executable_path(running, c.temp, appimage, c.appdir), c.want);
    }
    // EXPECT_EQ lets the test run on after a mismatch, so the folder is removed even when a case
    // has failed. The symbolic links inside are removed as links.
    fs::remove_all(root);
}

TEST(InstallPackage, GoesToTheProcedureOfThePackageKind) {
    Settings settings;
    settings.package_kind = installer::PackageKind::deb;
    settings.executable_path = "/opt/quarnel/quarnel-mail";
    AvailableUpdate update;
    // The update holds its settings through a shared pointer to a constant, so kind and path must
    // be set before they are moved in, and the pointer must be there before install_package is
    // called.
    update.settings = std::make_shared<const Settings>(std::move(settings));
    // Four bytes can't be a Debian package, whose archive signature alone takes eight. The error
    // therefore comes from the format check, before there is anything to install.
    const std::vector<std::uint8_t> not_a_package{'n', 'o', 'p', 'e'};
    const Status installed = update.install_package(not_a_package);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "invalid updater binary format");
}

TEST(Rfc3339, AcceptsOnlyFullDateTimesWithOffset) {
    // The letters T and Z may be lower case and a fraction may have several digits, but an offset
    // is required. Day numbers follow the calendar: 29 February passes in 2024 and fails in 2023.
    // A second of 60 passes at 23:59 in UTC and fails at 12:00.
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"2024-05-01T12:00:00Z", true},
        {"2024-05-01t12:00:00z", true},
        {"2024-05-01T12:00:00.123456+02:00", true},
        {"2024-02-29T00:00:00-00:00", true},
        {"2016-12-31T23:59:60Z", true},
        {"2024-05-01", false},                 // date only
        {"2024-05-01T12:00:00", false},        // no offset
        {"2024-05-01 12:00:00Z", false},       // blank separator
        {"2024-05-01T12:00Z", false},          // no seconds
        {"2023-02-29T00:00:00Z", false},       // not a leap year
        {"2024-13-01T00:00:00Z", false},       // month 13
        {"2024-05-01T24:00:00Z", false},       // hour 24
        {"2024-05-01T12:00:60Z", false},       // leap second not at the day's end
        {"2024-05-01T12:00:00.Z", false},      // empty fraction
        {"2024-05-01T12:00:00+0200", false},   // offset without colon
        {"2024-05-01T12:00:00Z ", false},      // trailing blank
        {"24-05-01T12:00:00Z", false},         // short year
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only acceptance is compared here. The error text for a date without a time is checked
        // through the manifest's `pub_date` below.
        EXPECT_EQ(check_rfc3339_date_time(c.text).ok(), c.valid);
    }
}

TEST(ParseManifest, ReadsBothFormsAndRejectsWrongShapes) {
    // These two are members without surrounding braces, spliced into the cases so that each one
    // shows just the field it is about.
    const std::string sig = R"("signature": "c2ln")";
    const std::string url = R"("url": "https://d.example/p.AppImage")";
    // One form has the download fields at the top level, the other has them per key under
    // `platforms`. `name` may stand in for `version`, leading "v" letters are dropped even when
    // doubled, and null notes or dates count as absent. Every platform entry given must be
    // complete, but an empty `platforms` object still parses. An expected error of "?" means that
    // its wording isn't compared.
    struct Case {
        std::string json;
        std::string want_version;  // empty when an error is expected
        std::string want_error;
    } cases[] = {
        {"{\"version\": \"2.0.0\", " + url + ", " + sig + "}", "2.0.0", ""},
        {"{\"version\": \"v2.0.0\", " + url + ", " + sig + "}", "2.0.0", ""},
        {"{\"version\": \"vv2.0.0-rc.1+b.2\", " + url + ", " + sig + "}", "2.0.0-rc.1+b.2", ""},
        {"{\"name\": \"v3.1.4\", " + url + ", " + sig + "}", "3.1.4", ""},
        {"{\"version\": \"2.0.0\", \"notes\": null, \"pub_date\": null, " + url + ", " + sig + "}", "2.0.0", ""},
        {"{\"version\": \"2.0.0\", \"platforms\": {\"linux-x86_64\": {" + url + ", " + sig + "}}}", "2.0.0", ""},
        // The static form ignores the top-level download fields.
        {"{\"version\": \"2.0.0\", \"url\": 5, \"platforms\": {}}", "2.0.0", ""},
        {"{" + url + ", " + sig + "}", "", "missing field `version`"},
        {"{\"version\": \"2.0\", " + url + ", " + sig + "}", "", "?"},  // not a semantic version
        {"{\"version\": 2, " + url + ", " + sig + "}", "", "invalid type: number, expected a string for `version`"},
        {"{\"version\": \"2.0.0\", " + sig + "}", "", "the `url` field was not set on the updater response"},
        {"{\"version\": \"2.0.0\", " + url + "}", "", "the `signature` field was not set on the updater response"},
        {"{\"version\": \"2.0.0\", \"url\": \"/relative\", " + sig + "}", "", "?"},  // not absolute
        {"{\"version\": \"2.0.0\", \"pub_date\": \"2024-05-01\", " + url + ", " + sig + "}", "",
         "invalid value for `pub_date`: premature end of input"},
        {"{\"version\": \"2.0.0\", \"notes\": [], " + url + ", " + sig + "}", "",
         "invalid type: array, expected a string for `notes`"},
        {"{\"version\": \"2.0.0\", \"platforms\": []}", "", "invalid type: array, expected an object for `platforms`"},
        {"{\"version\": \"2.0.0\", \"platforms\": {\"linux-x86_64\": {" + url + "}}}", "",
         "missing field `signature` in `platforms.linux-x86_64`"},
        {"[]", "", "invalid type: array, expected an object for `the update manifest`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto manifest = parse_value(nlohmann::json::parse(c.json));
        // An empty expected version selects the failing branch, so a case that expects an error
        // must leave it empty.
        if (c.want_version.empty()) {
            ASSERT_FALSE(manifest.ok());
            if (c.want_error != "?") {
                EXPECT_EQ(manifest.error(), c.want_error);
            }
            // This holds for the "?" cases too: whatever the wording, a refusal must say
            // something.
            EXPECT_FALSE(manifest.error().empty());
        } else {
            ASSERT_TRUE(manifest.ok()) << manifest.error();
            // The version is compared after being parsed and written out again, so it also shows
            // that the pre-release and build parts survive.
            EXPECT_EQ(manifest->version.to_string(), c.want_version);
        }
    }
}

TEST(ParseManifest, KeepsNotesDateAndRawValue) {
    // The member "extra" is none the manifest reads. It is there to show that the raw value keeps
    // what the parsed fields leave out.
    const auto value = nlohmann::json::parse(R"({"version": "1.4.0", "notes": "Fixes", "extra": 1,
        "pub_date": "2024-05-01T12:00:00+02:00", "url": "https://d.example/p", "signature": "c2ln"})");
    auto manifest = parse_value(value);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->notes, "Fixes");
    EXPECT_EQ(manifest->pub_date, "2024-05-01T12:00:00+02:00");
    EXPECT_FALSE(manifest->has_platforms);
    EXPECT_EQ(manifest->url, "https://d.example/p");
    EXPECT_EQ(manifest->signature, "c2ln");
    // parse_value was given a copy, so this compares the manifest's own JSON with the untouched
    // original.
    EXPECT_EQ(*manifest->raw, value);
}

TEST(ChoosePlatform, TriesKindKeyThenPlainKeyOrTheOverride) {
    // Builds a manifest in the form with platforms, in which each entry's signature is its own
    // key. The signature of the chosen entry then tells which key was picked.
    const auto manifest_with = [](std::vector<std::string> keys) {
        nlohmann::json platforms = nlohmann::json::object();
        for (const auto& key : keys) platforms[key] = {{"url", "https://d.example/" + key}, {"signature", key}};
        auto manifest = parse_value({{"version", "2.0.0"}, {"platforms", platforms}});
        EXPECT_TRUE(manifest.ok());
        return *manifest;
    };
    // A Debian build looks for "linux-x86_64-deb" and then for "linux-x86_64", and the error lists
    // the keys in that order. The unknown kind skips the first step, so an entry named
    // "linux-x86_64-unknown" is passed over even when present. With an override, that single key
    // is tried and the error names it alone.
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        installer::PackageKind kind;
        std::optional<std::string> target;
        std::string want;  // the chosen key's signature, or the error
    } cases[] = {
        {"kind key first", {"linux-x86_64", "linux-x86_64-deb"}, installer::PackageKind::deb, {}, "linux-x86_64-deb"},
        {"plain key serves a Debian build", {"linux-x86_64"}, installer::PackageKind::deb, {}, "linux-x86_64"},
        {"unknown kind tries the plain key only", {"linux-x86_64-unknown", "linux-x86_64"}, installer::PackageKind::unknown,
         {}, "linux-x86_64"},
        {"override only", {"linux-x86_64", "beta"}, installer::PackageKind::deb, "beta", "beta"},
        // Another kind's package is no fallback.
        {"other kind only", {"linux-x86_64-appimage"}, installer::PackageKind::deb, {},
         "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
         "`platforms` object"},
        {"unknown kind, nothing", {}, installer::PackageKind::unknown, {},
         "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
        // The override never falls back to the usual keys.
        {"override missing", {"linux-x86_64"}, installer::PackageKind::deb, "beta",
         "the platform `beta` was not found in the response `platforms` object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The manifest is a temporary that is gone by the next line, so the chosen platform must
        // hold its own strings and not refer into the manifest.
        auto chosen = choose_platform(manifest_with(c.keys), settings_for(c.kind, c.target));
        EXPECT_EQ(chosen.ok() ? chosen->signature : chosen.error(), c.want);
    }
}

// Without a `platforms` object there are no keys to match, so the override "anything" is no error
// here, while in the other form a missing override is. The top-level address is returned as it
// stands.
TEST(ChoosePlatform, DynamicFormServesEveryKey) {
    auto manifest = parse_value({{"version", "2.0.0"}, {"url", "https://d.example/p"}, {"signature", "s"}});
    ASSERT_TRUE(manifest.ok());
    auto chosen = choose_platform(*manifest, settings_for(installer::PackageKind::deb, "anything"));
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(chosen->url, "https://d.example/p");
}

TEST(BuildClient, RefusesMissingOrInsecureEndpoints) {
    struct Case {
        std::vector<std::string> endpoints;
        std::string want_error;  // empty when building succeeds
    } cases[] = {
        {{}, "Updater does not have any endpoints set."},
        {{"http://u.example/"}, "The configured updater endpoint must use a secure protocol like `https`."},
        // One insecure endpoint among secure ones is enough to refuse.
        {{"https://u.example/", "http://u.example/"},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{"wss://u.example/"}, "The configured updater endpoint must use a secure protocol like `https`."},
        {{"HTTPS://u.example/", "https://v.example/"}, ""},
    };
    for (const auto& c : cases) {
        // Calling back() on an empty list is undefined, so the case without endpoints needs a name
        // of its own.
        SCOPED_TRACE(c.endpoints.empty() ? "none" : c.endpoints.back());
        Settings settings = settings_for(installer::PackageKind::deb);
        // Each endpoint gets a base alone. Its path pieces and query stay empty, as the check
        // concerns the base's scheme.
        for (const auto& text : c.endpoints) settings.endpoints.push_back({parsed_url(text)});
        auto client = UpdateClient::build(settings);
        EXPECT_EQ(client.ok() ? "" : client.error(), c.want_error);
    }
}

TEST(BuildClient, FillsInTheExecutablePath) {
    Settings settings = settings_for(installer::PackageKind::deb);
    // settings_for has set a path, and build has to find an empty one before it fills in its own.
    settings.executable_path.clear();
    // At least one https endpoint is needed, or build would fail for that reason before the path
    // could be looked at.
    settings.endpoints.push_back({parsed_url("https://u.example/")});
    auto client = UpdateClient::build(settings);
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(client->settings().executable_path, *executable_path());
}

TEST(Http, ContentLengthIsAnUnsignedDecimalOfVisibleAscii) {
    // The whole value must be digits after an optional plus sign, so "0x10" isn't read as 0 and
    // "-1" is refused. The largest accepted value is the largest 64-bit one, and one more gives no
    // length instead of wrapping to 0. An unreadable length comes out as nullopt, the same form in
    // which package_time takes a missing one.
    struct Case {
        std::string value;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"0", 0},
        {"1234", 1234},
        {"+17", 17},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},  // overflows 64 bits
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},  // a blank is not visible
        {"12\x80", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(http::parse_content_length(c.value), c.want);
    }
}

TEST(Http, StatusTextCarriesTheStandardReasonPhrase) {
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http::status_text(203), "203 Non-Authoritative Information");
    // A code without a standard phrase gives the bare number, with no blank after it.
    EXPECT_EQ(http::status_text(599), "599");
}

TEST(Http, SettingsWithUnsafeHeadersOrUnusableProxyAreRefused) {
    // The first argument is the list of extra headers, the second the optional proxy address. The
    // two accepted calls come first, so that the refusals below can't be explained by a function
    // that refuses everything.
    EXPECT_TRUE(http::check_settings({{"X-Channel", "beta"}}, std::nullopt).ok());
    EXPECT_TRUE(http::check_settings({}, "socks5h://127.0.0.1:1080").ok());
    // A line break in a header's value would end that header and begin another one in the request,
    // so the value is refused as a whole.
    EXPECT_FALSE(http::check_settings({{"X-Bad", "a\r\nInjected: 1"}}, std::nullopt).ok());
    // A header's name may not contain a blank, whatever its value is.
    EXPECT_FALSE(http::check_settings({{"Bad Name", "x"}}, std::nullopt).ok());
    EXPECT_FALSE(http::check_settings({}, "ftp://127.0.0.1:21").ok());
    EXPECT_FALSE(http::check_settings({}, "not a url").ok());
}

}  // namespace
}  // namespace quarnel::update_client

namespace quarnel::update_client {
namespace {

// Gives nested(2) as "[[1]]". The depth counts the brackets added here, so an inner text with
// brackets of its own goes deeper than the number passed.
std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ReadJsonDocument, BoundsTheDepthBeforeAnythingDeepIsBuilt) {
    // The expected errors spell out the limit of 128, so they have to change together with
    // installer::limits::json_depth. An object counts as a level like an array: 127 arrays round
    // one object reach the limit exactly. The texts with 300000 levels would exhaust the stack in
    // code that called itself once per level, which is why the depth has to be refused early.
    struct Case {
        const char* name;
        std::string text;
        std::string want;  // "ok", an error, or "~" + a part of it
    } cases[] = {
        {"at the limit", nested(installer::limits::json_depth), "ok"},
        {"objects at the limit", std::string(installer::limits::json_depth - 1, '[') + "{\"a\":1}" +
                                     std::string(installer::limits::json_depth - 1, ']'), "ok"},
        // One level too many is refused, however the rest looks.
        {"one level over", nested(installer::limits::json_depth + 1),
         "the manifest is nested deeper than the limit of 128 levels"},
        {"a deep member beside a valid manifest",
         "{\"version\": \"2.0.0\", \"x\": " + nested(300000) + "}",
         "the manifest is nested deeper than the limit of 128 levels"},
        // Never closed: the depth decides before the end is missed.
        {"deep and cut short", std::string(300000, '['), "the manifest is nested deeper than the limit of 128 levels"},
        {"not JSON", "<html>", "~parse error"},
        {"trailing rubbish", "{} x", "~parse error"},
        {"empty", "", "~parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument names the document in messages, which is where "the manifest" at the
        // start of the depth error comes from.
        auto document = read_json_document(c.text, "the manifest");
        const std::string got = document ? "ok" : document.error();
        // Parse errors come with details such as the position, so for these cases it is enough
        // that the expected part occurs somewhere in the message.
        if (c.want.starts_with("~")) {
            EXPECT_NE(got.find(c.want.substr(1)), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.want);
        }
    }
}

TEST(ReadJsonDocument, KeepsTheValueAndTheLastOfRepeatedMembers) {
    // The member "a" appears twice with different types. The later object replaces the earlier
    // array entirely, and nothing of the two is merged.
    auto document = read_json_document(R"({"a": [1, {"b": null}], "a": {"c": [true, 2.5, "s"]}, "n": -3})");
    ASSERT_TRUE(document.ok()) << document.error();
    // The first star opens the result, the second follows the shared pointer to the JSON value.
    EXPECT_EQ(**document, nlohmann::json::parse(R"({"a": {"c": [true, 2.5, "s"]}, "n": -3})"));
    // Copies share the one value.
    const JsonDocument copy = *document;
    // Addresses are compared, not contents, since a deep copy would have equal contents too.
    EXPECT_EQ(copy.get(), document->get());
}

}  // namespace
}  // namespace quarnel::update_client
