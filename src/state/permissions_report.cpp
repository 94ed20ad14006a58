#include "state/permissions_report.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "json/kinds.h"
#include "winutil/launch_at_login.h"

namespace kv::state {

void write_json(json::Writer& w, const PermissionsReport& report) {
    w.begin_object();
    json::member(w, "accessibilityTrusted", report.accessibility_trusted);
    json::member(w, "accessibilityWorks", report.accessibility_works);
    json::member(w, "bundled", report.bundled);
    json::member(w, "listedAs", report.listed_as);
    json::member(w, "executable", report.executable);
    json::member(w, "launchAtLogin", report.launch_at_login);
    json::member(w, "staleGrant", false);
    json::member(w, "screenRecording", report.screen_recording);
    w.end_object();
}

PermissionsReport permissions_report_for(std::string_view executable, bool launch_at_login,
                                         bool screen_recording) {
    PermissionsReport report;
    report.executable = executable;
    report.launch_at_login = launch_at_login;
    report.screen_recording = screen_recording;
    std::string lower(executable);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (executable.find(".app/Contents/MacOS/") != std::string_view::npos) {
        report.bundled = true;
    } else {
        // A development build runs from the build tree's "target" folder.
        report.bundled = lower.find("\\target\\") == std::string::npos &&
                         lower.find("/target/") == std::string::npos;
    }
    if (report.bundled) {
        report.listed_as = "Kovalune";
    } else {
        std::string stem = std::filesystem::path(executable).stem().string();
        report.listed_as = stem.empty() ? "this program" : stem;
    }
    return report;
}

PermissionsReport permissions_report(const std::function<bool()>& screen_recording_check) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string executable = ec ? std::string() : exe.string();
    bool screen = screen_recording_check ? screen_recording_check() : false;
    return permissions_report_for(executable, winutil::launch_at_login_enabled(), screen);
}

}  // namespace kv::state
