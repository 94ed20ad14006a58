// An organisation's update mirror for the update tests: the stand-in organisation server
// (tools/kv_org_server) serving a manifest and a package, update packages written with
// libarchive as a maker (or an attacker) would write them, and signatures made with Debian's
// minisign.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "sync/minisign_key.h"
#include "sync/org_standin.h"

namespace kv::testing {

// One entry of a package.
struct PackageEntry {
    enum class Kind { File, Folder, Symlink, Hardlink, Device, Fifo };
    std::string name;
    Kind kind = Kind::File;
    std::string content;  // a file's bytes
    int mode = 0644;
    std::string link;  // the target of a link
};

inline PackageEntry file(std::string name, std::string content, int mode = 0644) {
    return PackageEntry{std::move(name), PackageEntry::Kind::File, std::move(content), mode, {}};
}
inline PackageEntry folder(std::string name) {
    return PackageEntry{std::move(name), PackageEntry::Kind::Folder, {}, 0755, {}};
}
// A link, a device or a pipe.
inline PackageEntry special(PackageEntry::Kind kind, std::string name, std::string link = {}) {
    return PackageEntry{std::move(name), kind, {}, 0644, std::move(link)};
}

// A gzip-compressed tar (pax) of the entries.
inline std::string package_bytes(const std::vector<PackageEntry>& entries) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        archive* a = archive_write_new();
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
        size_t used = 0;
        archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
        bool fits = true;
        for (const PackageEntry& e : entries) {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, e.name.c_str());
            archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
            archive_entry_set_mtime(entry, 1700000000, 0);
            switch (e.kind) {
                case PackageEntry::Kind::File:
                    archive_entry_set_filetype(entry, AE_IFREG);
                    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                    break;
                case PackageEntry::Kind::Folder:
                    archive_entry_set_filetype(entry, AE_IFDIR);
                    break;
                case PackageEntry::Kind::Symlink:
                    archive_entry_set_filetype(entry, AE_IFLNK);
                    archive_entry_set_symlink(entry, e.link.c_str());
                    break;
                case PackageEntry::Kind::Hardlink:
                    archive_entry_set_filetype(entry, AE_IFREG);
                    archive_entry_set_hardlink(entry, e.link.c_str());
                    break;
                case PackageEntry::Kind::Device:
                    archive_entry_set_filetype(entry, AE_IFCHR);
                    archive_entry_set_rdev(entry, makedev(1, 3));
                    break;
                case PackageEntry::Kind::Fifo:
                    archive_entry_set_filetype(entry, AE_IFIFO);
                    break;
            }
            if (archive_write_header(a, entry) != ARCHIVE_OK) fits = false;
            if (e.kind == PackageEntry::Kind::File && !e.content.empty() &&
                archive_write_data(a, e.content.data(), e.content.size()) < 0)
                fits = false;
            archive_entry_free(entry);
        }
        if (archive_write_close(a) != ARCHIVE_OK) fits = false;
        archive_write_free(a);
        if (fits) return std::string(buffer.data(), used);
        buffer.resize(buffer.size() * 4);
    }
}

// The tiny program that stands in for the new version's "kovalune" (tools/kv_update_probe).
inline std::string probe_program() {
    return read_text(OrgServer::program_dir() / "kv_update_probe");
}

// A package holding a runnable "kovalune" (the probe) and a data file beside it.
inline std::vector<PackageEntry> program_folder() {
    return {file("./kovalune", probe_program(), 0755), folder("./share"),
            file("./share/readme.txt", "the new version\n")};
}

// The signing key of the mirror's packages, made once per test program.
inline const MinisignKey& maker_key() {
    static const MinisignKey key;
    return key;
}

class UpdateMirror {
  public:
    static constexpr const char* kPackage = "kovalune-9.0.0.tar.gz";

    // Offers `version` with this package; the signature is the maker's over the package
    // unless one is given. `length`: whether the package is sent with a Content-Length.
    void offer(const std::string& version, const std::string& package,
               std::optional<std::string> signature = std::nullopt, bool length = true,
               std::optional<std::string> notes = std::string("Faster search."),
               std::optional<std::string> url = std::nullopt) {
        std::ofstream(dir_ / kPackage, std::ios::binary) << package;
        nlohmann::json manifest{
            {"version", version},
            {"url", url.value_or(server_.url() + "/mirror/packages/" + kPackage)},
            {"signature", signature.value_or(maker_key().sign(package))}};
        if (notes) manifest["notes"] = *notes;
        behave({{"updates", {{manifest_name(), manifest}}},
                {"packages",
                 {{kPackage, {{"file", (dir_ / kPackage).string()}, {"length", length}}}}}});
    }
    void behave(nlohmann::json how) {
        std::ofstream(dir_ / "behaviour.json") << how.dump();
        server_.behave(how);
    }
    // A copy of the behaviour last given.
    [[nodiscard]] std::filesystem::path behaviour_file() const { return dir_ / "behaviour.json"; }

    // "linux-{arch}.json", as the updater asks for it.
    static std::string manifest_name();
    [[nodiscard]] std::string url() const { return server_.url(); }
    [[nodiscard]] const OrgServer& server() const { return server_; }

  private:
    TempDir dir_;
    OrgServer server_;
};

inline std::string UpdateMirror::manifest_name() {
    utsname name{};
    ::uname(&name);
    return std::string("linux-") + name.machine + ".json";
}

}  // namespace kv::testing
