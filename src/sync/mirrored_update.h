// The program's self-update, as an organisation's mirror serves it.
//
// The updater reads a release manifest from its endpoint, a JSON object
//
//   {"version": "1.4.0", "notes": "...", "url": "https://.../kovalune-1.4.0.tar.gz",
//    "signature": "<minisign signature file of the package, or base64 of it>"}
//
// ("notes" may be missing or null). The endpoint's "{{target}}" and "{{arch}}" become
// "linux" and the machine's architecture (`uname -m`) at each fetch. The package is a
// gzip-compressed tar of the program folder; its address must be https, or on the endpoint's
// own origin (scheme, host and port). Redirects are not followed.
//
// Installing downloads the package into the data folder's "updates/" (0700) and checks its
// minisign signature (prehashed only) with the update key before anything else is written:
// a package that does not verify is deleted and nothing else changes. A verified package is
// unpacked (sync/update_archive.h) into "versions/{version}" and "versions/current", a
// symbolic link to that folder, is replaced by a rename. At the next start the program runs
// "versions/current/kovalune" when that version is newer than its own (`installed_update`).
//
// No lock of the program is held here; the network calls block the calling thread. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kv::sync {

inline constexpr std::string_view kMirrorUpdatePath = "/mirror/updates/{{target}}-{{arch}}.json";
inline constexpr std::string_view kNoUpdateKey = "This build has no key to check updates with.";
inline constexpr std::string_view kUpdateNotVerified = "The update's signature does not verify.";
inline constexpr std::string_view kUpdateBusy = "An update is already being installed.";
inline constexpr std::string_view kUpdateTarget = "linux";
// The environment variable that marks a program started by `installed_update`'s caller with
// the version it was started as; that version is not started again from itself.
inline constexpr const char* kUpdateGuardVariable = "KOVALUNE_UPDATE_STARTED";

// The update key of this build (-DKV_UPDATE_KEY=..., empty unless the build sets one), unless
// `use_update_key` replaced it.
[[nodiscard]] std::string update_key();
// Replaces the key that new updaters check packages with (tests use keys of their own); none
// goes back to the build's.
void use_update_key(std::optional<std::string> key);

// The machine's architecture as `uname -m` names it ("x86_64", "aarch64").
[[nodiscard]] std::string machine_arch();

// Versions are dotted decimal numbers ("1", "0.5.6", "10.0.12"); a missing part counts as 0.
[[nodiscard]] std::optional<std::vector<uint64_t>> parse_version(std::string_view text);
// True when `candidate` is a higher version than `running`; false when either is unreadable.
[[nodiscard]] bool newer_version(std::string_view candidate, std::string_view running);

// What the manifest offers.
struct Release {
    std::string version;
    std::string notes;  // empty when the manifest has none
    std::string url;
    std::string signature;
    std::string manifest_url;  // where the manifest came from (its origin may serve the package)
};

struct UpdaterSettings {
    std::string public_key = update_key();
    std::string running_version = KV_VERSION;
    std::string target = std::string(kUpdateTarget);
    std::string arch = machine_arch();
    std::filesystem::path data_dir;  // holds "updates/" and "versions/"
    std::chrono::milliseconds manifest_timeout{30000};
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds read_timeout{60000};  // a download that stalls this long fails
};

class Updater {
  public:
    // Called for every piece of the package received: its length, and the length the server
    // announced (none when it announced none).
    using Progress = std::function<void(uint64_t piece, std::optional<uint64_t> total)>;

    // An updater with these endpoints (tried in order; the first answer counts). Fails with
    // kNoUpdateKey when the settings have no key, and when no endpoint is an address.
    [[nodiscard]] static Result<Updater> build(std::vector<std::string> endpoints,
                                               UpdaterSettings settings);

    // The release the endpoint offers when it is newer than the running version; none when it
    // is not, or the endpoint answers 204.
    [[nodiscard]] Result<std::optional<Release>> check() const;

    // Downloads, verifies and installs the release (see above). The error is the step's:
    // "Download request failed with status: {status}", kUpdateNotVerified, an archive refusal;
    // kUpdateBusy while another installation runs in this process.
    [[nodiscard]] Status download_and_install(const Release& release,
                                              const Progress& progress) const;

    [[nodiscard]] const std::vector<std::string>& endpoints() const { return endpoints_; }

  private:
    Updater(std::vector<std::string> endpoints, UpdaterSettings settings)
        : endpoints_(std::move(endpoints)), settings_(std::move(settings)) {}
    [[nodiscard]] std::string endpoint_url(const std::string& endpoint) const;
    [[nodiscard]] Result<std::filesystem::path> download(const Release& release,
                                                         const Progress& progress) const;
    [[nodiscard]] Status install_package(const Release& release,
                                         const std::filesystem::path& package) const;

    std::vector<std::string> endpoints_;
    UpdaterSettings settings_;
};

// The mirror endpoint of an organisation server: its address without trailing "/" and
// kMirrorUpdatePath.
[[nodiscard]] std::string mirror_endpoint(std::string_view server_url);

// The folder of installed versions in the data folder, and its link to the current one.
[[nodiscard]] std::filesystem::path versions_dir(const std::filesystem::path& data_dir);

// The installed program to run instead of this one: "versions/current/kovalune" when the
// link names a version newer than `running`, the program is a file that can be run, and
// `guard` (the value of kUpdateGuardVariable, if any) is not that version. Answers the
// version and the program's path.
struct InstalledUpdate {
    std::string version;
    std::filesystem::path program;
};
[[nodiscard]] std::optional<InstalledUpdate> installed_update(
    const std::filesystem::path& data_dir, std::string_view running,
    std::optional<std::string_view> guard);

}  // namespace kv::sync
