#pragma once

#include <functional>
#include <string>

#include "IPlugWindowMessages.h"
#include "IPluginBase.h"
#include "IWebViewImpl.h"

namespace iplug
{

// The editor bridge between a plug-in and its page in a web view.
//
// Opening and closing, driven by the host side (user-interface thread):
//   OpenEditor(view, hostWindow)
//     1. registers the document scripts, in this order: the definition of IPlugSendMsg (it posts
//        its argument on the page's message channel), the key-down listener, the plug-in's
//        GetKeyForwardingScript() when not empty, the key-up listener; the listeners post
//        {"msg":"SKPFUI","keyCode":..,"utf8":..,"S":..,"C":..,"A":..,"isUp":..} for keys pressed
//        while the focused element's type is not "text";
//     2. sets OnWebMessage as the receiver of the page's messages;
//     3. runs the editor-init function, which loads the page (LoadHTML);
//     4. sends the parameter descriptions (message -1), then calls OnUIOpen.
//     A view evaluates the scripts sent from step 4 on in the document the init function loaded.
//     An editor that is open already is closed first.
//   CloseEditor(): the view is let go (it delivers nothing more), then OnUIClose. Nothing when closed.
// While no editor is open every send below is dropped; nothing is kept for a later page.
//
// Script calls into the page, numbers printed without regard to the process locale:
//   SPVFD(%i, %f)       parameter index, normalised value with six decimals
//   SCVFD(%i, %f)       control id, value with six decimals
//   SAMFD(%i, %lu, "%s") message tag, length of the base64 text + 1, standard base64 of the bytes
// Page messages (JSON objects, dispatched on "msg"; anything unreadable or unknown is ignored):
//   SPVFUI {paramIdx, value}  the parameter takes the normalised value through its mapping, step
//                             and range; the host is told, then OnParamChange(idx, kUI, -1)
//   BPCFUI / EPCFUI {paramIdx} the host is told that an edit gesture begins / ends
//   SAMFUI {msgTag, ctrlTag, data} data decoded from base64 into three quarters of its length
//                             (padding bytes as zeros), then OnMessage(msgTag, ctrlTag, n, bytes)
//   SKPFUI {keyCode, utf8, S, C, A, isUp} OnKeyUp when isUp is true, otherwise OnKeyDown
class WebViewEditorDelegate : public IPluginBase
{
  public:
    explicit WebViewEditorDelegate(const Config& config);
    ~WebViewEditorDelegate() override;

    // Host side (user-interface thread). The view outlives the open editor.
    void OpenEditor(IWebViewImpl& view, WindowHandle hostWindow = nullptr);
    void CloseEditor();
    bool IsEditorOpen() const { return mView != nullptr; }
    // The host window of the open editor; nullptr when closed.
    WindowHandle GetHostWindow() const { return mHostWindow; }
    // The display's scale: page pixels times scale are the view's pixels.
    void SetScreenScale(double scale) { mScreenScale = scale; }
    double GetScreenScale() const { return mScreenScale; }
    // The view's size in pixels after the last editor resize; the configured size before.
    int GetViewWidth() const { return mViewWidth; }
    int GetViewHeight() const { return mViewHeight; }

    // Plug-in side (user-interface thread).
    // The function that loads the page, run once per opening.
    void SetEditorInitFunc(std::function<void()> func) { mEditorInitFunc = std::move(func); }
    // Shows a NUL-terminated UTF-8 HTML text as the editor's document; nothing when closed.
    void LoadHTML(const char* html);
    void SendParameterValueFromDelegate(int paramIdx, double normalizedValue);
    void SendControlValueFromDelegate(int ctrlTag, double value);
    void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data);
    void SendParamValuesToEditor() override;
    // Page pixels: clamped to the editor limits, times the display scale, truncated; the view
    // takes that size and the host is asked to resize to it. The host's answer is returned.
    bool EditorResizeFromUI(int width, int height);

    // The script texts, as sent (exposed for the host side and tests).
    static std::string FormatParameterValueScript(int paramIdx, double normalizedValue);
    static std::string FormatControlValueScript(int ctrlTag, double value);
    static std::string FormatArbitraryMsgScript(int msgTag, int dataSize, const void* data);
    // The compact JSON text of message -1: {"id":"params","params":[one object per parameter]}.
    std::string ParameterDescriptionText() const;

    // Dispatches one page message's JSON text as above (user-interface thread).
    void DispatchPageMessage(const std::string& jsonText);

  protected:
    // Receives every message the page posts (user-interface thread). Default: DispatchPageMessage.
    virtual void OnWebMessage(const std::string& jsonText);
    // A script registered between the key listeners at every opening; empty for none.
    virtual std::string GetKeyForwardingScript() const { return {}; }

    // What the host is told of editor edits and resizes (user-interface thread); the format
    // class passes them on. Defaults do nothing.
    virtual void BeginInformHostOfParamChange(int idx);
    virtual void InformHostOfParamChange(int idx, double normalizedValue);
    virtual void EndInformHostOfParamChange(int idx);
    virtual bool EditorResize(int width, int height);

  private:
    void Evaluate(const std::string& script);

    IWebViewImpl* mView = nullptr;
    WindowHandle mHostWindow = nullptr;
    std::function<void()> mEditorInitFunc;
    double mScreenScale = 1.;
    int mViewWidth;
    int mViewHeight;
};

} // namespace iplug
