// A document's text: read by kind (plain text directly; PDFs through pdftotext, scanned PDFs
// and pictures through the OCR helper; office and e-book documents through the text
// converter), cleaned line by line and cut into the chunks that the index stores. The
// outside tools run as child processes (files/tool_run.h); nothing here touches the database.
// Stateless; any thread, no lock held.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::files {

inline constexpr std::size_t kCleanTextBytes = 60'000;
inline constexpr std::size_t kShortestText = 40;  // characters
inline constexpr std::size_t kChunkBytes = 1'200;
inline constexpr std::string_view kTextHelper = "kovalune-text";

// The programs that read what is not plain text; none: that kind gives no text.
struct Readers {
    std::optional<std::filesystem::path> ocr_helper;   // pictures and scanned PDFs
    std::optional<std::filesystem::path> text_helper;  // office and e-book documents
    std::string pdftotext = "pdftotext";
};

// The readers of this program: the helpers found at start-up, pdftotext on PATH.
[[nodiscard]] Readers system_readers();

// Fills the text converter's cell once at start-up (later calls change nothing).
void text_helper_path(const std::optional<std::filesystem::path>& resource_dir);
[[nodiscard]] std::optional<std::filesystem::path> text_helper();

// Lines without carriage returns, white-space runs as one space, at most one empty line in a
// row, whole lines within 59,999 bytes, trimmed.
[[nodiscard]] std::string clean_text(std::string_view text);
// Fewer than one character in twenty is a stray control character.
[[nodiscard]] bool mostly_printable(std::string_view text);
// The cleaned text of the document at `path`, none when it has fewer than 40 characters.
[[nodiscard]] std::optional<std::string> extract_text(const std::filesystem::path& path,
                                                      const Readers& readers);
[[nodiscard]] std::optional<std::string> extract_text(const std::filesystem::path& path);
// The OCR helper's text for a picture or PDF; none when it fails or prints only white space.
[[nodiscard]] std::optional<std::string> convert_document(const std::filesystem::path& path,
                                                          const Readers& readers);
// The chunks of a text, in order: paragraphs packed up to 1,200 bytes, long ones cut after
// spaces, full stops and line feeds.
[[nodiscard]] std::vector<std::string> chunk_text(std::string_view text);

}  // namespace kv::files
