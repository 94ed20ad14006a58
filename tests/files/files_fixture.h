// Small files for the document index's tests: a folder of the test's own, text and sparse
// files of a given size, and pictures and PDFs made by real tools (ImageMagick, img2pdf,
// groff, pandoc), each run with an argument vector.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/document_text.h"
#include "files/tool_run.h"
#include "support/temp_dir.h"

namespace kv::testing {

class FilesFolder {
  public:
    [[nodiscard]] std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path write(const std::string& relative, std::string_view text) const {
        const auto path = dir_.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A file of exactly `size` bytes without writing them (sparse).
    std::filesystem::path sized(const std::string& relative, uintmax_t size) const {
        const auto path = write(relative, "x");
        std::filesystem::resize_file(path, size);
        return path;
    }
    // Runs a fixture tool; fails the test when it does not end with 0.
    static void make(const std::vector<std::string>& argv) {
        auto run = files::run_tool(argv, std::chrono::seconds(60));
        ASSERT_TRUE(run && run->finished && run->exit_code == 0) << argv[0];
    }
    // A white picture with `text` written on it in DejaVu Sans.
    std::filesystem::path picture(const std::string& relative, const std::string& text) const {
        const auto path = dir_.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        make({"convert", "-size", "1800x160", "xc:white", "-font", "DejaVu-Sans", "-pointsize",
              "40", "-fill", "black", "-annotate", "+30+100", text, path.string()});
        return path;
    }
    // The same picture as HEIC (libheif's encoder).
    std::filesystem::path heic(const std::string& relative, const std::string& text) const {
        const auto png = picture(relative + ".png", text);
        const auto path = dir_.path() / relative;
        make({"heif-enc", png.string(), "-o", path.string()});
        std::filesystem::remove(png);
        return path;
    }
    // A PDF holding only a picture of `text`: a scan.
    std::filesystem::path scanned_pdf(const std::string& relative, const std::string& text) const {
        const auto png = picture(relative + ".png", text);
        const auto path = dir_.path() / relative;
        make({"img2pdf", png.string(), "-o", path.string()});
        std::filesystem::remove(png);
        return path;
    }

  private:
    TempDir dir_;
};

// The readers of a build tree: the helpers built beside the tests, pdftotext on PATH.
inline files::Readers built_readers() {
    return files::Readers{std::filesystem::path(KV_BUILD_DIR) / "kovalune-ocr",
                          std::filesystem::path(KV_BUILD_DIR) / "kovalune-text", "pdftotext"};
}

}  // namespace kv::testing
