#pragma once

#include <functional>
#include <string>

namespace iplug
{

// A platform web view as the editor bridge drives it: it shows one document, evaluates script
// calls in it and hands back what the page posts. The bridge (WebViewEditorDelegate) sits on
// top; an implementation is a recorder for tests or a real browser.
//
// Threads: every call, and every delivery of a page message, happens on the user-interface
// thread. An implementation whose messages arrive on a thread of its own queues them and
// delivers them when the user-interface thread calls Pump.
//
// The page's message channel, as in the Windows web view: a page posts a value with
// window.chrome.webview.postMessage(value); the value travels as its JSON text (JSON.stringify),
// so the string kp32 arrives as "kp32" with its quotation marks. The channel exists before the
// first registered script runs, so that script can define IPlugSendMsg on it.
class IWebViewImpl
{
  public:
    // The JSON text of one posted message, UTF-8.
    using MessageHandler = std::function<void(const std::string& jsonText)>;

    virtual ~IWebViewImpl() = default;

    // Registers a script to run at the creation of every document, in registration order, before
    // the document's own scripts; it applies to documents loaded after the call.
    virtual void AddScriptToExecuteOnDocumentCreated(const std::string& script) = 0;
    // The receiver of every message the page posts, in posting order.
    virtual void SetMessageHandler(MessageHandler handler) = 0;
    // Replaces the document with the given HTML text.
    virtual void LoadHTML(const std::string& html) = 0;
    // Evaluates a script in the current document; calls are evaluated in the order made.
    virtual void EvaluateJavaScript(const std::string& script) = 0;
    // Delivers the messages that have arrived since the last call (user-interface thread).
    virtual void Pump() {}
};

} // namespace iplug
