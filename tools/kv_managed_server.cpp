// A stand-in for the maker's managed AI service on 127.0.0.1, for the tests of the managed
// engine.
//
//   kv_managed_server STATE_DIR
//
// It writes its port to STATE_DIR/port, records every request (with its Authorization header)
// in STATE_DIR/requests.jsonl and answers POST /api/desktop/ai as the service does. A bearer
// token other than the behaviour's "token" ("tester-code" by default) gets 401 with
// {"error": "unknown tester code"}. Otherwise a plain call gets {"text": T, "model": M}, and a
// streamed one ("stream": true in the body) the event-stream lines data: {"delta": ...} with T
// in two pieces, then data: {"done": true, "model": M}. T is the behaviour's "text"
// ('{"ok":true}' by default), M its "model" ("managed-model"). STATE_DIR/behaviour.json may
// script another answer: {"answers": {"/api/desktop/ai": {"status", "body", "delayMs"}}}.
// Runs until it is killed.
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "standin_server.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using nlohmann::json;
    kv::tools::StandinServer standin(argv[1]);
    httplib::Server server;
    server.Post("/api/desktop/ai", [&](const httplib::Request& req, httplib::Response& res) {
        standin.record(req);
        if (standin.scripted(req, res)) return;
        const json how = standin.behaviour();
        if (req.get_header_value("Authorization") !=
            "Bearer " + how.value("token", std::string("tester-code"))) {
            res.status = 401;
            res.set_content(json{{"error", "unknown tester code"}}.dump(), "application/json");
            return;
        }
        const std::string text = how.value("text", std::string(R"({"ok":true})"));
        const std::string model = how.value("model", std::string("managed-model"));
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_object() && body.value("stream", false)) {
            const size_t half = text.size() / 2;
            std::string events;
            for (const std::string& piece : {text.substr(0, half), text.substr(half)})
                events += "data: " + json{{"delta", piece}}.dump() + "\n\n";
            events += "data: " + json{{"done", true}, {"model", model}}.dump() + "\n\n";
            res.set_content(events, "text/event-stream");
            return;
        }
        res.set_content(json{{"text", text}, {"model", model}}.dump(), "application/json");
    });
    return standin.serve(server);
}
