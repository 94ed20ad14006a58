#include "sync/mirrored_update.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "platform/path_check.h"
#include "runtime/http.h"
#include "sync/file_output.h"
#include "sync/server_address.h"
#include "sync/signed_code.h"
#include "sync/update_archive.h"

namespace kv::sync {
namespace {

namespace fs = std::filesystem;
namespace http = runtime::http;
using Json = nlohmann::json;

constexpr std::string_view kLog = "kovalune_desktop_lib::sync";
constexpr size_t kMaxManifestBytes = 1u << 20;
constexpr uint64_t kMaxPackageBytes = uint64_t{1} << 30;
constexpr size_t kPieceBytes = 64 * 1024;
constexpr std::string_view kProgramName = "kovalune";

#ifndef KV_UPDATE_KEY
#define KV_UPDATE_KEY ""
#endif

// Whether an installation is running in this process: one at a time.
base::Guarded<bool>& installing() {
    static base::Guarded<bool> flag{false};
    return flag;
}

base::Guarded<std::optional<std::string>>& key_override() {
    static base::Guarded<std::optional<std::string>> key;
    return key;
}

std::string replaced(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Scheme, host and port of an address (the port filled in from the scheme), or none.
std::optional<std::array<std::string, 3>> origin_of(const std::string& url) {
    struct UrlDeleter {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    std::array<std::string, 3> out;
    const std::array<std::pair<CURLUPart, unsigned>, 3> parts = {
        std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
        std::pair{CURLUPART_PORT, unsigned{CURLU_DEFAULT_PORT}}};
    for (size_t i = 0; i < parts.size(); ++i) {
        char* value = nullptr;
        if (curl_url_get(handle.get(), parts[i].first, &value, parts[i].second) != CURLUE_OK ||
            !value)
            return std::nullopt;
        out[i] = value;
        curl_free(value);
    }
    return out;
}

// The package may come from any https address, or from the manifest's own origin.
Status package_address_allowed(const std::string& package, const std::string& manifest) {
    const auto from = origin_of(package);
    if (from && (*from)[0] == "https") return ok();
    if (from && from == origin_of(manifest)) return ok();
    return fail(fmt::format(
        "The update's package address must be https or on the mirror itself: {}", package));
}

Result<Release> read_manifest(const std::string& body, const std::string& manifest_url) {
    const Json j = Json::parse(body, nullptr, false);
    if (!j.is_object()) return fail("The update manifest is not readable: not a JSON object");
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Release release;
    release.manifest_url = manifest_url;
    for (auto [key, into] : {std::pair{"version", &release.version}, std::pair{"url", &release.url},
                             std::pair{"signature", &release.signature}}) {
        auto value = text(key);
        if (!value || value->empty())
            return fail(fmt::format("The update manifest is not readable: no \"{}\"", key));
        *into = std::move(*value);
    }
    if (!parse_version(release.version))
        return fail(fmt::format(
            "The update manifest is not readable: the version \"{}\" is not dotted numbers",
            release.version));
    if (auto it = j.find("notes"); it != j.end() && !it->is_null()) {
        if (!it->is_string())
            return fail("The update manifest is not readable: \"notes\" is not a text");
        release.notes = it->get<std::string>();
    }
    return release;
}

std::optional<uint64_t> announced_length(const http::Response& response) {
    auto header = response.header("Content-Length");
    if (!header) return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), value);
    if (ec != std::errc() || end != header->data() + header->size()) return std::nullopt;
    return value;
}

// A folder made (or kept) with exactly this mode.
Status private_folder(const fs::path& dir, fs::perms mode) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) fs::permissions(dir, mode, fs::perm_options::replace, ec);
    if (ec) return fail(fmt::format("cannot make {}: {}", dir.string(), ec.message()));
    return ok();
}

}  // namespace

std::string update_key() {
    if (auto key = *base::lock(key_override())) return *key;
    return KV_UPDATE_KEY;
}

void use_update_key(std::optional<std::string> key) {
    *base::lock(key_override()) = std::move(key);
}

std::string machine_arch() {
    utsname name{};
    if (::uname(&name) != 0) return "unknown";
    return name.machine;
}

std::optional<std::vector<uint64_t>> parse_version(std::string_view text) {
    std::vector<uint64_t> parts;
    size_t start = 0;
    while (true) {
        const size_t end = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        uint64_t value = 0;
        const auto [stop, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 9 || ec != std::errc() ||
            stop != part.data() + part.size())
            return std::nullopt;
        parts.push_back(value);
        if (end == text.size()) return parts;
        start = end + 1;
    }
}

bool newer_version(std::string_view candidate, std::string_view running) {
    auto a = parse_version(candidate);
    auto b = parse_version(running);
    if (!a || !b) return false;
    const size_t n = std::max(a->size(), b->size());
    a->resize(n, 0);
    b->resize(n, 0);
    return *a > *b;
}

std::string mirror_endpoint(std::string_view server_url) {
    return without_trailing_slashes(server_url) + std::string(kMirrorUpdatePath);
}

fs::path versions_dir(const fs::path& data_dir) {
    return data_dir / "versions";
}

Result<Updater> Updater::build(std::vector<std::string> endpoints, UpdaterSettings settings) {
    if (base::trim(settings.public_key).empty()) return fail(std::string(kNoUpdateKey));
    if (endpoints.empty()) return fail("An updater needs an endpoint.");
    Updater updater(std::move(endpoints), std::move(settings));
    for (const std::string& endpoint : updater.endpoints_)
        if (!origin_of(updater.endpoint_url(endpoint)))
            return fail(fmt::format("The update endpoint is not an address: {}", endpoint));
    return updater;
}

std::string Updater::endpoint_url(const std::string& endpoint) const {
    return replaced(replaced(endpoint, "{{target}}", settings_.target), "{{arch}}", settings_.arch);
}

Result<std::optional<Release>> Updater::check() const {
    std::string last_error;
    for (const std::string& endpoint : endpoints_) {
        const std::string url = endpoint_url(endpoint);
        http::Request request;
        request.url = url;
        request.timeout = settings_.manifest_timeout;
        request.connect_timeout = settings_.connect_timeout;
        request.header("Accept", "application/json");
        auto response = http::send(request);
        if (!response) {
            last_error =
                fmt::format("The update manifest could not be fetched: {}", response.error());
            continue;
        }
        if (response->status() == 204) return std::nullopt;
        if (!response->success()) {
            last_error =
                fmt::format("The update server answered with status: {}", response->status());
            continue;
        }
        auto body = response->read_all(kMaxManifestBytes);
        if (!body) {
            last_error = fmt::format("The update manifest could not be read: {}", body.error());
            continue;
        }
        Release release = KV_TRY(read_manifest(*body, url));
        if (!newer_version(release.version, settings_.running_version)) return std::nullopt;
        return release;
    }
    return fail(last_error);
}

Result<fs::path> Updater::download(const Release& release, const Progress& progress) const {
    KV_TRY(package_address_allowed(release.url, release.manifest_url));
    const fs::path dir = settings_.data_dir / "updates";
    KV_TRY(private_folder(dir, fs::perms::owner_all));
    const fs::path path = dir / fmt::format("kovalune-{}.tar.gz", release.version);
    std::error_code ec;
    fs::remove(path, ec);

    // Any failure from here removes what was written.
    auto attempt = [&]() -> Status {
        platform::OpenFile file(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), 0);
        if (file.fd() < 0)
            return fail(fmt::format("cannot write the update: {}", std::strerror(errno)));
        http::Request request;
        request.url = release.url;
        request.connect_timeout = settings_.connect_timeout;
        request.read_timeout = settings_.read_timeout;
        auto response = KV_TRY(http::send(request));
        if (!response.success())
            return fail(fmt::format("Download request failed with status: {}", response.status()));
        const std::optional<uint64_t> total = announced_length(response);
        if (total && *total > kMaxPackageBytes)
            return fail("The update package is larger than 1 GiB.");
        if (sodium_init() < 0) return fail("cannot start the signature check");
        crypto_generichash_state hash;
        crypto_generichash_init(&hash, nullptr, 0, kDigestBytes);
        std::vector<char> piece(kPieceBytes);
        uint64_t received = 0;
        for (;;) {
            const size_t n = KV_TRY(response.read(piece.data(), piece.size()));
            if (n == 0) break;
            received += n;
            if (received > kMaxPackageBytes)
                return fail("The update package is larger than 1 GiB.");
            crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()),
                                      n);
            KV_TRY(write_all(file.fd(), piece.data(), n, "the update"));
            if (progress) progress(n, total);
        }
        if (::fsync(file.fd()) != 0)
            return fail(fmt::format("cannot write the update: {}", std::strerror(errno)));
        std::array<unsigned char, kDigestBytes> digest{};
        crypto_generichash_final(&hash, digest.data(), digest.size());
        const std::vector<std::string> keys{settings_.public_key};
        if (!verify_signed_digest(digest, release.signature, keys))
            return fail(std::string(kUpdateNotVerified));
        return ok();
    };
    if (Status done = attempt(); !done) {
        fs::remove(path, ec);
        return fail(done.error());
    }
    return path;
}

Status Updater::install_package(const Release& release, const fs::path& package) const {
    const fs::path versions = versions_dir(settings_.data_dir);
    KV_TRY(private_folder(versions, fs::perms(0755)));
    std::error_code ec;
    const fs::path staging = versions / (".unpacking-" + release.version);
    fs::remove_all(staging, ec);
    KV_TRY(unpack_update(package, staging));
    const fs::path program = staging / kProgramName;
    if (!fs::is_regular_file(fs::symlink_status(program, ec)) ||
        ::access(program.c_str(), X_OK) != 0) {
        fs::remove_all(staging, ec);
        return fail("The update package holds no program \"kovalune\".");
    }
    // A folder of the same version from before is moved aside first, then removed.
    const fs::path final_dir = versions / release.version;
    const fs::path replaced_dir = versions / (".replaced-" + release.version);
    fs::remove_all(replaced_dir, ec);
    if (fs::exists(fs::symlink_status(final_dir, ec))) fs::rename(final_dir, replaced_dir, ec);
    fs::rename(staging, final_dir, ec);
    if (ec) {
        fs::remove_all(staging, ec);
        return fail(fmt::format("cannot put the update in place: {}", ec.message()));
    }
    fs::remove_all(replaced_dir, ec);
    // The link moves in one step: a start sees the old version or the new, never none.
    const fs::path next = versions / ".current-next";
    fs::remove(next, ec);
    fs::create_symlink(release.version, next, ec);
    if (!ec) fs::rename(next, versions / "current", ec);
    if (ec) return fail(fmt::format("cannot make the update current: {}", ec.message()));
    return ok();
}

Status Updater::download_and_install(const Release& release, const Progress& progress) const {
    if (!parse_version(release.version))
        return fail(fmt::format("not a version: {}", release.version));
    {
        auto busy = base::lock(installing());
        if (*busy) return fail(std::string(kUpdateBusy));
        *busy = true;
    }
    struct Done {
        ~Done() { *base::lock(installing()) = false; }
    } done;
    const fs::path package = KV_TRY(download(release, progress));
    Status installed = install_package(release, package);
    std::error_code ec;
    fs::remove(package, ec);
    if (installed)
        KV_INFO(kLog, "update: version {} installed; it runs from the next start", release.version);
    return installed;
}

std::optional<InstalledUpdate> installed_update(const fs::path& data_dir, std::string_view running,
                                                std::optional<std::string_view> guard) {
    std::error_code ec;
    const fs::path link = versions_dir(data_dir) / "current";
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return std::nullopt;
    const std::string version = target.string();
    if (!parse_version(version) || !newer_version(version, running)) return std::nullopt;
    if (guard && *guard == version) return std::nullopt;
    fs::path program = versions_dir(data_dir) / version / kProgramName;
    if (!fs::is_regular_file(fs::symlink_status(program, ec)) ||
        ::access(program.c_str(), X_OK) != 0)
        return std::nullopt;
    return InstalledUpdate{version, std::move(program)};
}

}  // namespace kv::sync
