#pragma once

namespace app {

// Start-up: the login-shell import thread, the window shell with its
// dialog and opener functions, the shared job state and the dispatcher; then
// the shell's event loop on the main thread. Returns the status of a start
// that failed; after the window it ends the process itself, without the
// static destructors that threads still running may use.
int run(int argc, char** argv);

}  // namespace app
