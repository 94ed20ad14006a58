// A stand-in for llama.cpp's llama-server, for tests: it answers "/health",
// "/v1/chat/completions" (streamed as server-sent events, or whole) and "/v1/embeddings" on
// 127.0.0.1, takes its key from LLAMA_ARG_API_KEY or --api-key, and does what the file
// "fake-llama.json" beside its executable tells it (read again for every request):
//
//   "help": "api-key" | "no-api-key" | "hang"     what "--help" does
//   "exit_code": n                                exit at once with n after starting
//   "ready_after_ms": n                           "/health" answers 503 until then
//   "health": "ok" | "loading"                    "loading" answers {"status":"loading"}
//   "replies": [reply, ...]                       one per chat request since the file last
//                                                 changed; the last one repeats
//   "routes": [{"contains": T, "replies": [...]}] the first route whose text T is in the
//                                                 request's messages answers instead, with its
//                                                 own count (kept in "fake-llama-counts.json"
//                                                 beside the file, so it survives a restart, and
//                                                 started again when the file changes); the last
//                                                 of its replies repeats
//   "embedding_dims": n                           length of each embedding (768)
//   "vectors": [{"contains": T, "vector": [...]}] the embedding of an input holding T (the
//                                                 first match), in place of the made-up one
//   "embedding_delay_ms": n                       a wait before answering an embeddings request
//
// A reply: "delay_ms" (a wait before anything is answered), "status" (an error status with
// "body" as its text), "pieces" (content pieces),
// "reasoning" (reasoning pieces), "finish_reason", "prompt_tokens", "raw" and "raw_after"
// (lines sent as they are, before and after the pieces), "stall_ms" (a wait after the pieces),
// "cut" (the connection
// drops after the pieces), "no_done" (the stream ends cleanly without "[DONE]"), and for a
// request that does not stream, "content" and "tokens_per_second".
//
// Every request is appended to "requests.jsonl" beside the executable: its path, its
// Authorization header and its body.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

fs::path home;
std::string key;
std::mutex record_mutex;
std::mutex replies_mutex;
std::string replies_from;  // the behaviour file's text that the count below belongs to
int chat_requests = 0;
const auto started = std::chrono::steady_clock::now();

std::string config_text() {
    std::ifstream in(home / "fake-llama.json");
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

Json config() {
    Json value = Json::parse(config_text(), nullptr, false);
    return value.is_object() ? value : Json::object();
}

// The index of this chat request among those made since the behaviour file last changed.
int next_reply_index() {
    std::lock_guard guard(replies_mutex);
    std::string text = config_text();
    if (text != replies_from) {
        replies_from = text;
        chat_requests = 0;
    }
    return chat_requests++;
}

// Route counts live in a file so that a restarted stand-in goes on where it stopped.
std::mutex routes_mutex;
const char* kCountsFile = "fake-llama-counts.json";

// The text of every message of a chat request, one after another.
std::string message_text(const Json& body) {
    std::string text;
    if (!body.is_object() || !body["messages"].is_array()) return text;
    for (const auto& message : body["messages"]) {
        if (!message.is_object()) continue;
        const Json& content = message.value("content", Json());
        if (content.is_string()) {
            text += content.get<std::string>();
        } else if (content.is_array()) {
            for (const auto& part : content)
                if (part.is_object() && part.value("text", Json()).is_string())
                    text += part["text"].get<std::string>();
        }
        text += "\n";
    }
    return text;
}

// The reply of the first route whose text the messages hold, counting that route's requests.
std::optional<Json> route_reply(const Json& routes, const std::string& text) {
    if (!routes.is_array()) return std::nullopt;
    for (size_t i = 0; i < routes.size(); ++i) {
        const Json& route = routes[i];
        std::string needle = route.value("contains", std::string());
        if (needle.empty() || text.find(needle) == std::string::npos) continue;
        Json replies = route.value("replies", Json::array());
        if (!replies.is_array() || replies.empty()) return Json::object();
        std::lock_guard guard(routes_mutex);
        std::string from = config_text();
        Json counts;
        {
            std::ifstream in(home / kCountsFile);
            counts =
                Json::parse(std::string((std::istreambuf_iterator<char>(in)), {}), nullptr, false);
        }
        if (!counts.is_object() || counts.value("config", std::string()) != from)
            counts = Json{{"config", from}, {"counts", Json::object()}};
        std::string slot = std::to_string(i);
        int index = counts["counts"].value(slot, 0);
        counts["counts"][slot] = index + 1;
        fs::path temporary = home / (std::string(kCountsFile) + ".tmp");
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << counts.dump();
        }
        fs::rename(temporary, home / kCountsFile);
        return replies[std::min<size_t>(static_cast<size_t>(index), replies.size() - 1)];
    }
    return std::nullopt;
}

void wait_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void record(const httplib::Request& request) {
    Json entry{{"path", request.path}};
    entry["authorization"] = request.has_header("Authorization")
                                 ? Json(request.get_header_value("Authorization"))
                                 : Json();
    Json body = Json::parse(request.body, nullptr, false);
    entry["body"] = body.is_discarded() ? Json(request.body) : body;
    std::lock_guard guard(record_mutex);
    std::ofstream out(home / "requests.jsonl", std::ios::app);
    out << entry.dump() << "\n";
}

bool authorised(const httplib::Request& request, httplib::Response& response) {
    if (key.empty() || request.get_header_value("Authorization") == "Bearer " + key) return true;
    response.status = 401;
    response.set_content(R"({"error":{"message":"Invalid API Key","type":"authentication_error"}})",
                         "application/json");
    return false;
}

std::string event(const Json& chunk) {
    return "data: " + chunk.dump() + "\n\n";
}

Json delta_chunk(const char* member, const std::string& text) {
    return Json{
        {"choices", Json::array({Json{
                        {"index", 0}, {"delta", {{member, text}}}, {"finish_reason", nullptr}}})}};
}

void stream_reply(const Json& reply, httplib::Response& response) {
    response.set_chunked_content_provider("text/event-stream", [reply](size_t,
                                                                       httplib::DataSink& sink) {
        auto send = [&](const std::string& text) { return sink.write(text.data(), text.size()); };
        for (const auto& line : reply.value("raw", Json::array()))
            send(line.get<std::string>() + "\n");
        for (const auto& piece : reply.value("reasoning", Json::array()))
            send(event(delta_chunk("reasoning_content", piece.get<std::string>())));
        for (const auto& piece : reply.value("pieces", Json::array()))
            send(event(delta_chunk("content", piece.get<std::string>())));
        if (int stall = reply.value("stall_ms", 0); stall > 0) {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stall);
            while (std::chrono::steady_clock::now() < until && sink.is_writable())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const auto& line : reply.value("raw_after", Json::array()))
            send(line.get<std::string>() + "\n");
        if (reply.value("cut", false)) return false;  // the connection drops mid-stream
        Json last{{"choices", Json::array({Json{{"index", 0}, {"delta", Json::object()}}})}};
        last["choices"][0]["finish_reason"] =
            reply.contains("finish_reason") ? reply["finish_reason"] : Json("stop");
        send(event(last));
        if (reply.contains("prompt_tokens"))
            send(event(Json{{"choices", Json::array()},
                            {"usage", {{"prompt_tokens", reply["prompt_tokens"]}}}}));
        if (!reply.value("no_done", false)) send("data: [DONE]\n\n");
        sink.done();
        return true;
    });
}

void chat(const httplib::Request& request, httplib::Response& response) {
    record(request);
    if (!authorised(request, response)) return;
    Json settings = config();
    Json body = Json::parse(request.body, nullptr, false);
    Json reply;
    if (auto routed = route_reply(settings.value("routes", Json::array()), message_text(body))) {
        reply = *routed;
    } else {
        int index = next_reply_index();
        Json replies = settings.value("replies", Json::array());
        reply = replies.empty()
                    ? Json{{"pieces", {"Hello", " there."}}, {"content", "{\"ok\":true}"}}
                    : replies[std::min<size_t>(index, replies.size() - 1)];
    }
    wait_ms(reply.value("delay_ms", 0));
    if (int status = reply.value("status", 200); status != 200) {
        response.status = status;
        response.set_content(reply.value("body", std::string()), "application/json");
        return;
    }
    if (body.is_object() && body.value("stream", false)) return stream_reply(reply, response);
    Json answer{{"choices",
                 Json::array({Json{
                     {"index", 0},
                     {"message",
                      {{"role", "assistant"}, {"content", reply.value("content", std::string())}}},
                     {"finish_reason", reply.value("finish_reason", std::string("stop"))}}})},
                {"timings", {{"predicted_per_second", reply.value("tokens_per_second", 25.0)}}}};
    response.set_content(answer.dump(), "application/json");
}

void embeddings(const httplib::Request& request, httplib::Response& response) {
    record(request);
    if (!authorised(request, response)) return;
    Json body = Json::parse(request.body, nullptr, false);
    Json settings = config();
    wait_ms(settings.value("embedding_delay_ms", 0));
    size_t dims = settings.value("embedding_dims", 768);
    Json given = settings.value("vectors", Json::array());
    Json data = Json::array();
    if (body.is_object() && body["input"].is_string()) body["input"] = Json::array({body["input"]});
    if (body.is_object() && body["input"].is_array()) {
        for (size_t i = 0; i < body["input"].size(); ++i) {
            std::string input =
                body["input"][i].is_string() ? body["input"][i].get<std::string>() : "";
            const Json* chosen = nullptr;
            if (given.is_array())
                for (const auto& entry : given)
                    if (auto needle = entry.value("contains", std::string());
                        !needle.empty() && input.find(needle) != std::string::npos) {
                        chosen = &entry;
                        break;
                    }
            if (chosen) {
                data.push_back(
                    Json{{"index", i}, {"embedding", chosen->value("vector", Json::array())}});
                continue;
            }
            size_t seed = std::hash<std::string>{}(body["input"][i].dump());
            Json vector = Json::array();
            for (size_t d = 0; d < dims; ++d)
                vector.push_back(static_cast<double>((seed >> (d % 48)) % 7) - 3.0);
            data.push_back(Json{{"index", i}, {"embedding", vector}});
        }
    }
    response.set_content(Json{{"data", data}}.dump(), "application/json");
}

void health(const httplib::Request& request, httplib::Response& response) {
    record(request);
    if (!authorised(request, response)) return;
    Json settings = config();
    auto age = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (age.count() < settings.value("ready_after_ms", 0)) {
        response.status = 503;
        response.set_content(R"({"error":{"code":503,"message":"Loading model"}})",
                             "application/json");
        return;
    }
    if (settings.value("health", std::string("ok")) == "loading") {
        response.set_content(R"({"status":"loading"})", "application/json");
        return;
    }
    response.set_content(R"({"status":"ok"})", "application/json");
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    home = ec ? fs::current_path() : self.parent_path();
    std::string host = "127.0.0.1", model;
    int port = 8080;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--help")
            help = true;
        else if (arg == "-m")
            model = value();
        else if (arg == "--host")
            host = value();
        else if (arg == "--port")
            port = std::atoi(value().c_str());
        else if (arg == "--api-key")
            key = value();
    }
    Json settings = config();
    if (help) {
        std::string mode = settings.value("help", std::string("api-key"));
        if (mode == "hang") std::this_thread::sleep_for(std::chrono::hours(1));
        std::cout << "usage: llama-server [options]\n\n  -m, --model FNAME      model path\n"
                     "  --host HOST            ip address to listen (default: 127.0.0.1)\n"
                     "  --port PORT            port to listen (default: 8080)\n";
        if (mode != "no-api-key")
            std::cout
                << "  --api-key KEY          API key to use for authentication (default: none)\n"
                   "                         (env: LLAMA_ARG_API_KEY)\n";
        return 0;
    }
    if (const char* from_env = std::getenv("LLAMA_ARG_API_KEY"); from_env && key.empty())
        key = from_env;
    if (settings.contains("exit_code")) {
        std::cerr << "fake llama-server: exiting as told\n";
        return settings["exit_code"].get<int>();
    }
    httplib::Server server;
    server.Get("/health", health);
    server.Post("/v1/chat/completions", chat);
    server.Post("/v1/embeddings", embeddings);
    std::cout << "fake llama-server: " << model << " on " << host << ":" << port << std::endl;
    if (!server.listen(host.c_str(), port)) {
        std::cerr << "fake llama-server: could not listen on " << host << ":" << port << std::endl;
        return 1;
    }
    return 0;
}
