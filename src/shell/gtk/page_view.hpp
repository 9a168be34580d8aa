#pragma once

// The web view that shows the built-in page: the custom scheme that serves
// it, the bridge script and the message handler that carries page calls.

#include "shell/assets.hpp"
#include "shell/main_queue.hpp"
#include "shell/router.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace foldmix::shell::gtk {

inline constexpr const char* kPageScheme = "foldmix";
inline constexpr const char* kPageOrigin = "foldmix://localhost/";

struct PageViewOptions {
  std::string window_label;
  bool automation = false;
};

class PageView {
 public:
  // `assets` and `router` must outlive the view; answers to page calls go
  // back through `main`.
  PageView(const AssetTable& assets, const Router& router, std::shared_ptr<MainQueue> main, PageViewOptions options);

  WebKitWebContext* context() const { return context_; }
  // Created on first use, with the automation property fixed at construction.
  WebKitWebView* view();
  void load(const std::string& page);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  WebKitUserContentManager* content_manager();

  const AssetTable& assets_;
  const Router& router_;
  std::shared_ptr<MainQueue> main_;
  PageViewOptions options_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace foldmix::shell::gtk
