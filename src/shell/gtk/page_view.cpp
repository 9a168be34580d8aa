/*
 * Serves the built-in page to a WebKit view over a custom scheme and carries the page's calls to
 * the router and the answers back. The constructor prepares the web context, and the first view()
 * or load() creates the view with the bridge script and message handler in place. A call arrives
 * in on_message, is checked and decoded, and goes to the router with a Responder that may be used
 * later and from another thread. Each answer returns through the MainQueue, because the WebKit and
 * JavaScript objects are touched only on the main thread. Navigation away from the page's own
 * origin is refused.
 */
#include "shell/gtk/page_view.hpp"

#include "logging/facade.hpp"
#include "logging/targets.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/glib_ptr.hpp"

#include <memory>

namespace foldmix::shell::gtk {
namespace {

// Must equal the detail after "::" in the signal name that content_manager connects, or messages
// would not reach on_message.
constexpr const char* kMessageHandler = "foldmix";

bool is_page_address(const char* uri) { return uri != nullptr && g_str_has_prefix(uri, kPageOrigin); }

// One pending page call. The reply and the script context are released on
// the main thread, whichever thread drops the last reference (or never, when
// the loop has ended by then).
class PendingReply {
 public:
  // Takes its own references, since WebKit's are only sure to last for the signal call while the
  // answer may come much later.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, std::shared_ptr<MainQueue> main)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))), main_(std::move(main)) {}
  ~PendingReply() {
    // The job captures the two pointers rather than `this`, because the object is already gone
    // when a queued job runs.
    main_->post([reply = reply_, js = js_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& envelope) const {
    GObjectPtr<JSCValue> value(jsc_value_new_string(js_, envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::shared_ptr<MainQueue> main_;
};

// The shared_ptr is needed because std::function copies its captures and PendingReply cannot be
// copied. The answer is encoded on the calling thread; only the finished text crosses to the main
// thread, and the job's reference keeps the reply alive until it has been sent.
Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* js, const std::shared_ptr<MainQueue>& main) {
  auto pending = std::make_shared<const PendingReply>(reply, js, main);
  return [pending, main](Answer answer) {
    main->post([pending, envelope = encode_answer(answer)] { pending->send(envelope); });
  };
}

// Ends the request, so callers must return right after it. WebKit copies the error, and the local
// one is freed here.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

PageView::PageView(const AssetTable& assets, const Router& router, std::shared_ptr<MainQueue> main,
                   PageViewOptions options)
    : assets_(assets), router_(router), main_(std::move(main)), options_(std::move(options)) {
  context_ = webkit_web_context_new();
  // WebKit keeps `this` as a bare pointer, here and in the signal handlers, so the PageView must
  // stay at the same address while requests or signals can arrive.
  webkit_web_context_register_uri_scheme(context_, kPageScheme, &PageView::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  if (options_.automation) webkit_web_context_set_automation_allowed(context_, TRUE);
}

WebKitUserContentManager* PageView::content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string script(bridge_script());
  // Injected at document start, so the bridge exists before the page's own scripts run, and only
  // in the top frame.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  // Connected before the handler is registered, so that no message can arrive without a listener.
  g_signal_connect(manager, "script-message-with-reply-received::foldmix", G_CALLBACK(&PageView::on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
  return manager;
}

WebKitWebView* PageView::view() {
  if (view_ != nullptr) return view_;
  // The view takes its own reference to the manager, and the local one is dropped on return. All
  // three properties can be set only at construction, hence g_object_new.
  GObjectPtr<WebKitUserContentManager> manager(content_manager());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       manager.get(), "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&PageView::on_decide_policy), this);
  // An installer window has no use for the browser's page menu (Back, Reload, ...).
  g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                         WebKitHitTestResult*, gpointer) -> gboolean {
                     // TRUE tells WebKit that the event is handled, which keeps the menu from
                     // opening.
                     return TRUE;
                   }),
                   nullptr);
  return view_;
}

void PageView::load(const std::string& page) {
  webkit_web_view_load_uri(view(), (std::string(kPageOrigin) + page).c_str());
}

void PageView::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* page = static_cast<PageView*>(self);
  if (!is_page_address(webkit_uri_scheme_request_get_uri(request)))
    return finish_with_error(request, "Only the built-in page is served");
  auto asset = page->assets_.read(webkit_uri_scheme_request_get_path(request));
  if (!asset) return finish_with_error(request, asset.error());

  // The string moves to the heap so that GBytes can point at its data without a copy. The free
  // function deletes it once the last reference to the bytes is gone.
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer data) { delete static_cast<std::string*>(data); }, bytes);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  // Drops only the local reference; the stream holds another, so `bytes` is still valid when its
  // size is read below.
  g_bytes_unref(body);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes->size())));
  const std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  // A response header rather than a <meta> in the document: it is in force
  // before the first byte of the page is parsed, no change to the page's
  // markup can drop it, and it covers every file served, not only the
  // document.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kPagePolicy).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean PageView::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* page = static_cast<PageView*>(self);
  // Built first so that each refusal below can answer through it; the page gets an error instead
  // of waiting for a reply.
  Responder respond = responder_for(reply, jsc_value_get_context(value), page->main_);
  // Only the built-in page may call the backend.
  if (page->view_ == nullptr || !is_page_address(webkit_web_view_get_uri(page->view_))) {
    // The address is checked before the message is looked at, so a foreign page's content is never
    // decoded.
    logging::warn(logging::targets::shell, "refused a call from a page that is not the built-in one");
    respond(fail("Commands are accepted only from the installer's own page"));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    respond(fail("The page sent a command message that is not text"));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  // The window label comes from this view's options and not from the message.
  auto call = decode_call(text.get(), page->options_.window_label);
  if (!call) {
    respond(fail(call.error()));
    return TRUE;
  }
  // The answer may come after this handler returns; TRUE tells WebKit that the reply is taken care
  // of.
  page->router_.route(std::move(*call), std::move(respond));
  return TRUE;
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  // Response decisions are of another class, so they must leave before the cast below. FALSE hands
  // the decision to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window shows the built-in page and nothing else; links to the web go
  // through the shell component that opens them in the user's browser.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_address(uri)) return FALSE;
  logging::warn(logging::targets::shell, "blocked navigation to {}", uri != nullptr ? uri : "(none)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace foldmix::shell::gtk
