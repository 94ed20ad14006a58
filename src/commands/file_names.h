// The file names of what the user saves: pictures (save_png), screen recordings
// (record_screen) and notes (save_markdown). A character is a Unicode scalar value; a letter
// or digit is Unicode Alphabetic or of category Nd, Nl or No. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::commands {

// Every character other than a letter, a digit or the space U+0020 replaced by one "-"; as
// many characters as the name, nothing trimmed or cut.
[[nodiscard]] std::string safe_file_name(std::string_view name);

// Every character other than a letter, a digit, a space, "-" or "_" replaced by a space.
[[nodiscard]] std::string markdown_file_name(std::string_view name);

// save_png's and record_screen's file names: safe_file_name trimmed, then the extension (an
// empty name gives ".png"). No length limit.
[[nodiscard]] std::string picture_file_name(std::string_view name);
[[nodiscard]] std::string recording_file_name(std::string_view name);

// save_markdown's file name: markdown_file_name, white-space runs joined by single spaces with
// none at either end, the first 80 characters of that ("Kovalune" when nothing is left), then
// ".md". A cut that ends in a space keeps it.
[[nodiscard]] std::string note_file_name(std::string_view name);

}  // namespace kv::commands
