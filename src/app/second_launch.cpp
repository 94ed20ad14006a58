#include "app/second_launch.h"

#include <algorithm>

#include "app/ask_eval.h"
#include "app/main_window.h"
#include "state/app_handle.h"

namespace kv::app {

void on_second_instance(state::App& app, const std::vector<std::string>& args,
                        const std::string& /*cwd*/, std::shared_ptr<LaunchReply> reply) {
    show_main_window(app);
    // Only the first "--page" counts; as the last argument it names no page and does nothing.
    auto page = std::find(args.begin(), args.end(), "--page");
    if (page != args.end() && page + 1 != args.end()) {
        shell::Payload navigate;
        navigate["page"] = *(page + 1);
        navigate["activity"] = nullptr;
        (void)app.host().emit("navigate", navigate);
    }
    start_ask_eval(app, args, std::move(reply));
}

}  // namespace kv::app
