// Download names from arbitrary bytes: whatever a server suggests, the chosen
// path is one harmless file name inside the download folder.
// Input: one byte N, then N bytes of download URL, then the suggested name.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "rules/downloads.hpp"

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "quarnel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

const fs::path& folder() {
    static const Folder instance;
    return instance.path;
}

void require(bool condition, const char* what, const fs::path& result) {
    if (condition) return;
    std::fprintf(stderr, "download name escaped (%s): %s\n", what, result.c_str());
    std::abort();
}

void check_inside(const fs::path& result) {
    const std::string name = result.filename().string();
    require(result.parent_path() == folder(), "not directly inside the folder", result);
    require(!name.empty() && name != "." && name != "..", "not a file name", result);
    require(name.size() <= 255, "longer than a file name may be", result);
    require(name.find('\0') == std::string::npos, "holds a NUL", result);
}

// A second file of the same name must get another free name.
void check_numbering(std::string_view name) {
    const fs::path first = quarnel::rules::downloads::unused_path(folder(), name);
    require(std::ofstream(first).good(), "could not be created", first);
    const fs::path second = quarnel::rules::downloads::unused_path(folder(), name);
    check_inside(second);
    require(second != first, "names a taken path", second);
    fs::remove(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t url_size = std::min<std::size_t>(data[0], size - 1);
    const std::string_view url(reinterpret_cast<const char*>(data) + 1, url_size);
    const std::string_view name(reinterpret_cast<const char*>(data) + 1 + url_size, size - 1 - url_size);
    check_inside(quarnel::rules::downloads::propose_destination(folder(), url, name));
    check_inside(quarnel::rules::downloads::unused_path(folder(), name));
    check_inside(quarnel::rules::downloads::place_download(folder(), fs::path("/elsewhere") / std::string(name)));
    check_numbering(name);
    return 0;
}
