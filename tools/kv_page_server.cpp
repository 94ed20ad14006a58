// A small web server for the browser tests and the browser-reading benchmark: it serves a few
// fixed pages on 127.0.0.1, on a port of its own choosing, and writes that port to PORT_FILE
// once it listens. Runs until it is killed.
//
//   kv_page_server PORT_FILE
//
// Pages:
//   /index.html    "Atlas hiring plan": a heading, three paragraphs, one holding a card number
//   /other.html    "Zebra lighthouse": words meant for a tab behind the one in front
//   /private.html  "Private page": for the address patterns that are never captured
//   /verify.html   "Verify sign-in": a sign-in link's landing page (its query is the test's)
//   /long.html?n=N "Long page": N paragraphs (5,000 when N is missing; at most 100,000)
// Anything else is 404.
#include <httplib.h>

#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body>" + body + "</body></html>";
}

const std::string kAtlas =
    page("Atlas hiring plan",
         "<h1>Atlas hiring plan</h1>"
         "<p>We will hire three engineers for the Atlas team before the end of the quarter.</p>"
         "<p>Marta approved the budget on Tuesday and the interviews start next week.</p>"
         "<p>The recruiting agency is paid with the card 4111 1111 1111 1111 until March.</p>");

const std::string kOther = page("Zebra lighthouse",
                                "<h1>Zebra lighthouse</h1>"
                                "<p>Zebra lighthouse keepers meet behind the front tab.</p>");

const std::string kPrivate =
    page("Private page", "<h1>Private page</h1><p>Quince orchard diagnosis results.</p>");

const std::string kVerify =
    page("Verify sign-in",
         "<h1>Verify sign-in</h1>"
         "<p>Confirm that it is you signing in to the Atlas workspace from a new browser.</p>");

std::string long_page(long count) {
    std::string body = "<h1>Long page</h1>";
    body.reserve(static_cast<size_t>(count) * 96);
    for (long i = 1; i <= count; ++i)
        body += "<p>Paragraph " + std::to_string(i) +
                " of the long page, with a few more words to read in it.</p>";
    return page("Long page", body);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kv_page_server PORT_FILE\n";
        return 2;
    }
    httplib::Server server;
    auto fixed = [&server](const char* path, const std::string& html) {
        server.Get(path, [&html](const httplib::Request&, httplib::Response& res) {
            res.set_content(html, "text/html; charset=utf-8");
        });
    };
    fixed("/index.html", kAtlas);
    fixed("/other.html", kOther);
    fixed("/private.html", kPrivate);
    fixed("/verify.html", kVerify);
    server.Get("/long.html", [](const httplib::Request& req, httplib::Response& res) {
        long count = 5'000;
        if (req.has_param("n")) count = std::strtol(req.get_param_value("n").c_str(), nullptr, 10);
        if (count < 0 || count > 100'000) {
            res.status = 400;
            return;
        }
        res.set_content(long_page(count), "text/html; charset=utf-8");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "kv_page_server: cannot listen on 127.0.0.1\n";
        return 1;
    }
    {
        std::ofstream out(std::string(argv[1]) + ".part");
        out << port << "\n";
    }
    // Whole or not at all: the reader never sees half a number.
    std::rename((std::string(argv[1]) + ".part").c_str(), argv[1]);
    return server.listen_after_bind() ? 0 : 1;
}
