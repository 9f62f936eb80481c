// Downloads a signed 256 MiB package from the local HTTPS test server with
// fetch_package and reports time, the process's peak resident memory against
// the package size (the body must be held once, never copied), and the time
// from the last byte received to the verified package returned, beside what
// verifying the whole buffer after the download would take.
//
//   build-*/bench/download_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "minisign/minisign.hpp"
#include "update_client/update_client.hpp"

namespace {

std::string tests_folder() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests").string();
}

}  // namespace

#define QUARNEL_TEST_DATA_DIR tests_folder()
#include "support/minisign_tool.hpp"
#include "support/test_ca.hpp"

namespace {

using namespace quarnel;

constexpr std::size_t package_size = std::size_t{256} << 20;

double peak_rss_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Writes the package in pieces so that making it costs no memory here.
void write_package(const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary);
    std::string piece(std::size_t{1} << 20, '\0');
    for (std::size_t written = 0; written < package_size; written += piece.size()) {
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((written + i) * 131 % 251);
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
}

void BM_FetchPackage256MiB(benchmark::State& state) {
    test::TestServer server;
    setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    test::MinisignKeys keys{server.folder()};
    const auto file = server.static_dir() / "package.AppImage";
    write_package(file);

    update_client::AvailableUpdate update;
    update.version = "1.4.0";
    update.download_url = *links::parse(server.base_url() + "/package.AppImage");
    update.signature = keys.sign(file, "timestamp:1\tfile:package.AppImage\tversion:1.4.0");
    update_client::Settings settings;
    settings.public_key = keys.public_key_base64();
    update.settings = std::make_shared<const update_client::Settings>(std::move(settings));

    using Clock = std::chrono::steady_clock;
    std::size_t received = 0;
    double tail_ms = 1e9;
    double whole_ms = 1e9;
    for (auto _ : state) {
        Clock::time_point last_byte;
        auto bytes = update.fetch_package([&](std::size_t, std::optional<std::uint64_t>) { last_byte = Clock::now(); },
                                          [] {});
        const auto verified = Clock::now();
        if (!bytes) {
            state.SkipWithError(bytes.error().c_str());
            break;
        }
        tail_ms = std::min(tail_ms, std::chrono::duration<double, std::milli>(verified - last_byte).count());
        received = bytes->size();
        benchmark::DoNotOptimize(bytes->data());
        // What the same check costs when it starts only after the last byte.
        state.PauseTiming();
        const auto before = Clock::now();
        if (!minisign::verify_package_signature(*bytes, update.signature, update.settings->public_key, update.version,
                                                     true))
            state.SkipWithError("the whole-buffer check failed");
        whole_ms = std::min(whole_ms, std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
    state.counters["package_MiB"] = static_cast<double>(received) / (1 << 20);
    state.counters["last_byte_to_verified_ms"] = tail_ms;
    state.counters["whole_buffer_verify_ms"] = whole_ms;
    state.counters["peak_rss_MiB"] = peak_rss_bytes() / (1 << 20);
    state.counters["peak_rss_per_size"] = peak_rss_bytes() / static_cast<double>(package_size);
    unsetenv("SSL_CERT_FILE");
}
BENCHMARK(BM_FetchPackage256MiB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
