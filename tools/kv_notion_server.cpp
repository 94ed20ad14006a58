// A stand-in for the Notion API on 127.0.0.1, for the tests of the Notion client and import.
//
//   kv_notion_server STATE_DIR
//
// It writes its port to STATE_DIR/port, records every request (with its Authorization and
// Notion-Version headers) in STATE_DIR/requests.jsonl and reads STATE_DIR/behaviour.json for
// every request:
//
//   {"pages": [{"id", "title", "edited": ISO time, "blocks": [BLOCK]}],   newest edit first
//    "blocks": {"block id": [BLOCK]},      children of blocks that are not pages' own
//    "batch": 100,                         results per answer (at most the page_size asked)
//    "workspace": "Acme",                  the bot's workspace name ("" gives none)
//    "name": "Kovalune bot",               the top-level name of /users/me
//    "failBlocks": ["id"],                 reading these blocks' children answers 500
//    "url": "https://...",                 the address of a created page
//    "answers": {"/path": {"status", "body", "delayMs"}}}   scripted answers, by path
//   BLOCK: {"type": "paragraph", "text": "...", "id": "...", "children": [BLOCK]}
//          (or "raw": a block object sent as it stands)
//
// POST /v1/search pages "pages" by a numeric cursor; GET /v1/blocks/{id}/children likewise;
// GET /v1/users/me; POST /v1/pages answers {"url"}. Runs until it is killed.
#include <httplib.h>

#include <algorithm>
#include <string>

#include "standin_server.h"

namespace {

using Json = nlohmann::json;

Json title_property(const std::string& title) {
    Json rich = Json::array();
    if (!title.empty()) rich.push_back({{"type", "text"}, {"plain_text", title}});
    return {{"Name", {{"id", "title"}, {"type", "title"}, {"title", rich}}},
            {"Status", {{"id", "s"}, {"type", "select"}, {"select", nullptr}}}};
}

Json block_object(const Json& block) {
    if (block.contains("raw")) return block["raw"];
    const std::string type = block.value("type", "paragraph");
    Json rich = Json::array({{{"type", "text"}, {"plain_text", block.value("text", "")}}});
    const bool has_children = block.contains("children") && !block["children"].empty();
    return {{"object", "block"},
            {"id", block.value("id", "")},
            {"type", type},
            {"has_children", has_children},
            {type, {{"rich_text", rich}}}};
}

// The children of a page or block, by id.
Json children_of(const Json& how, const std::string& id) {
    const std::function<const Json*(const Json&)> find = [&](const Json& blocks) -> const Json* {
        for (const Json& block : blocks) {
            if (block.value("id", "") == id && block.contains("children"))
                return &block["children"];
            if (block.contains("children"))
                if (const Json* found = find(block["children"])) return found;
        }
        return nullptr;
    };
    static const Json none = Json::array();
    const auto pages = how.find("pages");
    for (const Json& page : pages == how.end() ? none : *pages) {
        const auto blocks = page.find("blocks");
        const Json& own = blocks == page.end() ? none : *blocks;
        if (page.value("id", "") == id) return own;
        if (const Json* found = find(own)) return *found;
    }
    if (how.contains("blocks") && how["blocks"].contains(id)) return how["blocks"][id];
    return Json::array();
}

// One batch of `all` from the numeric cursor, with has_more and next_cursor.
Json batch(const Json& all, size_t from, size_t size) {
    Json results = Json::array();
    for (size_t i = from; i < all.size() && i < from + size; ++i) results.push_back(all[i]);
    const bool more = from + size < all.size();
    return {{"object", "list"},
            {"results", results},
            {"has_more", more},
            {"next_cursor", more ? Json(std::to_string(from + size)) : Json(nullptr)}};
}

size_t number_or(const std::string& text, size_t fallback) {
    try {
        return text.empty() ? fallback : static_cast<size_t>(std::stoul(text));
    } catch (...) {
        return fallback;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    kv::tools::StandinServer standin(argv[1]);
    httplib::Server server;

    server.Post("/v1/search", [&](const httplib::Request& req, httplib::Response& res) {
        standin.record(req);
        if (standin.scripted(req, res)) return;
        const Json how = standin.behaviour();
        const Json body = Json::parse(req.body, nullptr, false);
        Json all = Json::array();
        for (const Json& page : how.value("pages", Json::array())) {
            all.push_back({{"object", "page"},
                           {"id", page.value("id", "")},
                           {"last_edited_time", page.value("edited", "2024-05-01T09:30:00.000Z")},
                           {"properties", title_property(page.value("title", ""))}});
        }
        const size_t asked = body.is_object() ? body.value("page_size", 100) : 100;
        const size_t from = body.is_object() && body.contains("start_cursor")
                                ? number_or(body["start_cursor"].get<std::string>(), 0)
                                : 0;
        res.set_content(batch(all, from, std::min<size_t>(asked, how.value("batch", 100))).dump(),
                        "application/json");
    });

    server.Get(R"(/v1/blocks/([^/]+)/children)", [&](const httplib::Request& req,
                                                     httplib::Response& res) {
        standin.record(req);
        if (standin.scripted(req, res)) return;
        const Json how = standin.behaviour();
        const std::string id = req.matches[1];
        for (const Json& failing : how.value("failBlocks", Json::array())) {
            if (failing == id) {
                res.status = 500;
                res.set_content(R"({"object":"error","status":500})", "application/json");
                return;
            }
        }
        Json all = Json::array();
        for (const Json& block : children_of(how, id)) all.push_back(block_object(block));
        const size_t asked = number_or(req.get_param_value("page_size"), 100);
        const size_t from = number_or(req.get_param_value("start_cursor"), 0);
        res.set_content(batch(all, from, std::min<size_t>(asked, how.value("batch", 100))).dump(),
                        "application/json");
    });

    server.Get("/v1/users/me", [&](const httplib::Request& req, httplib::Response& res) {
        standin.record(req);
        if (standin.scripted(req, res)) return;
        const Json how = standin.behaviour();
        Json me = {{"object", "user"}, {"type", "bot"}, {"name", how.value("name", "Kovalune")}};
        if (const std::string workspace = how.value("workspace", ""); !workspace.empty())
            me["bot"] = {{"workspace_name", workspace}};
        res.set_content(me.dump(), "application/json");
    });

    server.Post("/v1/pages", [&](const httplib::Request& req, httplib::Response& res) {
        standin.record(req);
        if (standin.scripted(req, res)) return;
        const Json how = standin.behaviour();
        res.set_content(
            Json{{"object", "page"}, {"url", how.value("url", "https://www.notion.so/new-page")}}
                .dump(),
            "application/json");
    });

    return standin.serve(server);
}
