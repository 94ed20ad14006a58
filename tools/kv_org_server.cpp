// A stand-in for an organisation's own server, on 127.0.0.1, for the join and membership
// tests: it issues seat codes that carry its own address and the organisation keys it is
// given, and records every request it receives.
//
//   kv_org_server STATE_DIR
//
// It writes its port to STATE_DIR/port once it listens, appends each request to
// STATE_DIR/requests.jsonl as {"method","path","target","query","authorization","contentType",
// "body"},
// and reads STATE_DIR/behaviour.json afresh for every request:
//
//   {"orgs": [{"id","name","pub"}],        the organisations; the first when only one
//    "code": "123456",                     the one-time code that verify accepts
//    "tokens": {"tok": "orgId"},           invitation tokens that redeem accepts
//    "serverUrl": "...",                   the address put into seat codes (default: its own)
//    "answers": {"/path": {"status": 503, "body": "...", "contentType": "...",
//                          "delayMs": 0, "drop": false}}}
//
// An entry of "answers" replaces the endpoint's own answer: that status and body, after the
// delay; "drop" announces a body and breaks the connection half-way through it.
// Runs until it is killed.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "sync/seat_code.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path state_dir;
int own_port = 0;
std::mutex log_mutex;
std::atomic<int> seats_issued{0};

Json behaviour() {
    std::ifstream in(state_dir / "behaviour.json", std::ios::binary);
    Json parsed = Json::parse(std::string((std::istreambuf_iterator<char>(in)), {}), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

void record(const httplib::Request& req) {
    Json query = Json::object();
    for (const auto& [k, v] : req.params) query[k] = v;
    Json line{{"method", req.method},
              {"path", req.path},
              {"target", req.target},
              {"query", query},
              {"authorization", req.get_header_value("Authorization")},
              {"contentType", req.get_header_value("Content-Type")},
              {"body", req.body}};
    std::lock_guard<std::mutex> hold(log_mutex);
    std::ofstream(state_dir / "requests.jsonl", std::ios::app) << line.dump() << "\n";
}

void answer_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The endpoint's answer replaced as the behaviour file says; false when it does not.
bool overridden(const httplib::Request& req, httplib::Response& res, const Json& how) {
    const Json* answers = how.contains("answers") ? &how["answers"] : nullptr;
    if (!answers || !answers->is_object() || !answers->contains(req.path)) return false;
    const Json& a = (*answers)[req.path];
    if (int delay = a.value("delayMs", 0); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    res.status = a.value("status", 200);
    const std::string body = a.value("body", std::string());
    const std::string type = a.value("contentType", std::string("application/json"));
    if (a.value("drop", false)) {
        res.set_content_provider(body.size() + 1024, type,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0) sink.write(body.data(), body.size() / 2);
                                     return false;
                                 });
        return true;
    }
    res.set_content(body, type);
    return true;
}

std::string server_url(const Json& how) {
    return how.value("serverUrl", "http://127.0.0.1:" + std::to_string(own_port));
}

std::string seat_for(const Json& how, const Json& org, const std::string& email) {
    const kv::store::OrgSeat seat{
        .orgId = org.value("id", std::string()),
        .orgName = org.value("name", std::string()),
        .serverUrl = server_url(how),
        .seatEmail = email,
        .activatedAt = 0,
        .orgPub = org.value("pub", std::string()),
    };
    return kv::sync::seat_code_for(seat, "secret-" + std::to_string(++seats_issued));
}

const Json* org_with_id(const Json& orgs, const std::string& id) {
    for (const Json& org : orgs)
        if (org.value("id", std::string()) == id) return &org;
    return nullptr;
}

void join_start(const httplib::Request&, httplib::Response& res, const Json&) {
    answer_json(res, 200, {{"ok", true}});
}

void join_verify(const httplib::Request& req, httplib::Response& res, const Json& how) {
    Json body = Json::parse(req.body, nullptr, false);
    const Json orgs = how.value("orgs", Json::array());
    if (!body.is_object() || body.value("code", std::string()) != how.value("code", std::string("123456")))
        return answer_json(res, 400, {{"error", "That code is not right."}});
    const std::string email = body.value("email", std::string());
    if (body.contains("orgId")) {
        const Json* org = org_with_id(orgs, body.value("orgId", std::string()));
        if (!org) return answer_json(res, 404, {{"error", "No such organisation."}});
        return answer_json(res, 200, {{"seatCode", seat_for(how, *org, email)}});
    }
    if (orgs.size() == 1) return answer_json(res, 200, {{"seatCode", seat_for(how, orgs[0], email)}});
    Json choices = Json::array();
    for (const Json& org : orgs) choices.push_back({{"id", org.value("id", "")}, {"name", org.value("name", "")}});
    answer_json(res, 409, {{"error", "Choose your organisation."}, {"orgs", choices}});
}

void join_redeem(const httplib::Request& req, httplib::Response& res, const Json& how) {
    Json body = Json::parse(req.body, nullptr, false);
    const Json tokens = how.value("tokens", Json::object());
    const Json orgs = how.value("orgs", Json::array());
    const std::string token = body.is_object() ? body.value("token", std::string()) : std::string();
    if (!tokens.contains(token)) return answer_json(res, 410, {{"error", "That invitation is no longer valid."}});
    const Json* org = org_with_id(orgs, tokens[token].get<std::string>());
    if (!org) return answer_json(res, 410, {{"error", "That invitation is no longer valid."}});
    answer_json(res, 200, {{"seatCode", seat_for(how, *org, "invited@" + org->value("id", "org"))}});
}

using Endpoint = void (*)(const httplib::Request&, httplib::Response&, const Json&);

httplib::Server::Handler handler(Endpoint endpoint) {
    return [endpoint](const httplib::Request& req, httplib::Response& res) {
        record(req);
        const Json how = behaviour();
        if (overridden(req, res, how)) return;
        if (endpoint) {
            endpoint(req, res, how);
        } else {
            answer_json(res, 404, {{"error", "not found"}});
        }
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kv_org_server STATE_DIR\n";
        return 2;
    }
    state_dir = argv[1];
    httplib::Server server;
    server.Post("/api/desktop/join/start", handler(&join_start));
    server.Post("/api/desktop/join/verify", handler(&join_verify));
    server.Post("/api/desktop/join/redeem", handler(&join_redeem));
    server.Get(".*", handler(nullptr));
    server.Post(".*", handler(nullptr));
    own_port = server.bind_to_any_port("127.0.0.1");
    if (own_port <= 0) {
        std::cerr << "kv_org_server: cannot listen on 127.0.0.1\n";
        return 1;
    }
    {
        std::ofstream out(state_dir / "port.part");
        out << own_port << "\n";
    }
    fs::rename(state_dir / "port.part", state_dir / "port");
    return server.listen_after_bind() ? 0 : 1;
}
