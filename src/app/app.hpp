#pragma once

namespace foldmix::app {

// Starts the installer and gives the main thread to the event loop until the
// application exits. Returns the process's exit status.
int run(bool automation);

}  // namespace foldmix::app
