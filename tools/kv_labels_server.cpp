// A stand-in for the maker's labels service on 127.0.0.1, for the tests of the labels upload.
//
//   kv_labels_server STATE_DIR
//
// It writes its port to STATE_DIR/port, records every request (with its Authorization header)
// in STATE_DIR/requests.jsonl and answers POST /v1/labels with {"ok": true}, unless
// STATE_DIR/behaviour.json scripts another answer: {"answers": {"/v1/labels": {"status",
// "body", "location", "delayMs"}}}. Runs until it is killed.
#include <httplib.h>

#include "standin_server.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    kv::tools::StandinServer standin(argv[1]);
    httplib::Server server;
    server.Post("/v1/labels", [&](const httplib::Request& req, httplib::Response& res) {
        standin.record(req);
        if (standin.scripted(req, res)) return;
        res.set_content(R"({"ok":true})", "application/json");
    });
    return standin.serve(server);
}
