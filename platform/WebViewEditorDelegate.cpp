/*
 * Implements the bridge between the plug-in and its page. Opening registers the page scripts and a
 * message handler on the view, runs the init function, then sends the parameter descriptions.
 * While mView is set, each outgoing send becomes a script text evaluated in the page, and each
 * JSON text the page posts becomes a parameter change, a message or a key event. Closing, or
 * destroying the delegate, clears the view's handler first, so the view never calls back into a
 * closed or destroyed delegate.
 */
#include "WebViewEditorDelegate.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "IPlugBase64.h"

namespace iplug
{
namespace
{

// Registered before the key listeners, because their handlers call IPlugSendMsg.
const char* const kSendMsgScript = "function IPlugSendMsg(m) { window.chrome.webview.postMessage(m); }";

// The listener ignores keys typed while the focused element's type is "text". The isUp flag is
// fixed when the script is built, so the same page code serves both keydown and keyup.
std::string KeyListenerScript(const char* event, bool isUp)
{
    return std::string("document.addEventListener('") + event +
           "', function(e) { if(document.activeElement.type != \"text\") { IPlugSendMsg({\"msg\":\"SKPFUI\", "
           "\"keyCode\":e.keyCode, \"utf8\":e.key, \"S\":e.shiftKey, \"C\":e.ctrlKey, \"A\":e.altKey, \"isUp\":" +
           (isUp ? "true" : "false") + "}); }});";
}

// printf's "%f" (six decimals), always with a decimal point whatever the locale.
std::string SixDecimals(double value)
{
    // The buffer holds those 309 digits plus a sign, the point and six decimals.
    char buffer[400]; // the longest double in fixed notation has 309 digits before the point
    // to_chars never consults the locale, so 0.5 always prints as "0.500000" and never with a
    // comma.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

// A JSON number that is a whole number inside the int range.
bool ReadInt(const nlohmann::json& value, int& out)
{
    // Unsigned values are checked only against INT_MAX; signed values are checked against both
    // ends of the range.
    if (value.is_number_integer())
    {
        if (value.is_number_unsigned())
        {
            const auto u = value.get<uint64_t>();
            if (u > static_cast<uint64_t>(INT_MAX))
                return false;
            out = static_cast<int>(u);
            return true;
        }
        const auto i = value.get<int64_t>();
        if (i < INT_MIN || i > INT_MAX)
            return false;
        out = static_cast<int>(i);
        return true;
    }
    // A float is accepted only when whole: 3.0 gives 3, while 3.5, 1e10 and NaN are rejected. Both
    // comparisons are false for NaN, so the range test rejects it.
    if (value.is_number_float())
    {
        const double d = value.get<double>();
        if (!(d >= INT_MIN && d <= INT_MAX) || d != std::trunc(d))
            return false;
        out = static_cast<int>(d);
        return true;
    }
    return false;
}

// A pixel size times the scale, truncated toward zero and kept inside the int range.
int ScaledPixels(int pixels, double scale)
{
    // For example, 801 times 1.5 is 1201.5, which becomes 1201.
    const double scaled = pixels * scale;
    // Negating the comparison catches both NaN and values at or below INT_MIN. NaN gives 0; the
    // rest give INT_MIN.
    if (!(scaled > INT_MIN)) // also NaN
        return scaled > 0. ? INT_MAX : (std::isnan(scaled) ? 0 : INT_MIN);
    return scaled >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(scaled);
}

} // namespace

// The view size starts at the configured editor size and changes only in EditorResizeFromUI.
WebViewEditorDelegate::WebViewEditorDelegate(const Config& config)
    : IPluginBase(config), mViewWidth(GetEditorWidth()), mViewHeight(GetEditorHeight())
{}

WebViewEditorDelegate::~WebViewEditorDelegate()
{
    // The handler captures this, so it must be cleared before the delegate goes away.
    if (mView)
        mView->SetMessageHandler(nullptr);
}

void WebViewEditorDelegate::OpenEditor(IWebViewImpl& view, WindowHandle hostWindow)
{
    // A previous view loses its handler, and OnUIClose runs, before the new view is taken.
    CloseEditor();
    mView = &view;
    mHostWindow = hostWindow;
    view.AddScriptToExecuteOnDocumentCreated(kSendMsgScript);
    view.AddScriptToExecuteOnDocumentCreated(KeyListenerScript("keydown", false));
    const std::string forwarding = GetKeyForwardingScript();
    if (!forwarding.empty())
        view.AddScriptToExecuteOnDocumentCreated(forwarding);
    view.AddScriptToExecuteOnDocumentCreated(KeyListenerScript("keyup", true));
    // Set before the init function runs, so that messages the page posts while loading are
    // dispatched.
    view.SetMessageHandler([this](const std::string& jsonText) { OnWebMessage(jsonText); });
    if (mEditorInitFunc)
        mEditorInitFunc();
    // Without this check, a close made inside the init function would be followed by sends and
    // OnUIOpen for a closed editor.
    if (!mView)
        return; // the init function closed the editor
    const std::string descriptions = ParameterDescriptionText();
    SendArbitraryMsgFromDelegate(-1, static_cast<int>(descriptions.size()), descriptions.data());
    OnUIOpen();
}

void WebViewEditorDelegate::CloseEditor()
{
    if (!mView)
        return;
    // The handler is cleared before the pointer is dropped, so the view delivers nothing more to
    // this delegate.
    mView->SetMessageHandler(nullptr);
    mView = nullptr;
    mHostWindow = nullptr;
    OnUIClose();
}

void WebViewEditorDelegate::LoadHTML(const char* html)
{
    // A null text is ignored instead of being passed to the view.
    if (mView && html)
        mView->LoadHTML(html);
}

void WebViewEditorDelegate::Evaluate(const std::string& script)
{
    if (mView)
        mView->EvaluateJavaScript(script);
}

std::string WebViewEditorDelegate::FormatParameterValueScript(int paramIdx, double normalizedValue)
{
    return "SPVFD(" + std::to_string(paramIdx) + ", " + SixDecimals(normalizedValue) + ")";
}

std::string WebViewEditorDelegate::FormatControlValueScript(int ctrlTag, double value)
{
    return "SCVFD(" + std::to_string(ctrlTag) + ", " + SixDecimals(value) + ")";
}

std::string WebViewEditorDelegate::FormatArbitraryMsgScript(int msgTag, int dataSize, const void* data)
{
    // Null data or a size of zero or less encodes no bytes. Three bytes become four base64
    // characters, so the second argument would be 5.
    const std::string base64 = Base64Encode(data, data && dataSize > 0 ? static_cast<size_t>(dataSize) : 0);
    return "SAMFD(" + std::to_string(msgTag) + ", " + std::to_string(base64.size() + 1) + ", \"" + base64 + "\")";
}

void WebViewEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double normalizedValue)
{
    if (mView)
        Evaluate(FormatParameterValueScript(paramIdx, normalizedValue));
}

void WebViewEditorDelegate::SendControlValueFromDelegate(int ctrlTag, double value)
{
    if (mView)
        Evaluate(FormatControlValueScript(ctrlTag, value));
}

void WebViewEditorDelegate::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data)
{
    if (mView)
        Evaluate(FormatArbitraryMsgScript(msgTag, dataSize, data));
}

void WebViewEditorDelegate::SendParamValuesToEditor()
{
    // Sends one SPVFD per parameter, in index order. All of them are dropped while the editor is
    // closed.
    for (int i = 0; i < NParams(); ++i)
        SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized());
}

bool WebViewEditorDelegate::EditorResizeFromUI(int width, int height)
{
    // std::clamp requires each minimum to be no greater than its maximum. The page size is clamped
    // first and scaled afterwards: 500 at scale 2 gives 1000.
    width = std::clamp(width, GetMinWidth(), GetMaxWidth());
    height = std::clamp(height, GetMinHeight(), GetMaxHeight());
    // The view size is stored before the host answers, so it keeps the new size even when
    // EditorResize returns false.
    mViewWidth = ScaledPixels(width, mScreenScale);
    mViewHeight = ScaledPixels(height, mScreenScale);
    return EditorResize(mViewWidth, mViewHeight);
}

std::string WebViewEditorDelegate::ParameterDescriptionText() const
{
    nlohmann::json params = nlohmann::json::array();
    for (int i = 0; i < NParams(); ++i)
    {
        const IParam& param = *GetParam(i);
        nlohmann::json description;
        description["id"] = i;
        description["name"] = param.GetName();
        switch (param.Type())
        {
        case IParam::kTypeBool:
            description["type"] = "bool";
            break;
        case IParam::kTypeInt:
            description["type"] = "int";
            break;
        case IParam::kTypeEnum:
            description["type"] = "enum";
            break;
        case IParam::kTypeDouble:
            description["type"] = "float";
            break;
        // A parameter of this type gets no "type" key at all.
        case IParam::kTypeNone:
            break;
        }
        description["min"] = param.GetMin();
        description["max"] = param.GetMax();
        description["default"] = param.GetDefault();
        description["step"] = param.GetStep();
        description["rate"] = "control";
        // 1 for an exponential shape, 0 for any other shape.
        description["displayType"] = dynamic_cast<const IParam::ShapeExp*>(&param.GetShape()) ? 1 : 0;
        // A value shown by a text of its own carries no unit.
        description["label"] = param.HasDisplayText(param.Value()) ? "" : param.GetLabel();
        params.push_back(std::move(description));
    }
    nlohmann::json message;
    message["id"] = "params";
    message["params"] = std::move(params);
    // The replace handler turns invalid UTF-8 in names or labels into replacement characters
    // instead of throwing.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WebViewEditorDelegate::OnWebMessage(const std::string& jsonText) { DispatchPageMessage(jsonText); }

void WebViewEditorDelegate::DispatchPageMessage(const std::string& jsonText)
{
    // Parsing without exceptions yields a discarded value for bad text, and the object check below
    // rejects it.
    const nlohmann::json message = nlohmann::json::parse(jsonText, nullptr, false);
    if (!message.is_object())
        return;
    const auto msg = message.find("msg");
    if (msg == message.end() || !msg->is_string())
        return;
    const std::string& kind = msg->get_ref<const std::string&>();
    // A missing key returns a static null, so absent and null members fail the same type checks.
    const auto member = [&](const char* key) -> const nlohmann::json& {
        static const nlohmann::json null;
        const auto it = message.find(key);
        return it == message.end() ? null : *it;
    };

    if (kind == "SPVFUI" || kind == "BPCFUI" || kind == "EPCFUI")
    {
        int idx = -1;
        // The index must read as an int, and GetParam must return a parameter for it.
        if (!ReadInt(member("paramIdx"), idx) || !GetParam(idx))
            return;
        if (kind == "BPCFUI")
            BeginInformHostOfParamChange(idx);
        else if (kind == "EPCFUI")
            EndInformHostOfParamChange(idx);
        else
        {
            const nlohmann::json& value = member("value");
            if (!value.is_number())
                return;
            IParam& param = *GetParam(idx);
            param.SetNormalized(value.get<double>());
            // The value is read back from the parameter, so the host gets the value after the
            // parameter's own processing, not the page's raw number.
            InformHostOfParamChange(idx, param.GetNormalized());
            OnParamChange(idx, kUI, -1);
        }
    }
    else if (kind == "SAMFUI")
    {
        int msgTag = 0;
        int ctrlTag = -1;
        const nlohmann::json& data = member("data");
        if (!ReadInt(member("msgTag"), msgTag) || !data.is_string())
            return;
        // ctrlTag is optional: absent or null keeps -1, but any other value that is not an int
        // drops the message.
        if (!member("ctrlTag").is_null() && !ReadInt(member("ctrlTag"), ctrlTag))
            return;
        std::vector<uint8_t> bytes;
        // A failed decode, or a result longer than an int can count, drops the message.
        if (!Base64Decode(data.get_ref<const std::string&>(), bytes) || bytes.size() > static_cast<size_t>(INT_MAX))
            return;
        // Empty data is passed as a null pointer with size 0.
        OnMessage(msgTag, ctrlTag, static_cast<int>(bytes.size()), bytes.empty() ? nullptr : bytes.data());
    }
    else if (kind == "SKPFUI")
    {
        IKeyPress key;
        // keyCode is required. utf8 and the modifier flags are optional and default to empty and
        // false.
        if (!ReadInt(member("keyCode"), key.VK))
            return;
        if (member("utf8").is_string())
            key.utf8 = member("utf8").get<std::string>();
        key.S = member("S").is_boolean() && member("S").get<bool>();
        key.C = member("C").is_boolean() && member("C").get<bool>();
        key.A = member("A").is_boolean() && member("A").get<bool>();
        // A missing or non-boolean isUp counts as a key press.
        if (member("isUp").is_boolean() && member("isUp").get<bool>())
            OnKeyUp(key);
        else
            OnKeyDown(key);
    }
}

void WebViewEditorDelegate::BeginInformHostOfParamChange(int) {}

void WebViewEditorDelegate::InformHostOfParamChange(int, double) {}

void WebViewEditorDelegate::EndInformHostOfParamChange(int) {}

// By default the host refuses every resize, so EditorResizeFromUI returns false.
bool WebViewEditorDelegate::EditorResize(int, int) { return false; }

} // namespace iplug
