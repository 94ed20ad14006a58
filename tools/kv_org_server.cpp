// A stand-in for an organisation's own server, on 127.0.0.1, for the join and membership
// tests: it issues seat codes that carry its own address and the organisation keys it is
// given, and records every request it receives.
//
//   kv_org_server STATE_DIR [PORT]   (PORT: that port, after an earlier run on it ended)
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
//
// The sync API, over what this process holds: POST /api/sync/push keeps the pushed items (by
// kind and id) and forgets the deleted ones, answering every one accepted or deleted but those
// the behaviour's "reject" lists ([{"kind","itemId","reason"}]); GET /api/sync/pull pages the
// organisation's records (the behaviour's "records", then one per kept item) by a numeric
// cursor, ?ids=1 answers their ids; GET /api/sync/head {"head","count","policyIssuedAt"};
// GET /api/sync/org the behaviour's "extras" ({} without); POST /api/sync/org {"ok":true};
// GET /api/sync/policy {"code": the behaviour's "policyCode"}, 404 without one. With
// "checkBearer" true, the sync API answers 403 {"error":"This seat is no longer active."} to a
// bearer that is not a seat code this process issued.
//
// For the sync's faults: what is pushed is kept in STATE_DIR/pushed.json too and read back at
// start, so a stand-in killed and started again still holds it; STATE_DIR/push_count counts
// how often each key was pushed; "applyThenDrop" true applies a
// push and then breaks the connection before its answer; "omit" lists [{"kind","itemId"}]
// that the answer leaves out though they are kept; "pages" {"cursor": page} answers those
// pull cursors with the page given (to replay a page or step back); "count" replaces the
// head's count; "idsAnswer" replaces the answer of ?ids=1; "pushDelayMs" waits before a push
// is applied.
// The update mirror: GET /mirror/updates/NAME answers the behaviour's "updates"[NAME] (a
// manifest; 404 without one); GET /mirror/packages/NAME sends the file that
// "packages"[NAME]["file"] names, with a Content-Length unless "packages"[NAME]["length"] is
// false (then chunked, in pieces of 4 KiB).
// Runs until it is killed.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "sync/seat_code.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path state_dir;
int own_port = 0;
std::mutex log_mutex;
std::atomic<int> seats_issued{0};
std::mutex held_mutex;                                   // guards the two below
std::map<std::pair<std::string, int64_t>, Json> pushed;  // (kind, itemId) -> the item
std::set<std::string> issued;                            // the seat codes handed out
std::map<std::string, int> push_counts;                  // "kind:itemId" -> times pushed

// Written whole after each push (under held_mutex), read at start.
void save_pushed() {
    Json all = Json::array();
    for (const auto& [key, item] : pushed) all.push_back(item);
    std::ofstream(state_dir / "pushed.json.part") << all.dump();
    fs::rename(state_dir / "pushed.json.part", state_dir / "pushed.json");
    Json counts = Json::object();
    for (const auto& [key, n] : push_counts) counts[key] = n;
    std::ofstream(state_dir / "push_count.part") << counts.dump();
    fs::rename(state_dir / "push_count.part", state_dir / "push_count");
}

void load_pushed() {
    std::ifstream in(state_dir / "pushed.json");
    Json all = Json::parse(std::string((std::istreambuf_iterator<char>(in)), {}), nullptr, false);
    if (all.is_array())
        for (const Json& item : all)
            pushed[{item.value("kind", ""), item.value("itemId", int64_t{0})}] = item;
    std::ifstream counts_in(state_dir / "push_count");
    Json counts =
        Json::parse(std::string((std::istreambuf_iterator<char>(counts_in)), {}), nullptr, false);
    if (counts.is_object())
        for (const auto& [key, n] : counts.items()) push_counts[key] = n.get<int>();
}

Json behaviour() {
    std::ifstream in(state_dir / "behaviour.json", std::ios::binary);
    Json parsed =
        Json::parse(std::string((std::istreambuf_iterator<char>(in)), {}), nullptr, false);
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
    std::string code = kv::sync::seat_code_for(seat, "secret-" + std::to_string(++seats_issued));
    std::lock_guard<std::mutex> hold(held_mutex);
    issued.insert(code);
    return code;
}

// The organisation's records: the behaviour's, then the kept items as records.
Json org_records(const Json& how) {
    Json records = how.value("records", Json::array());
    std::lock_guard<std::mutex> hold(held_mutex);
    for (const auto& [key, item] : pushed)
        records.push_back({{"id", key.first + ":" + std::to_string(key.second)},
                           {"kind", key.first},
                           {"title", item.value("title", "")},
                           {"visibility", item.value("visibility", "team")},
                           {"createdAt", item.value("createdAt", 0)}});
    return records;
}

// False (and the answer written) when the bearer is not one of ours and the behaviour checks.
bool seat_accepted(const httplib::Request& req, httplib::Response& res, const Json& how) {
    if (!how.value("checkBearer", false)) return true;
    const std::string auth = req.get_header_value("Authorization");
    const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string();
    std::lock_guard<std::mutex> hold(held_mutex);
    if (issued.contains(token)) return true;
    res.status = 403;
    res.set_content(Json{{"error", "This seat is no longer active."}}.dump(), "application/json");
    return false;
}

void sync_push(const httplib::Request& req, httplib::Response& res, const Json& how) {
    if (!seat_accepted(req, res, how)) return;
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return answer_json(res, 400, {{"error", "not JSON"}});
    Json accepted = Json::array(), deleted = Json::array(), rejected = Json::array();
    const Json reject = how.value("reject", Json::array());
    auto rejection = [&](const Json& entry) -> const Json* {
        for (const Json& r : reject)
            if (r.value("kind", "") == entry.value("kind", "") &&
                r.value("itemId", -1) == entry.value("itemId", -2))
                return &r;
        return nullptr;
    };
    const Json omit = how.value("omit", Json::array());
    auto omitted = [&](const Json& entry) {
        for (const Json& o : omit)
            if (o.value("kind", "") == entry.value("kind", "") &&
                o.value("itemId", -1) == entry.value("itemId", -2))
                return true;
        return false;
    };
    if (int delay = how.value("pushDelayMs", 0); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard<std::mutex> hold(held_mutex);
    for (const Json& item : body.value("items", Json::array())) {
        if (const Json* r = rejection(item)) {
            rejected.push_back(*r);
            continue;
        }
        pushed[{item.value("kind", ""), item.value("itemId", int64_t{0})}] = item;
        ++push_counts[item.value("kind", "") + ":" +
                      std::to_string(item.value("itemId", int64_t{0}))];
        if (!omitted(item))
            accepted.push_back(
                {{"kind", item.value("kind", "")}, {"itemId", item.value("itemId", 0)}});
    }
    for (const Json& gone : body.value("deletions", Json::array())) {
        pushed.erase({gone.value("kind", ""), gone.value("itemId", int64_t{0})});
        if (!omitted(gone))
            deleted.push_back(
                {{"kind", gone.value("kind", "")}, {"itemId", gone.value("itemId", 0)}});
    }
    save_pushed();
    const std::string answer =
        Json{{"accepted", accepted}, {"deleted", deleted}, {"rejected", rejected}}.dump();
    if (how.value("applyThenDrop", false)) {
        res.set_content_provider(answer.size() + 1024, "application/json",
                                 [answer](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0) sink.write(answer.data(), answer.size() / 2);
                                     return false;
                                 });
        return;
    }
    res.status = 200;
    res.set_content(answer, "application/json");
}

void sync_pull(const httplib::Request& req, httplib::Response& res, const Json& how) {
    if (!seat_accepted(req, res, how)) return;
    const Json records = org_records(how);
    if (req.has_param("ids")) {
        if (how.contains("idsAnswer")) return answer_json(res, 200, how["idsAnswer"]);
        Json ids = Json::array();
        for (const Json& r : records) ids.push_back(r.value("id", ""));
        return answer_json(res, 200, {{"ids", ids}});
    }
    const Json pages = how.value("pages", Json::object());
    if (pages.contains(req.get_param_value("since")))
        return answer_json(res, 200, pages[req.get_param_value("since")]);
    const std::string since = req.get_param_value("since");
    const size_t from = since.empty() || !std::isdigit(static_cast<unsigned char>(since[0]))
                            ? 0
                            : std::stoul(since);
    const size_t limit = req.has_param("limit") ? std::stoul(req.get_param_value("limit")) : 200;
    Json page = Json::array();
    size_t at = from;
    for (; at < records.size() && page.size() < limit; ++at) page.push_back(records[at]);
    answer_json(
        res, 200,
        {{"records", page}, {"nextSince", std::to_string(at)}, {"more", at < records.size()}});
}

void sync_head(const httplib::Request& req, httplib::Response& res, const Json& how) {
    if (!seat_accepted(req, res, how)) return;
    const Json records = org_records(how);
    answer_json(res, 200,
                {{"head", how.value("head", "h" + std::to_string(records.size()))},
                 {"count", how.contains("count") ? how["count"] : Json(records.size())},
                 {"policyIssuedAt",
                  how.contains("policyIssuedAt") ? how["policyIssuedAt"] : Json(nullptr)}});
}

void sync_org(const httplib::Request& req, httplib::Response& res, const Json& how) {
    if (!seat_accepted(req, res, how)) return;
    if (req.method == "POST") return answer_json(res, 200, {{"ok", true}});
    answer_json(res, 200, how.value("extras", Json::object()));
}

void sync_policy(const httplib::Request& req, httplib::Response& res, const Json& how) {
    if (!seat_accepted(req, res, how)) return;
    if (!how.contains("policyCode")) return answer_json(res, 404, {{"error", "no policy"}});
    answer_json(res, 200, {{"code", how["policyCode"]}});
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
    if (!body.is_object() ||
        body.value("code", std::string()) != how.value("code", std::string("123456")))
        return answer_json(res, 400, {{"error", "That code is not right."}});
    const std::string email = body.value("email", std::string());
    if (body.contains("orgId")) {
        const Json* org = org_with_id(orgs, body.value("orgId", std::string()));
        if (!org) return answer_json(res, 404, {{"error", "No such organisation."}});
        return answer_json(res, 200, {{"seatCode", seat_for(how, *org, email)}});
    }
    if (orgs.size() == 1)
        return answer_json(res, 200, {{"seatCode", seat_for(how, orgs[0], email)}});
    Json choices = Json::array();
    for (const Json& org : orgs)
        choices.push_back({{"id", org.value("id", "")}, {"name", org.value("name", "")}});
    answer_json(res, 409, {{"error", "Choose your organisation."}, {"orgs", choices}});
}

void join_redeem(const httplib::Request& req, httplib::Response& res, const Json& how) {
    Json body = Json::parse(req.body, nullptr, false);
    const Json tokens = how.value("tokens", Json::object());
    const Json orgs = how.value("orgs", Json::array());
    const std::string token = body.is_object() ? body.value("token", std::string()) : std::string();
    if (!tokens.contains(token))
        return answer_json(res, 410, {{"error", "That invitation is no longer valid."}});
    const Json* org = org_with_id(orgs, tokens[token].get<std::string>());
    if (!org) return answer_json(res, 410, {{"error", "That invitation is no longer valid."}});
    answer_json(res, 200,
                {{"seatCode", seat_for(how, *org, "invited@" + org->value("id", "org"))}});
}

void mirror_manifest(const httplib::Request& req, httplib::Response& res, const Json& how) {
    const Json updates = how.value("updates", Json::object());
    const std::string name = req.matches[1];
    if (!updates.contains(name)) return answer_json(res, 404, {{"error", "no such update"}});
    answer_json(res, 200, updates[name]);
}

void mirror_package(const httplib::Request& req, httplib::Response& res, const Json& how) {
    const Json packages = how.value("packages", Json::object());
    const std::string name = req.matches[1];
    if (!packages.contains(name)) return answer_json(res, 404, {{"error", "no such package"}});
    std::ifstream in(packages[name].value("file", std::string()), std::ios::binary);
    auto bytes = std::make_shared<std::string>((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
    res.status = 200;
    if (packages[name].value("length", true)) return res.set_content(*bytes, "application/gzip");
    res.set_chunked_content_provider("application/gzip", [bytes](size_t offset,
                                                                 httplib::DataSink& sink) {
        if (offset >= bytes->size()) {
            sink.done();
            return true;
        }
        return sink.write(bytes->data() + offset, std::min<size_t>(4096, bytes->size() - offset));
    });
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
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: kv_org_server STATE_DIR [PORT]\n";
        return 2;
    }
    state_dir = argv[1];
    load_pushed();
    httplib::Server server;
    server.Post("/api/desktop/join/start", handler(&join_start));
    server.Post("/api/desktop/join/verify", handler(&join_verify));
    server.Post("/api/desktop/join/redeem", handler(&join_redeem));
    server.Post("/api/sync/push", handler(&sync_push));
    server.Get("/api/sync/pull", handler(&sync_pull));
    server.Get("/api/sync/head", handler(&sync_head));
    server.Get("/api/sync/org", handler(&sync_org));
    server.Post("/api/sync/org", handler(&sync_org));
    server.Get("/api/sync/policy", handler(&sync_policy));
    server.Get(R"(/mirror/updates/([^/]+))", handler(&mirror_manifest));
    server.Get(R"(/mirror/packages/([^/]+))", handler(&mirror_package));
    server.Get(".*", handler(nullptr));
    server.Post(".*", handler(nullptr));
    if (argc == 3) {
        own_port = std::atoi(argv[2]);
        for (int tries = 0; tries < 100 && !server.bind_to_port("127.0.0.1", own_port); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!server.is_valid()) own_port = 0;
    } else {
        own_port = server.bind_to_any_port("127.0.0.1");
    }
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
