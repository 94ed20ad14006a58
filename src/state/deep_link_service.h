// The deep-link service: how links of the program's own scheme reach it on Linux. The desktop
// entry that handles x-scheme-handler/kovalune starts `kovalune URL`; a first copy finds the
// link in its own command line (the launch links), a running copy receives it through the
// hand-over of a second launch and passes it to the listener that start-up registered.
//
// Threads: the listener is registered and called on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::state {

class DeepLinkService {
  public:
    using Listener = std::function<void(const std::vector<std::string>& urls)>;

    DeepLinkService(std::string scheme, std::vector<std::string> launch_args);

    // The links this process was started with, in command-line order.
    [[nodiscard]] std::vector<std::string> launch_urls() const;
    // Registers the listener of links opened while the program runs (it replaces an earlier one).
    void listen(Listener listener);
    // A second launch's argument list: passes its links, if any, to the listener.
    void deliver(const std::vector<std::string>& args) const;

    // The arguments (the program's path, the first, excluded) that are links of `scheme`:
    // the scheme's name in any letter case followed by ":".
    [[nodiscard]] static std::vector<std::string> urls_in(std::string_view scheme,
                                                          const std::vector<std::string>& args);

  private:
    std::string scheme_;
    std::vector<std::string> launch_args_;
    Listener listener_;
};

}  // namespace kv::state
