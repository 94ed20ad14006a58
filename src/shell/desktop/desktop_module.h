// The desktop host as a module of its own (platform::kDesktopModuleName): the program loads it only
// when it is to show windows, so that `kovalune --headless` maps none of GTK, WebKitGTK and
// what they bring. The module holds the sources of this folder and nothing else; the rest it
// takes from the program that loads it, which exports its symbols for that reason. Tests and
// benchmarks link the same sources directly.
//
// Its one entry point has C linkage, so that the program finds it by this plain name.
#pragma once

#include <string>
#include <string_view>

#include "shell/host/host.h"

namespace kv::shell::desktop {

inline constexpr const char* kFactorySymbol = "kv_desktop_create_host";

// Why there is no desktop host to make, when the environment names no display.
inline constexpr std::string_view kNoDisplay =
    "DISPLAY is not set, so there is no X display to open";

// The entry point: the desktop host for `config`, made on the calling thread (which becomes
// its GTK thread, as GtkHost::create says), owned by the caller from then on; nullptr with the
// reason in `error` when it cannot be made. `program_version` is the loading program's
// version: a module of another version refuses, since the two share every type.
using HostFactory = Host* (*)(const AppConfig* config, const char* program_version,
                              std::string* error);

// A start that stops shown where a desktop user sees it: a small dialog on the calling (GTK)
// thread with the sentence and a button that opens the data folder. Answers 1 when that button
// was chosen, 0 when the dialog was closed, -1 when no dialog could be shown (a desktop
// notification with the sentence was sent instead).
inline constexpr const char* kRefusalSymbol = "kv_desktop_show_refusal";
using RefusalDialog = int (*)(const char* title, const char* sentence);

}  // namespace kv::shell::desktop

extern "C" int kv_desktop_show_refusal(const char* title, const char* sentence);

extern "C" kv::shell::Host* kv_desktop_create_host(const kv::shell::AppConfig* config,
                                                   const char* program_version, std::string* error);
