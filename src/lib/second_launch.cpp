#include "lib/second_launch.h"

#include <algorithm>

#include "lib/app.h"
#include "lib/main_window.h"

namespace kv::lib {

void on_second_instance(App& app, const std::vector<std::string>& args,
                        const std::string& /*cwd*/) {
    show_main_window(app);
    // Only the first "--page" counts; as the last argument it names no page and does nothing.
    auto page = std::find(args.begin(), args.end(), "--page");
    if (page != args.end() && page + 1 != args.end()) {
        shell::Payload navigate;
        navigate["page"] = *(page + 1);
        navigate["activity"] = nullptr;
        (void)app.host().emit("navigate", navigate);
    }
}

}  // namespace kv::lib
