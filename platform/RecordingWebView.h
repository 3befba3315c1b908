#pragma once

#include <string>
#include <utility>
#include <vector>

#include "IWebViewImpl.h"

namespace iplug
{

// A web view without a browser: it records what the bridge asks of it, and a test (or a host
// without a display) plays the page's side by posting message texts. User-interface thread only.
class RecordingWebView final : public IWebViewImpl
{
  public:
    void AddScriptToExecuteOnDocumentCreated(const std::string& script) override { mDocumentScripts.push_back(script); }
    void SetMessageHandler(MessageHandler handler) override { mHandler = std::move(handler); }
    void LoadHTML(const std::string& html) override { mLoadedDocuments.push_back(html); }
    void EvaluateJavaScript(const std::string& script) override { mEvaluated.push_back(script); }

    // The page posts a message: its JSON text goes to the handler at once, when one is set.
    // False when no handler takes it.
    bool PostFromPage(const std::string& jsonText)
    {
        if (!mHandler)
            return false;
        mHandler(jsonText);
        return true;
    }

    const std::vector<std::string>& DocumentScripts() const { return mDocumentScripts; }
    const std::vector<std::string>& LoadedDocuments() const { return mLoadedDocuments; }
    const std::vector<std::string>& Evaluated() const { return mEvaluated; }
    // Takes the evaluated scripts recorded so far.
    std::vector<std::string> TakeEvaluated() { return std::exchange(mEvaluated, {}); }
    bool HasHandler() const { return static_cast<bool>(mHandler); }

  private:
    std::vector<std::string> mDocumentScripts;
    std::vector<std::string> mLoadedDocuments;
    std::vector<std::string> mEvaluated;
    MessageHandler mHandler;
};

} // namespace iplug
