// Test helpers for talking to a real local web server (header-only).
//
//   TempFolder folder;                 // removed with everything in it
//   TestServer server;                 // HTTPS on 127.0.0.1, own test CA
//   setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
//   server.set_routes({{"/m", {{"status", 200}, {"body", "{}"}}}});
//   ... request server.base_url() + "/m" ...
//   server.requests();                 // what the server was asked
//
// TestServer makes, in a temporary folder, a certificate authority and a
// server certificate for 127.0.0.1 and localhost with the `openssl` command,
// starts tests/support/update_server.py (see there for the routes format),
// waits for its "PORT" line and stops it (SIGTERM) in its destructor.
// TestServer::Mode::plain_http serves plain HTTP instead. Failures to set up
// throw std::runtime_error, which GoogleTest reports as a failed test.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fd.hpp"
#include "base/process.hpp"

namespace quarnel::test {

// A fresh folder under the system temporary directory, removed on destruction.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Starts a program found on PATH; its standard output goes to stdout_fd
// (or /dev/null when negative), its standard error to /dev/null unless
// keep_stderr. Returns the child's process id.
inline pid_t spawn_program(const std::vector<std::string>& arguments, int stdout_fd = -1,
                           bool keep_stderr = false) {
    const quarnel::Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    quarnel::process::Options options;
    options.stdout_fd = stdout_fd >= 0 ? stdout_fd : null.get();
    if (!keep_stderr) options.stderr_fd = null.get();
    auto pid = quarnel::process::spawn(arguments, options);
    if (!pid) throw std::runtime_error("cannot start " + arguments[0] + ": " + pid.error());
    return *pid;
}

// Runs a program to its end; returns its exit status (-1 when killed).
inline int run_program(const std::vector<std::string>& arguments) {
    const auto status = quarnel::process::wait(spawn_program(arguments));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

inline void run_or_throw(const std::vector<std::string>& arguments) {
    if (run_program(arguments) != 0) throw std::runtime_error(arguments[0] + " " + arguments[1] + " failed");
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
inline std::uint16_t unused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A certificate authority and a server certificate signed by it, for
// 127.0.0.1 and localhost, made in folder: ca.pem, server.pem, server.key.
inline void make_test_certificates(const std::filesystem::path& folder) {
    const auto file = [&folder](const char* name) { return (folder / name).string(); };
    write_text(folder / "server.ext",
               "basicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run_or_throw({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "2", "-subj",
                  "/CN=Quarnel Test Authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"});
    run_or_throw({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", file("server.key"), "-out", file("server.csr"), "-subj", "/CN=127.0.0.1"});
    run_or_throw({"openssl", "x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey",
                  file("ca.key"), "-CAcreateserial", "-out", file("server.pem"), "-days", "2", "-extfile",
                  file("server.ext")});
}

class TestServer {
public:
    enum class Mode { https, plain_http };

    explicit TestServer(Mode mode = Mode::https) : mode_(mode) {
        std::filesystem::create_directory(static_dir());
        set_routes(nlohmann::json::object());
        std::vector<std::string> command{QUARNEL_PYTHON, std::string(QUARNEL_TEST_DATA_DIR) + "/support/update_server.py",
                                         "--routes", routes_file().string(), "--static", static_dir().string(),
                                         "--log", log_file().string()};
        if (mode == Mode::https) {
            make_test_certificates(folder_.path());
            command.insert(command.end(), {"--cert", (folder_.path() / "server.pem").string(), "--key",
                                           (folder_.path() / "server.key").string()});
        } else {
            command.push_back("--http");
        }
        start(command);
    }
    ~TestServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            (void)quarnel::process::wait(pid_);
        }
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>" (or http:// in plain mode), no trailing slash.
    std::string base_url() const {
        return std::string(mode_ == Mode::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    // The authority to trust, e.g. through SSL_CERT_FILE.
    std::filesystem::path ca_file() const { return folder_.path() / "ca.pem"; }
    // Files here are served under their relative path.
    std::filesystem::path static_dir() const { return folder_.path() / "static"; }
    // A scratch folder that lives as long as the server (for body files).
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Replaces the routes; the server reads them at every request.
    void set_routes(const nlohmann::json& routes) const {
        const auto staging = folder_.path() / "routes.json.new";
        write_text(staging, routes.dump());
        std::filesystem::rename(staging, routes_file());
    }

    // Every request so far: {"method", "path", "headers"} objects, in order.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> entries;
        std::ifstream in(log_file());
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
        }
        return entries;
    }

private:
    std::filesystem::path routes_file() const { return folder_.path() / "routes.json"; }
    std::filesystem::path log_file() const { return folder_.path() / "requests.jsonl"; }

    void start(const std::vector<std::string>& command) {
        auto output = quarnel::Pipe::open();
        if (!output) throw std::runtime_error("pipe failed: " + output.error());
        pid_ = spawn_program(command, output->write_end.get(), true);
        output->write_end.reset();
        const std::string line = read_first_line(output->read_end.get());
        if (!line.starts_with("PORT ")) {
            kill(pid_, SIGTERM);
            (void)quarnel::process::wait(pid_);
            pid_ = -1;
            throw std::runtime_error("test server did not start: " + line);
        }
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    }

    static std::string read_first_line(int fd) {
        std::string line;
        pollfd waiting{fd, POLLIN, 0};
        while (line.find('\n') == std::string::npos) {
            if (poll(&waiting, 1, 15000) <= 0) break;
            char buffer[256];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        return line.substr(0, line.find('\n'));
    }

    Mode mode_;
    TempFolder folder_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace quarnel::test
