/*
 * Steps a zoom level along a fixed scale, and reads and writes it as one line of text. Reading
 * accepts only levels on that scale, so a damaged file falls back to the default.
 */
#include "main/zoom.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace quarnel::zoom {
namespace {

// Must stay in ascending order: larger takes the first step above the level, and smaller searches
// from the end.
constexpr std::array<double, 15> steps = {0.3, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                          1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0};
// Absorbs small rounding differences: 1.0005 counts as 1.0, so larger gives 1.1 and not 1.0 again.
// It must stay well below the smallest gap, 0.05.
constexpr double tolerance = 0.001;

bool is_step(double level) {
    for (double step : steps)
        if (std::fabs(step - level) < tolerance) return true;
    return false;
}

std::string text_of(double level) {
    // std::to_chars ignores the locale, so the decimal separator is a point, as std::from_chars
    // expects.
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, level);
    return error == std::errc() ? std::string(buffer, end) : std::string("1");
}

std::string failure_text(const std::string& what, const std::filesystem::path& path, const std::string& reason) {
    return what + " " + path.string() + ": " + reason;
}

}  // namespace

// From 1.2, between two steps, this gives 1.25 and smaller gives 1.1; 4.0 stays 4.0.
double larger(double level) {
    for (double step : steps)
        if (step > level + tolerance) return step;
    return steps.back();
}

double smaller(double level) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (*step < level - tolerance) return *step;
    return steps.front();
}

double read_level(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    double level = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
    // The whole text must be the number: "1.1x", an empty file and 1.2, which is no step, all give
    // the default.
    if (error != std::errc() || end != text.data() + text.size() || !is_step(level)) return default_level;
    return level;
}

Status write_level(const std::filesystem::path& file, double level) {
    std::error_code ignored;
    // An error here is ignored because mkstemp then fails and reports it.
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::string temporary = file.string() + ".XXXXXX";
    Fd fd(mkstemp(temporary.data()));
    if (!fd.valid()) return fail(failure_text("cannot create", temporary, os_error_text(errno)));
    Status written = write_all(fd.get(), text_of(level) + "\n");
    // Synced before the rename, so the new name does not come to stand for data that never reached
    // the disk.
    if (written && ::fsync(fd.get()) != 0) written = last_os_error();
    fd.reset();
    if (!written) {
        std::filesystem::remove(temporary, ignored);
        return fail(failure_text("cannot write", temporary, written.error()));
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        // Taken before the removal, which may change errno.
        const std::string reason = os_error_text(errno);
        std::filesystem::remove(temporary, ignored);
        return fail(failure_text("cannot replace", file, reason));
    }
    return {};
}

}  // namespace quarnel::zoom
