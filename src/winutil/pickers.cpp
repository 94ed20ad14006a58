#include "winutil/pickers.h"

namespace kv::winutil {

std::optional<std::string> pick_backup_file(shell::Host& host, std::string_view title,
                                            const shell::FileFilter& filter) {
    return host.pick_file(title, filter);
}

std::vector<std::string> pick_scans(shell::Host& host, std::string_view title,
                                    const shell::FileFilter& filter) {
    return host.pick_files(title, filter);
}

std::optional<std::string> pick_index_folder(shell::Host& host, std::string_view title) {
    return host.pick_folder(title);
}

bool microphone_denied_box(shell::Host& host) {
    return host.ask_yes_no(kMicrophoneCaption, kMicrophoneText);
}

}  // namespace kv::winutil
