// Starting a detached thread without letting its failure end the process.
#pragma once

#include <functional>

#include "base/result.hpp"

namespace quarnel::threads {

// Runs job on a new detached thread, or returns why none could be started.
Status start_detached(std::function<void()> job);

}  // namespace quarnel::threads
