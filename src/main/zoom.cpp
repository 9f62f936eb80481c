#include "main/zoom.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace quarnel::zoom {
namespace {

constexpr std::array<double, 15> steps = {0.3, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                          1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0};
constexpr double tolerance = 0.001;

bool is_step(double level) {
    for (double step : steps)
        if (std::fabs(step - level) < tolerance) return true;
    return false;
}

std::string text_of(double level) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, level);
    return error == std::errc() ? std::string(buffer, end) : std::string("1");
}

std::string os_error(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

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
    if (error != std::errc() || end != text.data() + text.size() || !is_step(level)) return default_level;
    return level;
}

Status write_level(const std::filesystem::path& file, double level) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return fail(os_error("cannot create", temporary));
    const std::string text = text_of(level) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::fsync(fd) == 0;
    const std::string failure = written ? std::string() : os_error("cannot write", temporary);
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
        const std::string error = written ? os_error("cannot replace", file) : failure;
        std::filesystem::remove(temporary, ignored);
        return fail(error);
    }
    return {};
}

}  // namespace quarnel::zoom
