// Stands in for xdg-open in tests: appends its arguments, as one JSON array per line, to the
// file named by FAKE_XDG_OPEN_LOG, and exits with the status in FAKE_XDG_OPEN_STATUS (0 when
// unset).
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    if (const char* log = std::getenv("FAKE_XDG_OPEN_LOG")) {
        std::ofstream out(log, std::ios::app);
        out << args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    const char* status = std::getenv("FAKE_XDG_OPEN_STATUS");
    return status ? std::atoi(status) : 0;
}
