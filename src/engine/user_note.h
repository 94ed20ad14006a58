// What every system prompt of the program knows of its user: the display name and the
// about-me text that the Settings hold, kept in two process-wide caches for the prompt
// builders, the login name that stands in for a missing display name, and the note built
// from them that ends every system prompt.
//
// Each cache is behind its own lock (base::lock), held only to copy or replace the value and
// never while another lock is taken. The setup step fills the caches from the loaded Settings
// before the memory engine starts, the settings commands set them again on every save; any
// thread may read them (the memory engine, question and meeting threads).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/fwd.h"

namespace kv::engine {

// The about-me text is kept and used only up to this many characters.
inline constexpr size_t kAboutMeChars = 1'000;

// Replaces the display-name cache with the trimmed name; a blank name empties it.
void set_display_name(std::string_view name);
// Replaces the about-me cache with the first 1,000 characters of the trimmed text; a blank
// text empties it.
void set_about_me(std::string_view text);

// Copies of the caches (none when empty). A cache whose last holder failed counts as empty.
[[nodiscard]] std::optional<std::string> cached_display_name();
[[nodiscard]] std::optional<std::string> cached_about_me();

// The user's login name (platform::login_name): the environment's USERNAME, else USER, trimmed;
// none when neither is set to valid, non-blank text.
[[nodiscard]] std::optional<std::string> user_name();

// The name the prompts give the user: the cached display name, else the login name.
[[nodiscard]] std::optional<std::string> prompt_user_name();

// The note on the user: empty, or beginning with a blank. With a name that is not blank:
// ' The user is {name}; "I", "me" and "Me:" lines are {name}, and nobody else is.'; then,
// with an about-me text that is not blank: ' What the user asked you to know about them
// (background for understanding and wording only, never a source of facts, tasks or quotes):
// "{text}"', the text trimmed, cut to 1,000 characters, its line feeds made blanks.
[[nodiscard]] std::string speaker_note(const std::optional<std::string>& name,
                                       const std::optional<std::string>& about_me);

// speaker_note of prompt_user_name and the cached about-me text: what every system prompt
// ends with.
[[nodiscard]] std::string about_user_prompt();

// The name the main window's status shows: the Settings' displayName trimmed (read under the
// Settings lock, not from the cache), else the login name.
[[nodiscard]] std::optional<std::string> display_name(state::AppState& state);

}  // namespace kv::engine
