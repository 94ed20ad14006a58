// Stands in for the screenshot helper in tests. Started through a link named "kovalune-shot",
// it reads what to do from the file "behaviour" in the link's folder:
//   picture        writes a small file at the given path and exits 0
//   no-file        exits 0 without writing anything
//   no-permission  prints "no-permission" and exits 1
//   hang           never ends (the caller's time-out must kill it)
// Every start appends its arguments, one line, to "calls" in the same folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(argv[0]).parent_path();
    std::string behaviour;
    std::ifstream(folder / "behaviour") >> behaviour;
    {
        std::ofstream calls(folder / "calls", std::ios::app);
        for (int i = 1; i < argc; ++i) calls << (i > 1 ? " " : "") << argv[i];
        calls << "\n";
    }
    if (behaviour == "hang") {
        for (;;) pause();
    }
    if (behaviour == "no-permission") {
        std::fputs("no-permission\n", stdout);
        return 1;
    }
    if (behaviour == "picture" && argc >= 2 && std::string(argv[1]).rfind("--", 0) != 0) {
        std::ofstream(argv[1], std::ios::binary) << "\xFF\xD8\xFF\xE0picture";
    }
    return 0;
}
