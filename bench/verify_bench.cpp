// Cost of verifying a package signature against the BLAKE2b-512 pass over the
// same bytes that verification cannot avoid. The key pair lives in memory only.
// The two are run in alternating rounds; at the end the best round of each
// (the least disturbed by other load on the machine) gives the ratio
// verification / hashing, in CPU time (the cost) and in wall time.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "minisign/minisign.hpp"

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;
constexpr std::int64_t sizes_in_mib[] = {64, 256};
// Each round registers both benchmarks once per size; of the five measurements the reporter keeps
// the lowest.
constexpr int rounds = 5;

std::string base64(const unsigned char* bytes, std::size_t length) {
    // The encoded length counts the terminating NUL: 3 bytes give 5, and the text is cut back to 4
    // characters.
    std::string text(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::string base64(const std::string& text) {
    return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Unkeyed (a null key of length 0), so the digest depends on the data alone. It is both the
// baseline that hash_only times and the message that sign_in_memory signs.
std::array<unsigned char, 64> blake2b_512(std::span<const std::uint8_t> data) {
    std::array<unsigned char, 64> digest{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    crypto_generichash_update(&state, data.data(), data.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

// A prehashed signature of one buffer, as the Base64 texts the update client receives.
struct SignedPackage {
    std::vector<std::uint8_t> data;
    std::string signature;
    std::string public_key;
};

SignedPackage sign_in_memory(std::size_t size) {
    SignedPackage package;
    package.data.resize(size);
    // A fixed pattern that wraps at 256: index 8 gives 255, index 9 gives 286 - 256 = 30. Every
    // run hashes the same bytes, though the keys differ.
    for (std::size_t i = 0; i < size; ++i) package.data[i] = static_cast<std::uint8_t>(i * 31 + 7);

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    crypto_sign_keypair(public_key.data(), secret_key.data());
    std::array<unsigned char, 8> key_id{};
    randombytes_buf(key_id.data(), key_id.size());

    // 2 bytes of algorithm, 8 of key id and 32 of key make 42 bytes, which is 56 Base64 characters
    // without padding.
    std::string key_line = "Ed";
    key_line.append(key_id.begin(), key_id.end());
    key_line.append(public_key.begin(), public_key.end());
    package.public_key =
        base64("untrusted comment: minisign public key\n" + base64(key_line) + "\n");

    // Prehashed: the signature covers the 64-byte digest, not the package, so hashing is the only
    // step here whose signing cost grows with the size.
    const auto digest = blake2b_512(package.data);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                         secret_key.data());
    const std::string trusted_comment = "timestamp:0\tfile:package\thashed\tversion:1.0.0";
    // The second signature covers the raw 64 signature bytes followed by the trusted comment,
    // without the algorithm and key id. The comment written out below must be the same text, byte
    // for byte.
    std::string global_input(signature.begin(), signature.end());
    global_input += trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
    crypto_sign_detached(global_signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key.data());
    // Both signatures need the secret key, so it is wiped only after the second one.
    sodium_memzero(secret_key.data(), secret_key.size());

    // "ED" marks a signature of the digest, where the key line says "Ed". The key id has to be the
    // one in the key line, since it names the key to verify with.
    std::string signature_line = "ED";
    signature_line.append(key_id.begin(), key_id.end());
    signature_line.append(signature.begin(), signature.end());
    package.signature = base64("untrusted comment: signature\n" + base64(signature_line) +
                               "\ntrusted comment: " + trusted_comment + "\n" +
                               base64(global_signature.data(), global_signature.size()) + "\n");
    return package;
}

// Builds a package on first use and keeps it until the program ends, so both benchmarks and all
// rounds of a size work on the same bytes. The callers ask for it before their timed loop, which
// keeps signing out of the measurement. The returned reference stays good when other sizes are
// added, because a std::map doesn't move its elements.
const SignedPackage& package_of(std::int64_t mib) {
    static std::map<std::int64_t, SignedPackage> packages;
    auto found = packages.find(mib);
    if (found == packages.end()) {
        found = packages.emplace(mib, sign_in_memory(static_cast<std::size_t>(mib) * mebibyte))
                    .first;
    }
    return found->second;
}

void hash_only(benchmark::State& state) {
    const auto& package = package_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(blake2b_512(package.data));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(package.data.size()));
}

void verify(benchmark::State& state) {
    const auto& package = package_of(state.range(0));
    for (auto _ : state) {
        const auto status = quarnel::minisign::verify_package_signature(
            package.data, package.signature, package.public_key, "1.0.0", true);
        // A rejected package would otherwise be timed as if it had been verified. SkipWithError
        // doesn't leave the loop by itself, hence the break; the reporter then passes over the
        // run.
        if (!status.ok()) {
            state.SkipWithError(status.error().c_str());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(package.data.size()));
}

// Seconds per iteration; 0 stands for not measured yet.
struct Best {
    double cpu = 0;
    double real = 0;
};

// Without the test for 0 the starting value would win every comparison: lower(0, 0.21) is 0.21,
// then lower(0.21, 0.19) is 0.19.
double lower(double best, double seconds) { return best == 0 ? seconds : std::min(best, seconds); }

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as means aren't rounds of their own, and zero iterations would
            // divide by zero below.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
                continue;
            }
            const auto iterations = static_cast<double>(run.iterations);
            // All rounds share a function name and argument, so they meet in one entry.
            Best& best = best_[{run.run_name.function_name, run.run_name.args}];
            // The accumulated time covers the whole run: 2 s over 10 iterations is 0.2 s.
            best.cpu = lower(best.cpu, run.cpu_accumulated_time / iterations);
            best.real = lower(best.real, run.real_accumulated_time / iterations);
        }
    }

    void print_ratios() const {
        for (const std::int64_t mib : sizes_in_mib) {
            const auto args = std::to_string(mib);
            // The names and the argument text must match what main registers, or the lookup finds
            // nothing and the size is left out.
            const Best hashing = best_of("blake2b_512", args);
            const Best verifying = best_of("verify_package_signature", args);
            // Either side is missing when its runs failed or a command-line filter left them out.
            if (hashing.cpu == 0 || verifying.cpu == 0) continue;
            // With 0.210 s against 0.200 s the ratio is 1.050, printed with 210.0 ms vs 200.0 ms.
            std::printf(
                "ratio verify/blake2b_512 at %lld MiB: cpu %.3f (%.1f ms vs %.1f ms), "
                "wall %.3f (%.1f ms vs %.1f ms)\n",
                static_cast<long long>(mib), verifying.cpu / hashing.cpu, verifying.cpu * 1e3,
                hashing.cpu * 1e3, verifying.real / hashing.real, verifying.real * 1e3,
                hashing.real * 1e3);
        }
    }

private:
    Best best_of(const std::string& name, const std::string& args) const {
        const auto found = best_.find({name, args});
        return found == best_.end() ? Best{} : found->second;
    }

    std::map<std::pair<std::string, std::string>, Best> best_;
};

}  // namespace

int main(int argc, char** argv) {
    // Only a negative result is a failure; 1 means the library was initialised already.
    if (sodium_init() < 0) return 1;
    for (const std::int64_t mib : sizes_in_mib) {
        for (int round = 0; round < rounds; ++round) {
            // Registering the pair inside the round loop is what makes the two alternate: hash,
            // verify, hash, verify. Load that changes slowly then falls on both.
            benchmark::RegisterBenchmark("blake2b_512", hash_only)
                ->Arg(mib)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("verify_package_signature", verify)
                ->Arg(mib)->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
