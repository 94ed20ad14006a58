#include "capture/document_kinds.h"

#include <algorithm>
#include <array>

namespace kv::capture {
namespace {

constexpr std::array<std::string_view, 15> kDocuments = {
    "pdf", "doc", "docx", "ppt", "pptx", "xls",   "xlsx",    "rtf",
    "key", "odt", "ods",  "odp", "epub", "pages", "numbers",
};

constexpr std::array<std::string_view, 7> kPictures = {"png", "jpg",  "jpeg", "heic",
                                                       "tif", "tiff", "webp"};

constexpr std::array<std::string_view, 74> kTextKinds = {
    "txt",        "md",         "markdown", "rst",       "adoc",         "org", "tex",   "csv",
    "tsv",        "html",       "htm",      "css",       "scss",         "svg", "ts",    "tsx",
    "js",         "jsx",        "mjs",      "cjs",       "py",           "rs",  "go",    "java",
    "kt",         "kts",        "swift",    "m",         "mm",           "c",   "h",     "cc",
    "cpp",        "hpp",        "cs",       "rb",        "php",          "pl",  "lua",   "dart",
    "scala",      "ex",         "exs",      "erl",       "hs",           "clj", "vue",   "svelte",
    "sh",         "bash",       "zsh",      "fish",      "sql",          "r",   "json",  "yaml",
    "yml",        "toml",       "ini",      "cfg",       "conf",         "xml", "plist", "gradle",
    "properties", "dockerfile", "makefile", "gitignore", "editorconfig", "srt", "vtt",   "sbv",
    "patch",      "diff",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view ext) {
    return std::ranges::find(table, ext) != table.end();
}

}  // namespace

bool is_indexable_extension(std::string_view ext) {
    return listed(kDocuments, ext) || listed(kPictures, ext) || listed(kTextKinds, ext);
}

}  // namespace kv::capture
