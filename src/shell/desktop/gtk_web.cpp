// Web views: the program's URI scheme that serves the embedded front end, the bridge script,
// the origin and navigation rules, calls from the pages and events to them.
#include <fmt/format.h>

#include <cstring>

#include "base/log.h"
#include "shell/desktop/bridge.h"
#include "shell/desktop/gtk_host.h"
#include "shell/desktop/gtk_host_impl.h"

namespace kv::shell::desktop {
namespace {

using base::log::kRootTarget;

std::unexpected<Error> no_window(std::string_view label) {
    return fail(fmt::format("there is no window \"{}\"", label));
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    bool known = path == "/";
    for (const auto& window : impl->config.windows)
        if (path == "/" + window.page) known = true;
    if (!known) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of Kovalune",
                                    path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string& policy = impl->config.content_security_policy;
    std::string page = policy.empty() ? impl->config.index_html
                                      : with_policy_meta(impl->config.index_html, policy);
    auto size = static_cast<gssize>(page.size());
    GInputStream* stream =
        g_memory_input_stream_new_from_data(g_strndup(page.data(), page.size()), size, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = request ? webkit_uri_request_get_uri(request) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && window->allow_foreign_load) {
        window->allow_foreign_load = false;
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The pages may only ever show the program's own origin; links elsewhere are opened by
    // the program's commands, never inside a window. Only the origin is logged: addresses
    // may carry what the user was reading.
    std::string origin = origin_of(uri);
    KV_WARN(kRootTarget, "windows: blocked {} in {} going to {}",
            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "a new window" : "a navigation",
            window->label, origin.empty() ? std::string("a page without an origin") : origin);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    window->host->on_load_changed(*window, event);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    // A navigation this host refused also ends here; that is logged where it was refused.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    KV_WARN(kRootTarget, "windows: {} could not load {}: {}", window->label,
            origin_of(uri ? uri : ""), error ? error->message : "unknown error");
    return FALSE;
}

void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                         gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    KV_WARN(kRootTarget, "windows: the page of {} ended ({}); loading it again", window->label,
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    window->loaded = false;
    webkit_web_view_load_uri(view, page_uri(window->config.page).c_str());
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) {
        KV_WARN(kRootTarget, "windows: {} sent a call that is not text", window->label);
        return;
    }
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    window->host->deliver_call(*window, message);
}

gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE;
}

}  // namespace

void GtkHost::Impl::build_context() {
    context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_page,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure context, like https: the pages' own scripts get the same features as on a
    // web server, and nothing of them counts as mixed content.
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kAppScheme).c_str());
}

Status GtkHost::Impl::build_web_view(DeskWindow& window) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, fmt::format("script-message-received::{}", kMessageHandler).c_str(),
                     G_CALLBACK(on_script_message), &window);
    if (!webkit_user_content_manager_register_script_message_handler(
            content, std::string(kMessageHandler).c_str())) {
        g_object_unref(content);
        return fail("the script message handler could not be registered");
    }
    std::string bridge = bridge_script(window.label);
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

    window.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content, "settings",
                                               settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);  // the view holds it
    if (window.config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window.view, &clear);
    }
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(decide_policy), &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed_cb), &window);
    g_signal_connect(window.view, "load-failed", G_CALLBACK(on_load_failed), &window);
    g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_gone),
                     &window);
    g_signal_connect(window.view, "context-menu", G_CALLBACK(no_context_menu), &window);
    return ok();
}

void GtkHost::Impl::on_load_changed(DeskWindow& window, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
        window.loaded = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        window.loaded = true;
        std::vector<std::string> waiting;
        waiting.swap(window.waiting_scripts);
        for (const auto& script : waiting) run_script(window, script);
    }
}

void GtkHost::Impl::run_script(DeskWindow& window, const std::string& script) {
    if (!window.loaded) {
        window.waiting_scripts.push_back(script);
        return;
    }
    webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkHost::Impl::deliver_call(DeskWindow& window, const std::string& message) {
    // Only the program's own pages may call: a page of any other origin that got into a
    // window (it cannot navigate there, but a frame or a script could try) is not answered.
    const char* current = webkit_web_view_get_uri(window.view);
    std::string origin = origin_of(current ? current : "");
    if (origin != kAppOrigin) {
        KV_WARN(kRootTarget, "windows: refused a call from {} in {}",
                origin.empty() ? std::string("a page without an origin") : origin, window.label);
        return;
    }
    ReadCall read = read_call(message);
    std::string label = window.label;
    if (!read.call && !read.id) {
        KV_WARN(kRootTarget, "windows: {} sent a call that cannot be read: {}", window.label,
                read.call.error());
        return;
    }
    auto& call = read.call;
    uint64_t id = call ? call->id : *read.id;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<std::atomic<bool>> host_alive = alive;
    Impl* self = this;
    auto reply = [self, host_alive, label, id, answered](Result<JsonText> answer) {
        if (answered->exchange(true)) return;  // one answer a call
        auto still = host_alive.lock();
        if (!still || !still->load()) return;
        std::string script = settle_script(id, answer);
        (void)self->enqueue(
            [self, label, script = std::move(script)] {
                if (DeskWindow* target = self->find(label)) self->run_script(*target, script);
            },
            {});
    };
    if (!call) {  // refused, but numbered: the page hears why rather than waiting for ever
        reply(std::unexpected(call.error()));
        return;
    }
    CommandHandler handler = base::lock(handlers)->commands;
    if (!handler) {
        reply(fail(fmt::format("command {} not found", base::log::bounded(call->cmd))));
        return;
    }
    handler(CommandCall{std::move(call->cmd), std::move(call->args), label, std::move(reply)});
}

// --- The interface -------------------------------------------------------------------------------

Status GtkHost::emit(std::string_view event, const Payload& payload) {
    if (!valid_event_name(event))
        return fail(fmt::format("\"{}\" is not a valid event name", event));
    std::string script = event_script(event, payload);
    return impl_->call_result<Status>([this, script = std::move(script)] {
        for (auto& [label, window] : impl_->windows) impl_->run_script(*window, script);
        return ok();
    });
}

Status GtkHost::emit_to(std::string_view label, std::string_view event, const Payload& payload) {
    if (!valid_event_name(event))
        return fail(fmt::format("\"{}\" is not a valid event name", event));
    std::string script = event_script(event, payload);
    return impl_->call_result<Status>(
        [this, label = std::string(label), script = std::move(script)]() -> Status {
            DeskWindow* window = impl_->find(label);
            if (!window) return no_window(label);
            impl_->run_script(*window, script);
            return ok();
        });
}

void GtkHost::set_command_handler(CommandHandler handler) {
    base::lock(impl_->handlers)->commands = std::move(handler);
}

Status GtkHost::wait_until_loaded(std::string_view label, std::chrono::milliseconds timeout) {
    if (impl_->on_gtk_thread()) return fail("wait_until_loaded would block the GTK thread");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto loaded =
            impl_->call_result<Result<bool>>([this, label = std::string(label)]() -> Result<bool> {
                DeskWindow* window = impl_->find(label);
                if (!window) return no_window(label);
                return window->loaded;
            });
        if (!loaded) return std::unexpected(loaded.error());
        if (*loaded) return ok();
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(fmt::format("the page of {} did not load in time", label));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

struct PageCall {
    std::promise<Result<std::string>> promise;
    std::atomic<bool> settled{false};
    void settle(Result<std::string> value) {
        if (!settled.exchange(true)) promise.set_value(std::move(value));
    }
};

void page_function_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<std::shared_ptr<PageCall>*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (!value) {
        (*call)->settle(fail(error ? error->message : "the script failed"));
        if (error) g_error_free(error);
    } else {
        char* json = jsc_value_to_json(value, 0);
        (*call)->settle(std::string(json ? json : "null"));
        g_free(json);
        g_object_unref(value);
    }
    delete call;
}

}  // namespace

Result<std::string> GtkHost::run_page_function(std::string_view label, std::string_view body,
                                               std::chrono::milliseconds timeout) {
    if (impl_->on_gtk_thread()) return fail("run_page_function would block the GTK thread");
    auto call = std::make_shared<PageCall>();
    auto answer = call->promise.get_future();
    Status started = impl_->call_result<Status>(
        [this, label = std::string(label), body = std::string(body), call]() -> Status {
            DeskWindow* window = impl_->find(label);
            if (!window) return no_window(label);
            webkit_web_view_call_async_javascript_function(
                window->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
                nullptr, nullptr, page_function_done, new std::shared_ptr<PageCall>(call));
            return ok();
        });
    if (!started) return std::unexpected(started.error());
    if (answer.wait_for(timeout) != std::future_status::ready) {
        call->settle(fail("the page did not answer in time"));
    }
    return answer.get();
}

Status GtkHost::load_foreign_page(std::string_view label, std::string_view html,
                                  std::string_view base_uri) {
    return impl_->call_result<Status>([this, label = std::string(label), html = std::string(html),
                                       base = std::string(base_uri)]() -> Status {
        DeskWindow* window = impl_->find(label);
        if (!window) return no_window(label);
        window->allow_foreign_load = true;
        webkit_web_view_load_html(window->view, html.c_str(), base.c_str());
        return ok();
    });
}

}  // namespace kv::shell::desktop
