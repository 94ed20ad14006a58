#include "files/file_kinds.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "base/utf8_lossy.h"

namespace kv::files {
namespace {

constexpr std::array<std::string_view, 15> kDocuments = {"pdf", "doc",  "docx", "ppt",   "pptx",
                                                         "xls", "xlsx", "rtf",  "key",   "odt",
                                                         "ods", "odp",  "epub", "pages", "numbers"};
constexpr std::array<std::string_view, 7> kPictures = {"png", "jpg",  "jpeg", "heic",
                                                       "tif", "tiff", "webp"};
constexpr std::array<std::string_view, 74> kTexts = {
    "txt",        "md",         "markdown", "rst",       "adoc",         "org", "tex",   "csv",
    "tsv",        "html",       "htm",      "css",       "scss",         "svg", "ts",    "tsx",
    "js",         "jsx",        "mjs",      "cjs",       "py",           "rs",  "go",    "java",
    "kt",         "kts",        "swift",    "m",         "mm",           "c",   "h",     "cc",
    "cpp",        "hpp",        "cs",       "rb",        "php",          "pl",  "lua",   "dart",
    "scala",      "ex",         "exs",      "erl",       "hs",           "clj", "vue",   "svelte",
    "sh",         "bash",       "zsh",      "fish",      "sql",          "r",   "json",  "yaml",
    "yml",        "toml",       "ini",      "cfg",       "conf",         "xml", "plist", "gradle",
    "properties", "dockerfile", "makefile", "gitignore", "editorconfig", "srt", "vtt",   "sbv",
    "patch",      "diff"};
constexpr std::array<std::string_view, 10> kTextNames = {
    "todo",     "notes",    "readme",   "license",   "licence",
    "makefile", "procfile", "brewfile", "changelog", "dockerfile"};
constexpr std::array<std::string_view, 30> kSkippedFolders = {
    "node_modules", "Library",     "target",        ".git",        ".Trash",
    "venv",         ".venv",       "__pycache__",   "dist",        "build",
    "out",          "vendor",      "Pods",          "DerivedData", ".next",
    ".nuxt",        ".svelte-kit", ".cache",        ".gradle",     ".idea",
    ".tox",         ".mypy_cache", ".pytest_cache", "coverage",    "bower_components",
    "Carthage",     ".terraform",  "site-packages", ".cargo",      ".rustup"};
constexpr std::array<std::string_view, 13> kSecretFragments = {
    "id_rsa",    "id_ed25519", "credentials", "secrets", "secret",      ".pem",           ".p12",
    ".keychain", ".netrc",     ".npmrc",      ".pgpass", "known_hosts", "authorized_keys"};
constexpr std::array<std::string_view, 11> kArtefactEndings = {
    ".lock",     "-lock.json", ".min.js", ".min.css", ".map", ".bundle.js",
    ".chunk.js", ".pyc",       ".class",  ".o",       ".d.ts"};
constexpr std::array<std::string_view, 8> kScanKinds = {"pdf",  "png", "jpg",  "jpeg",
                                                        "heic", "tif", "tiff", "webp"};

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

std::optional<std::string> extension_of(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return base::ascii_lower(name.substr(dot + 1));
}

std::optional<Kind> kind_of_extension(std::string_view ext) {
    if (among(kDocuments, ext)) return Kind::Document;
    if (among(kPictures, ext)) return Kind::Picture;
    if (among(kTexts, ext)) return Kind::Text;
    return std::nullopt;
}

bool is_indexable_extension(std::string_view ext) {
    return kind_of_extension(ext).has_value();
}

bool is_text_name(std::string_view lower_name) {
    return among(kTextNames, lower_name);
}

bool is_skipped_folder(std::string_view name) {
    return among(kSkippedFolders, name);
}

bool is_never_read(std::string_view lower_name) {
    for (auto fragment : kSecretFragments)
        if (lower_name.find(fragment) != std::string_view::npos) return true;
    for (auto ending : kArtefactEndings)
        if (lower_name.ends_with(ending)) return true;
    return false;
}

std::optional<uint64_t> size_limit(std::string_view lower_name) {
    const std::optional<std::string> ext = extension_of(lower_name);
    if (!ext)
        return is_text_name(lower_name) ? std::optional<uint64_t>(kTextSizeLimit) : std::nullopt;
    const std::optional<Kind> kind = kind_of_extension(*ext);
    if (!kind) return std::nullopt;
    return *kind == Kind::Text ? kTextSizeLimit : kDocumentSizeLimit;
}

bool is_scan_file(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!base::is_valid_utf8(name)) return false;
    const std::optional<std::string> ext = extension_of(name);
    return ext && among(kScanKinds, *ext);
}

}  // namespace kv::files
