// Sealed memory files: bytes that no process, this one included, can change
// any more, reachable by another program only through a path that this
// process's descriptor gives ("/proc/<pid>/fd/<n>"). Internal to the installer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace quarnel::update_client::sealed_file {

// Whether the file may be run as a program (a script for sudo to start).
enum class Use { data, program };

// A memory file holding exactly these bytes, sealed against writing,
// growing, shrinking and further changes to its seals.
Result<Fd> make(const char* name, std::span<const std::uint8_t> bytes, Use use);

// The path by which other processes open it while this process holds it.
std::string path_of(const Fd& file);

}  // namespace quarnel::update_client::sealed_file
