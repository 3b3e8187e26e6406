/*
 * Connects a WebKit context's automation signals to a set of caller-supplied hooks. allow() stores
 * the hooks on the context itself, and every handler looks them up there, so no global state is
 * needed. When a session starts, it is given the application's name and version and a handler that
 * answers its request for a view with the existing main view. prepare_view() adds the way back: a
 * view's close signal reaches the hooks through that view's context.
 */
#include "shell/webkit/automation.h"

#include <cstdio>

namespace dorv::shell::automation {
namespace {

constexpr const char* kHooksKey = "dorv-automation-hooks";

Hooks* hooks_of(WebKitWebContext* context) {
  return static_cast<Hooks*>(g_object_get_data(G_OBJECT(context), kHooksKey));
}

void delete_hooks(gpointer hooks) { delete static_cast<Hooks*>(hooks); }

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer context) {
  Hooks* hooks = hooks_of(static_cast<WebKitWebContext*>(context));
  return hooks && hooks->main_view ? hooks->main_view() : nullptr;
}

void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer) {
  Hooks* hooks = hooks_of(context);
  if (!hooks) return;
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  // Parts that do not parse keep their zero, so "1.4" is reported as 1.4.0.
  std::sscanf(hooks->version.c_str(), "%u.%u.%u", &major, &minor, &patch);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, hooks->application_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The context travels as the user data because this signal passes only the session, and the
  // hooks are found through the context.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), context);
}

void on_close(WebKitWebView* view, gpointer) {
  // Null for a view whose context never went through allow(); the close request is then ignored.
  Hooks* hooks = hooks_of(webkit_web_view_get_context(view));
  if (hooks && hooks->close_requested) hooks->close_requested();
}

}  // namespace

void allow(WebKitWebContext* context, Hooks hooks) {
  // The context owns this copy: delete_hooks frees it when the context is finalized or the key is
  // set again.
  g_object_set_data_full(G_OBJECT(context), kHooksKey, new Hooks(std::move(hooks)), &delete_hooks);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), nullptr);
}

void prepare_view(WebKitWebView* view) {
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "close", G_CALLBACK(&on_close), nullptr);
}

}  // namespace dorv::shell::automation
