// Native message dialogs for any thread: shown on the windowing thread as
// children of the app's window that has the keyboard (else of a shown one);
// the answer is handled on a thread of its own.
#pragma once

#include <functional>

#include "updates/updates.hpp"

namespace quarnel::shell {

void show_dialog(updates::Dialog dialog, std::function<void(bool affirmative)> on_answer);

}  // namespace quarnel::shell
