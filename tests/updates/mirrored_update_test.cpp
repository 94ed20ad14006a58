// The updater against the stand-in mirror on 127.0.0.1: manifests, downloads with and without
// a length, signatures made by minisign, packages written by libarchive, and what an install
// leaves in the data folder.
#include "sync/mirrored_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "sync/update_archive.h"
#include "updates/update_mirror.h"

namespace kv::sync {
namespace {

namespace fs = std::filesystem;
using testing::PackageEntry;
using testing::UpdateMirror;
using Kind = PackageEntry::Kind;
using testing::file;
using testing::folder;
using testing::special;

// Every file below the folder, as "name" (folders end in "/"), sorted.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string name = e.path().lexically_relative(dir).string();
        if (e.is_symlink())
            name += " -> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            name += "/";
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(UpdateVersions, DottedNumbersCompareByNumberWithMissingPartsAsZero) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{{"0.5.7", "0.5.6", true},
                                           {"0.10.0", "0.9.9", true},
                                           {"1", "0.5.6", true},
                                           {"0.5.6", "0.5.6", false},
                                           {"0.5.6.0", "0.5.6", false},
                                           {"0.5.6.1", "0.5.6", true},
                                           {"0.5.5", "0.5.6", false},
                                           {"v1.0", "0.5.6", false},
                                           {"1.0-beta", "0.5.6", false},
                                           {"1..0", "0.5.6", false},
                                           {"", "0.5.6", false},
                                           {"1.0.", "0.5.6", false},
                                           {"99999999999999999999", "0.5.6", false}})
        EXPECT_EQ(newer_version(c.candidate, c.running), c.newer)
            << c.candidate << " vs " << c.running;
}

TEST(UpdateVersions, TheMirrorEndpointKeepsOneSlashAndThePlaceholders) {
    for (const char* server :
         {"https://org.example", "https://org.example/", "https://org.example//"})
        EXPECT_EQ(mirror_endpoint(server),
                  "https://org.example/mirror/updates/{{target}}-{{arch}}.json")
            << server;
}

// --- Unpacking --------------------------------------------------------------------------

class UpdateArchive : public ::testing::Test {
  protected:
    Status unpack(const std::vector<PackageEntry>& entries, uint64_t limit = kMaxUnpackedBytes) {
        std::ofstream(dir_ / "p.tar.gz", std::ios::binary) << testing::package_bytes(entries);
        return unpack_update(dir_ / "p.tar.gz", dir_ / "out", limit);
    }
    testing::TempDir dir_;
};

TEST_F(UpdateArchive, PlainFilesAndFoldersUnpackWithTheirModesCut) {
    ASSERT_TRUE(
        unpack({file("./kovalune", "#!", 04755), folder("lib/"), file("lib/a.so", "so", 0666),
                file("share/deep/x.txt", "x"), folder("./")}));
    EXPECT_EQ(tree(dir_ / "out"),
              (std::vector<std::string>{"kovalune", "lib/", "lib/a.so", "share/", "share/deep/",
                                        "share/deep/x.txt"}));
    EXPECT_EQ(testing::read_text(dir_ / "out/lib/a.so"), "so");
    auto mode = [&](const char* name) {
        struct stat st {};
        ::stat((dir_ / "out" / name).c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("kovalune"), 0755u);  // no set-user-id
    EXPECT_EQ(mode("lib/a.so"), 0644u);  // nobody else writes
}

TEST_F(UpdateArchive, NamesOutsideTheFolderLinksAndSpecialFilesRefuseTheWholePackage) {
    struct Case {
        PackageEntry entry;
        const char* error;
    };
    const std::vector<Case> cases = {
        {file("../x", "x"), "The update package names a file outside its folder: ../x"},
        {file("a/../../x", "x"), "The update package names a file outside its folder: a/../../x"},
        {file("/etc/x", "x"), "The update package names a file outside its folder: /etc/x"},
        {folder("a/.."), "The update package names a file outside its folder: a/../"},
        {special(Kind::Symlink, "lib", "/etc"), "The update package holds a link: lib"},
        {special(Kind::Symlink, "ok", "kovalune"), "The update package holds a link: ok"},
        {special(Kind::Hardlink, "hard", "kovalune"), "The update package holds a link: hard"},
        {special(Kind::Device, "null"), "The update package holds a device or special file: null"},
        {special(Kind::Fifo, "pipe"), "The update package holds a device or special file: pipe"},
    };
    for (const Case& c : cases) {
        // The refused entry comes after a good file: what was written before it goes too.
        Status done = unpack({file("kovalune", "#!", 0755), c.entry});
        ASSERT_FALSE(done) << c.entry.name;
        EXPECT_EQ(done.error(), c.error);
        EXPECT_FALSE(fs::exists(dir_ / "out")) << c.entry.name;
        EXPECT_FALSE(fs::exists(dir_ / "x"));  // where "../x" would have gone
    }
}

TEST_F(UpdateArchive, ContentBeyondTheLimitAndUnreadableBytesAreRefused) {
    Status big = unpack({file("a", std::string(600, 'a')), file("b", std::string(600, 'b'))}, 1000);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "The update package unpacks to more than 1 GiB.");
    EXPECT_FALSE(fs::exists(dir_ / "out"));

    std::string bytes = testing::package_bytes(testing::program_folder());
    std::ofstream(dir_ / "cut.tar.gz", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    Status cut = unpack_update(dir_ / "cut.tar.gz", dir_ / "out");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("The update package cannot be read: ")) << cut.error();
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// --- Checking and installing against the mirror ------------------------------------------

class UpdateInstall : public ::testing::Test {
  protected:
    Updater updater(const std::string& key = testing::maker_key().pub()) {
        UpdaterSettings settings;
        settings.public_key = key;
        settings.running_version = "0.5.6";
        settings.data_dir = data_.path();
        auto built = Updater::build({mirror_endpoint(mirror_.url() + "/")}, settings);
        EXPECT_TRUE(built) << built.error();
        return std::move(*built);
    }
    // The check, then the installation; the pieces' lengths and announced totals.
    Status install(std::vector<std::pair<uint64_t, std::optional<uint64_t>>>* pieces = nullptr) {
        Updater u = updater();
        auto release = u.check();
        if (!release) return fail(release.error());
        if (!*release) return fail("nothing newer");
        return u.download_and_install(**release, [&](uint64_t n, std::optional<uint64_t> total) {
            if (pieces) pieces->emplace_back(n, total);
        });
    }
    void expect_nothing_installed() {
        EXPECT_EQ(tree(data_ / "versions"), std::vector<std::string>{});
        EXPECT_EQ(tree(data_ / "updates"), std::vector<std::string>{});
        EXPECT_FALSE(installed_update(data_.path(), "0.5.6", std::nullopt));
    }
    testing::TempDir data_;
    UpdateMirror mirror_;
};

TEST_F(UpdateInstall, TheCheckOffersOnlyANewerVersionWithItsNotes) {
    struct Case {
        std::string version;
        std::optional<std::string> notes;
        std::optional<std::string> offered_notes;  // none: nothing offered
    };
    for (const Case& c : std::vector<Case>{{"9.0.0", "Faster search.", "Faster search."},
                                           {"0.5.7", std::nullopt, ""},
                                           {"0.5.6", "same", std::nullopt},
                                           {"0.4.0", "older", std::nullopt}}) {
        mirror_.offer(c.version, "package", std::string("sig"), true, c.notes);
        auto release = updater().check();
        ASSERT_TRUE(release) << release.error();
        ASSERT_EQ(release->has_value(), c.offered_notes.has_value()) << c.version;
        if (!*release) continue;
        EXPECT_EQ((*release)->version, c.version);
        EXPECT_EQ((*release)->notes, *c.offered_notes);
    }
    // The placeholders were filled in: the stand-in saw the machine's manifest name.
    EXPECT_EQ(mirror_.server().requests().back()["path"],
              "/mirror/updates/" + UpdateMirror::manifest_name());
}

TEST_F(UpdateInstall, AMirrorThatFailsOrSendsNoManifestGivesTheReason) {
    struct Case {
        nlohmann::json answer;
        std::string error;
    };
    const std::string path = "/mirror/updates/" + UpdateMirror::manifest_name();
    const std::vector<Case> cases = {
        {{{"status", 500}, {"body", "down"}}, "The update server answered with status: 500"},
        {{{"status", 404}}, "The update server answered with status: 404"},
        {{{"body", "not json"}}, "The update manifest is not readable: not a JSON object"},
        {{{"body", R"({"version":"9.0","url":"u"})"}},
         "The update manifest is not readable: no \"signature\""},
        {{{"body", R"({"version":"9.0-rc1","url":"u","signature":"s"})"}},
         "The update manifest is not readable: the version \"9.0-rc1\" is not dotted numbers"},
        {{{"body", R"({"version":"9.0","url":"u","signature":"s","notes":3})"}},
         "The update manifest is not readable: \"notes\" is not a text"},
    };
    for (const Case& c : cases) {
        mirror_.behave({{"answers", {{path, c.answer}}}});
        auto release = updater().check();
        ASSERT_FALSE(release) << c.answer.dump();
        EXPECT_EQ(release.error(), c.error);
    }
    mirror_.behave({{"answers", {{path, {{"status", 204}}}}}});
    auto none = updater().check();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
}

TEST_F(UpdateInstall, AnUpdaterNeedsAKey) {
    for (const char* key : {"", "  \n"}) {
        UpdaterSettings settings;
        settings.public_key = key;
        auto built = Updater::build({mirror_endpoint(mirror_.url())}, settings);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), "This build has no key to check updates with.");
    }
}

TEST_F(UpdateInstall, AVerifiedPackageBecomesTheCurrentVersionWithProgressPerPiece) {
    for (bool length : {true, false}) {
        SCOPED_TRACE(length ? "with a length" : "chunked, without a length");
        const std::string package = testing::package_bytes(testing::program_folder());
        mirror_.offer("9.0.0", package, std::nullopt, length);
        std::vector<std::pair<uint64_t, std::optional<uint64_t>>> pieces;
        ASSERT_TRUE(install(&pieces));

        EXPECT_EQ(tree(data_ / "versions"),
                  (std::vector<std::string>{"9.0.0/", "9.0.0/kovalune", "9.0.0/share/",
                                            "9.0.0/share/readme.txt", "current -> 9.0.0"}));
        EXPECT_EQ(testing::read_text(data_ / "versions/current/kovalune"),
                  testing::probe_program());
        // The download is gone; its folder is private.
        EXPECT_EQ(tree(data_ / "updates"), std::vector<std::string>{});
        EXPECT_EQ(fs::status(data_ / "updates").permissions(), fs::perms::owner_all);

        ASSERT_FALSE(pieces.empty());
        uint64_t done = 0;
        for (const auto& [n, total] : pieces) {
            done += n;
            EXPECT_EQ(total, length ? std::optional<uint64_t>(package.size()) : std::nullopt);
        }
        EXPECT_EQ(done, package.size());
        if (!length) {
            EXPECT_GT(pieces.size(), 1u);  // the stand-in sends 4 KiB at a time
        }
        auto update = installed_update(data_.path(), "0.5.6", std::nullopt);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->version, "9.0.0");
        EXPECT_EQ(update->program, data_ / "versions/9.0.0/kovalune");
    }
}

TEST_F(UpdateInstall, APackageThatDoesNotVerifyOrComesFromElsewhereInstallsNothing) {
    const std::string good = testing::package_bytes(testing::program_folder());
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    const testing::MinisignKey other;
    const std::string escaping =
        testing::package_bytes({file("kovalune", "#!", 0755), file("../x", "x")});
    const int port = mirror_.server().port();
    struct Case {
        const char* what;
        std::string package;
        std::optional<std::string> signature;
        std::optional<std::string> url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a flipped byte", flipped, testing::maker_key().sign(good), std::nullopt,
         "The update's signature does not verify."},
        {"a legacy signature", good, testing::maker_key().sign(good, true), std::nullopt,
         "The update's signature does not verify."},
        {"another key", good, other.sign(good), std::nullopt,
         "The update's signature does not verify."},
        {"an edited trusted comment", good,
         [&] {
             std::string sig = testing::maker_key().sign(good);
             const size_t at = sig.find("timestamp:1");
             sig.replace(at, 11, "timestamp:2");
             return sig;
         }(),
         std::nullopt, "The update's signature does not verify."},
        {"no signature at all", good, std::string("not a signature"), std::nullopt,
         "The update's signature does not verify."},
        {"\"../x\" in the archive", escaping, std::nullopt, std::nullopt,
         "The update package names a file outside its folder: ../x"},
        {"no program in it", testing::package_bytes({file("readme", "x")}), std::nullopt,
         std::nullopt, "The update package holds no program \"kovalune\"."},
        {"plain http to another origin", good, std::nullopt,
         "http://localhost:" + std::to_string(port) + "/mirror/packages/kovalune-9.0.0.tar.gz",
         "The update's package address must be https or on the mirror itself: http://localhost:" +
             std::to_string(port) + "/mirror/packages/kovalune-9.0.0.tar.gz"},
        {"a package the mirror lacks", good, std::nullopt,
         mirror_.url() + "/mirror/packages/gone.tar.gz",
         "Download request failed with status: 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mirror_.offer("9.0.0", c.package, c.signature, true, "notes", c.url);
        Status done = install();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
        expect_nothing_installed();
    }
}

TEST_F(UpdateInstall, ANewerInstallMovesTheLinkAndKeepsTheOlderFolder) {
    mirror_.offer("9.0.0", testing::package_bytes(testing::program_folder()));
    ASSERT_TRUE(install());
    mirror_.offer("9.1.0", testing::package_bytes({file("kovalune", "v9.1", 0755)}));
    ASSERT_TRUE(install());
    EXPECT_EQ(fs::read_symlink(data_ / "versions/current"), "9.1.0");
    EXPECT_EQ(testing::read_text(data_ / "versions/current/kovalune"), "v9.1");
    EXPECT_TRUE(fs::exists(data_ / "versions/9.0.0/kovalune"));
    // A failed later install leaves the current version as it was.
    mirror_.offer("9.2.0", testing::package_bytes(testing::program_folder()), std::string("bad"));
    ASSERT_FALSE(install());
    EXPECT_EQ(fs::read_symlink(data_ / "versions/current"), "9.1.0");
}

TEST(UpdateStart, OnlyANewerRunnableVersionNotStartedBeforeIsStarted) {
    testing::TempDir data;
    fs::create_directories(data / "versions/9.0.0");
    std::ofstream(data / "versions/9.0.0/kovalune") << "#!";
    EXPECT_FALSE(installed_update(data.path(), "0.5.6", std::nullopt)) << "no link yet";
    fs::create_symlink("9.0.0", data / "versions/current");
    EXPECT_FALSE(installed_update(data.path(), "0.5.6", std::nullopt)) << "not runnable";
    fs::permissions(data / "versions/9.0.0/kovalune", fs::perms(0755));

    struct Case {
        const char* running;
        std::optional<std::string_view> guard;
        bool started;
    };
    for (const Case& c : std::vector<Case>{{"0.5.6", std::nullopt, true},
                                           {"0.5.6", "8.0.0", true},
                                           {"0.5.6", "9.0.0", false},
                                           {"9.0.0", std::nullopt, false},
                                           {"9.1", std::nullopt, false}})
        EXPECT_EQ(installed_update(data.path(), c.running, c.guard).has_value(), c.started)
            << c.running << " " << c.guard.value_or("-");

    fs::remove(data / "versions/current");
    fs::create_symlink("../../elsewhere", data / "versions/current");
    EXPECT_FALSE(installed_update(data.path(), "0.5.6", std::nullopt))
        << "a link that is no version";
}

}  // namespace
}  // namespace kv::sync
