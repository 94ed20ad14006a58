// Start-up's part in recording: puts the recording functions of the engine into the shell's
// service slots (state/shell_services.h), through which the tray starts and stops meetings and
// every ending of the program stops the recorder. Runs once, on the main thread, before the
// tray is built.
#pragma once

namespace kv::app {

void install_recording_services();

}  // namespace kv::app
