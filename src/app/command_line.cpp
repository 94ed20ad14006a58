#include "app/command_line.h"

#include <string_view>

namespace kv::app {

Result<CommandLine> parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 0; i < argc; ++i) line.args.emplace_back(argv[i] ? argv[i] : "");
    for (size_t i = 1; i < line.args.size(); ++i) {
        std::string_view a = line.args[i];
        if (a == "--headless") {
            line.headless = true;
        } else if (a == "--host-journal") {
            if (i + 1 >= line.args.size() || line.args[i + 1].empty())
                return fail("--host-journal needs a file name");
            line.host_journal = line.args[++i];
        } else if (a == "--host-calls") {
            if (i + 1 >= line.args.size() || line.args[i + 1].empty())
                return fail("--host-calls needs a file name");
            line.host_calls = line.args[++i];
        } else if (a == "--version") {
            line.version = true;
        } else if (a == "--help") {
            line.help = true;
        }
    }
    return line;
}

std::string usage_text() {
    return "usage: kovalune [--headless] [--host-journal FILE] [--host-calls FILE] [--page PAGE] "
           "[--ask QUESTION] [URL]\n"
           "  --headless           run without windows or tray of its own\n"
           "  --host-journal FILE  with --headless, append every desktop call to FILE\n"
           "  --host-calls FILE    with --headless, deliver the command calls appended to FILE\n"
           "                       ({\"cmd\": name, \"args\": {...}} a line; answers go to the "
           "journal)\n"
           "  --page PAGE          (a running copy) show its main window at PAGE\n"
           "  --ask QUESTION       (a running copy) answer QUESTION into the \"asks\" folder\n"
           "  URL                  a kovalune:// link\n"
           "A launch while Kovalune runs hands its arguments to the running copy and exits.\n";
}

}  // namespace kv::app
