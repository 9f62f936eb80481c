// The real AppImage updates itself whatever form TMPDIR takes: a symbolic
// link, a path with doubled slashes or one relative to the working folder.
// The runtime makes its folder there; the program must still see that it
// runs from it and replace the AppImage file, not its own mounted or
// unpacked copy.
#include "appimage_update_fixture.hpp"

namespace e2e {
namespace {

TEST_F(AppImageUpdate, AnyFormOfTheTemporaryFolderStillReplacesTheAppImageFile) {
    offer_next_version(QUARNEL_TEST_SECRET_KEY);
    const fs::path link = folder_.path() / "tmp-link";
    fs::create_directory_symlink(temp_, link);
    struct Case {
        const char* name;
        std::string temporary_folder;
    } cases[] = {
        {"a symbolic link", link.string()},
        {"doubled slashes", temp_.string() + "//"},
        {"a relative path", fs::relative(temp_, fs::current_path()).string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(appimage_, old_bytes_, fs::perms(0755));
        const std::size_t seen = requests().size();
        const auto asked_for = [&](const std::string& text, std::chrono::milliseconds limit) {
            return wait_until([&] { return requests().find(text, seen) != std::string::npos; }, limit);
        };
        start_appimage(c.temporary_folder);
        ASSERT_TRUE(asked_for("version=" + current_version + "&updates=true", 30s)) << errors();

        const std::string question = dialog("Update ready");
        ASSERT_FALSE(question.empty()) << errors();
        xdotool("windowfocus --sync " + question);
        xdotool("key --window " + question + " Return");

        EXPECT_TRUE(asked_for("version=" + next_version + "&updates=true", 40s)) << errors();
        EXPECT_EQ(app().wait_exit(10s), 0) << errors();
        EXPECT_TRUE(read_file(appimage_) == new_bytes_) << "the AppImage file does not hold the next version";
        EXPECT_TRUE(dialog_absent("Update failed")) << errors();
        stop_processes_marked("QUARNEL_UPDATE_TEST_RUN=" + folder_.path().string());
        stop_app();
        EXPECT_TRUE(wait_until([&] { return fs::is_empty(temp_); }, 10s)) << "the runtime left its folder behind";
    }
}

}  // namespace
}  // namespace e2e
