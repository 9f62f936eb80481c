// Sealed memory files: bytes that no process, this one included, can change
// any more, reachable by another program only through a path that this
// process's descriptor gives ("/proc/<pid>/fd/<n>"). Internal to the installer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace quarnel::installer::sealed_file {

// Whether the file may be run as a program (a script for sudo to start).
enum class Use { data, program };

// A memory file holding exactly these bytes, sealed against writing,
// growing, shrinking and further changes to its seals. A program where the
// system refuses executable memory files (vm.memfd_noexec = 2) becomes a
// private file instead, as private_program() makes it.
Result<Fd> make(const char* name, std::span<const std::uint8_t> bytes, Use use);

// A program file that only this user can read, made in a folder of its own
// (mode 0700) in the first of places that allows running programs, and
// removed with its folder at once: only the descriptor reaches it.
Result<Fd> private_program(const char* name, std::span<const std::uint8_t> bytes,
                           const std::vector<std::filesystem::path>& places);
// Where private_program looks: $XDG_RUNTIME_DIR, the cache folder, the
// temporary folder.
std::vector<std::filesystem::path> private_program_places();

// The path by which other processes open it while this process holds it.
std::string path_of(const Fd& file);

}  // namespace quarnel::installer::sealed_file
