/*
 * Connects the plug-in to its web-page editor. The page is decoded from embedded base64 text each
 * time the editor's init callback runs, and both directions use tagged messages whose payloads are
 * compact JSON. Opening the UI sends parameter values, plug-in information, user-preset names and
 * the last status, then forces one refresh. After that, OnIdle sends band levels, gains and status
 * only when uiNeedsRefresh is set and a sample rate is known. OnMessage handles page requests to
 * load or save presets in the user data folder, store the colour mode or resize the editor. Space
 * presses from either side are posted as key-down window messages.
 */
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "EditorPage.h"
#include "IPlugPaths.h"
#include "IPlugUtf8.h"
#include "IPlugWindowMessages.h"
#include "TarvikSorvelin.h"
#include "config.h"
#include "eqEngine.h"

using namespace iplug;

namespace
{

// Message tags exchanged with the page; both sides must use the same numbers, so a tag cannot be
// renumbered here alone.
enum EMsgTags
{
    kMsgPluginInfo = -2,
    kMsgUserPresets = 200,
    kMsgPresetSaved = 201,
    kMsgStatus = 50,
    kMsgLoadFactoryPreset = 100,
    kMsgLoadUserPreset = 101,
    kMsgSaveUserPreset = 102,
    kMsgSetUiMode = 999,
    kMsgResizeEditor = -99,
};

// Band controls use tags 90 to 95 for levels and 100 to 105 for gains; the two ranges stay apart
// only while kNumBands is at most 10.
constexpr int kCtrlBandLevel = 90;
constexpr int kCtrlBandGain = 100;
constexpr int kNumBands = 6;

const char* const kCopyright = "Copyright Tarvik. All rights reserved.";

// Posted by the page when space is pressed outside a text field.
const char* const kSpaceKeyScript = "document.addEventListener('keydown', function(e) { if(e.keyCode == 32 && "
                                    "document.activeElement.type != \"text\") { IPlugSendMsg('kp32'); }});";

// Toward zero, saturated to the int range; NaN gives 0.
int TruncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    // 2147483648.0 is INT_MAX + 1 and -2147483649.0 is INT_MIN - 1, so every value strictly
    // between them truncates without overflow, e.g. -2147483648.7 becomes INT_MIN.
    if (value >= 2147483648.0)
        return INT_MAX;
    if (value <= -2147483649.0)
        return INT_MIN;
    return static_cast<int>(value);
}

// As the C library's atoi reads a number, but saturated to the int range.
int ReadLeadingInt(std::string_view text)
{
    size_t pos = 0;
    // The skipped whitespace is space plus tab through carriage return, the same set the C locale
    // treats as space.
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        value = std::min<int64_t>(value * 10 + (text[pos] - '0'), int64_t{INT_MAX} + 1);
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// A JSON number or boolean as an int, the way the JSON library converts one, but saturated;
// false for anything else and for a number that is not finite.
bool JsonToInt(const nlohmann::json& value, int& out)
{
    // Booleans are tested first, and unsigned before signed, because an unsigned JSON number also
    // answers is_number_integer; e.g. 3000000000 is capped to 2147483647.
    if (value.is_boolean())
        out = value.get<bool>() ? 1 : 0;
    else if (value.is_number_unsigned())
        out = static_cast<int>(std::min<uint64_t>(value.get<uint64_t>(), INT_MAX));
    else if (value.is_number_integer())
        out = static_cast<int>(std::clamp<int64_t>(value.get<int64_t>(), INT_MIN, INT_MAX));
    else if (value.is_number_float() && std::isfinite(value.get<double>()))
        out = TruncateToInt(value.get<double>());
    else
        return false;
    return true;
}

// An indent of -1 writes one line with no added spaces, and false keeps non-ASCII text as raw
// UTF-8; dump throws on text that is not UTF-8, which is why names pass through ToValidUtf8 or
// IsValidUtf8 first.
std::string Compact(const nlohmann::json& value) { return value.dump(-1, ' ', false); }

// The page's payload text: its bytes up to the first zero byte, never past the size.
std::string PayloadText(int dataSize, const void* data)
{
    // A null pointer or a non-positive size gives an empty string.
    if (!data || dataSize <= 0)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    // A zero byte ends the text, so with or without a trailing NUL the result is the same; e.g.
    // the five bytes "abc", 0, "x" give "abc".
    const void* zero = std::memchr(bytes, 0, static_cast<size_t>(dataSize));
    return std::string(bytes, zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes)
                                   : static_cast<size_t>(dataSize));
}

// Loads the embedded page into the editor: decoded again at every opening, nothing cached.
struct EditorInit
{
    // Not owned; it must outlive every call of the functor.
    TarvikSorvelin* plug;

    void operator()() const
    {
        // Decode table built at compile time: each of the 64 alphabet characters maps to its
        // index, and every other byte maps to -1.
        static constexpr std::array<int8_t, 256> kTable = [] {
            std::array<int8_t, 256> table{};
            table.fill(-1);
            const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (int i = 0; i < 64; ++i)
                table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
            return table;
        }();
        // One extra zero byte keeps the buffer NUL-terminated for LoadHTML, even when decoding
        // stops early and leaves the remaining bytes zero.
        std::vector<char> page(kEditorPageSize + 1, '\0');
        size_t written = 0;
        uint32_t bits = 0;
        int nBits = 0;
        // Stops at the first character outside the alphabet ("=" and the final NUL included) or
        // once the page is complete.
        for (const char* c = kEditorPageBase64; written < kEditorPageSize; ++c)
        {
            const int value = kTable[static_cast<uint8_t>(*c)];
            if (value < 0)
                break;
            // Characters add six bits at a time; at most 12 bits are ever pending, so keeping only
            // the low 24 loses nothing.
            bits = (bits << 6 | static_cast<uint32_t>(value)) & 0xFFFFFF;
            nBits += 6;
            if (nBits >= 8)
            {
                nBits -= 8;
                // Once 8 or more bits are pending, their top 8 form the next byte; four characters
                // (24 bits) therefore yield three bytes.
                page[written++] = static_cast<char>((bits >> nBits) & 0xFF);
            }
        }
        plug->LoadHTML(page.data());
    }
};

} // namespace

// The functor stores this plug-in; the editor calls it to load the page.
void TarvikSorvelin::installEditorInit() { SetEditorInitFunc(EditorInit{this}); }

void TarvikSorvelin::OnUIOpen()
{
    // Refreshes are held off while the opening messages go out; one is forced at the end through
    // OnIdle.
    uiNeedsRefresh.store(false);
    SendParamValuesToEditor();

    nlohmann::json info;
    info["buildDate"] = __DATE__;
    info["copyright"] = kCopyright;
    // colourMode goes out as a number, while kMsgSetUiMode brings it back as a string that
    // OnMessage parses.
    info["dark"] = colourMode;
    nlohmann::json factoryPresets = nlohmann::json::array();
    for (int i = 0; i < NPresets(); ++i)
        factoryPresets.push_back(ToValidUtf8(GetPresetName(i)));
    info["factoryPresets"] = std::move(factoryPresets);
    info["height"] = PLUG_HEIGHT;
    info["manufacturer"] = PLUG_MFR;
    info["name"] = PLUG_NAME;
    info["trackname"] = ToValidUtf8(GetTrackName()); // a host's bytes, not always UTF-8
    info["version"] = PLUG_VERSION_STR;
    info["width"] = PLUG_WIDTH;
    const std::string infoText = Compact(info);
    SendArbitraryMsgFromDelegate(kMsgPluginInfo, static_cast<int>(infoText.size()), infoText.data());

    scanUserPresets();
    sendUserPresets();

    // The last status is resent for the new page, because refreshEditor only sends a status when
    // it changes.
    const std::string status = Compact({{"status", lastSentStatus}});
    SendArbitraryMsgFromDelegate(kMsgStatus, static_cast<int>(status.size()), status.data());

    uiNeedsRefresh.store(true);
    // OnIdle still returns early while the sample rate is 0, so before audio starts the new page
    // gets no band values here.
    OnIdle();
}

void TarvikSorvelin::sendUserPresets()
{
    // A name that is not UTF-8 cannot be written as JSON, nor loaded back by name: left out.
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& name : userPresetNames)
        if (IsValidUtf8(name))
            names.push_back(name);
    const std::string text = Compact(names);
    SendArbitraryMsgFromDelegate(kMsgUserPresets, static_cast<int>(text.size()), text.data());
}

void TarvikSorvelin::OnIdle()
{
    // Each refresh clears the flag, so one store of true yields at most one refresh, and none
    // happens while lastSampleRate is 0.
    if (lastSampleRate.load() == 0)
        return;
    if (!uiNeedsRefresh.load())
        return;
    uiNeedsRefresh.store(false);
    refreshEditor();
}

void TarvikSorvelin::refreshEditor()
{
    IParam& highPass = *GetParam(kParamHighPass);
    const double engineHighPass = engine->highPassFrequency();
    // While the engine is learning, its high-pass is not copied into the parameter; otherwise any
    // difference is written into the parameter and pushed to the page.
    if (!engine->isLearning() && engineHighPass != highPass.Value())
    {
        // Not a parameter change: the engine keeps its own value and the host is not told.
        highPass.Set(engineHighPass);
        SendParameterValueFromDelegate(kParamHighPass, highPass.GetNormalized());
    }

    // While learning, every band gain shows 0 and no levels are sent, so the page keeps its last
    // level values.
    if (engine->isLearning())
    {
        for (int band = 0; band < kNumBands; ++band)
            SendControlValueFromDelegate(kCtrlBandGain + band, 0.);
    }
    else
    {
        for (int band = 0; band < kNumBands; ++band)
            SendControlValueFromDelegate(kCtrlBandLevel + band, TruncateToInt(engine->level(band)));
        for (int band = 0; band < kNumBands; ++band)
            SendControlValueFromDelegate(kCtrlBandGain + band, TruncateToInt(engine->appliedGain(band)));
    }

    const int status = engine->status();
    // A status goes out only when it differs from lastSentStatus.
    if (status == lastSentStatus)
        return;
    lastSentStatus = status;
    const std::string text = Compact({{"status", status}});
    SendArbitraryMsgFromDelegate(kMsgStatus, static_cast<int>(text.size()), text.data());
}

bool TarvikSorvelin::OnMessage(int msgTag, int, int dataSize, const void* pData)
{
    // Every payload is read as text up to its first zero byte.
    const std::string text = PayloadText(dataSize, pData);
    const std::string folder = UserDataPath(PLUG_NAME);
    switch (msgTag)
    {
    case kMsgLoadFactoryPreset:
        // The name "Empty" resets all parameters to their defaults instead of restoring a preset.
        if (text == "Empty")
        {
            DefaultParamValues();
            SendParamValuesToEditor();
        }
        else
            RestorePreset(text.c_str()); // sends the values when a preset of that name exists
        break;
    case kMsgLoadUserPreset:
        // The name is checked before it becomes part of a path: no slashes, backslashes, control
        // characters, "." or "..", and it must fit the folder's name limit together with ".fxp".
        if (isUsablePresetName(text, folder))
            LoadPresetFromFXP((folder + "/" + text + ".fxp").c_str());
        break;
    case kMsgSaveUserPreset:
    {
        bool saved = false;
        if (isUsablePresetName(text, folder))
        {
            // fileMutex also guards writePreferences, so a preset save and a preferences write
            // never overlap.
            std::lock_guard<std::mutex> lock(fileMutex);
            saved = SavePresetAsFXP((folder + "/" + text + ".fxp").c_str());
        }
        // The page says so when the save failed.
        const std::string result = Compact({{"name", ToValidUtf8(text)}, {"saved", saved}});
        SendArbitraryMsgFromDelegate(kMsgPresetSaved, static_cast<int>(result.size()), result.data());
        // The reply goes out even for an unusable name; the folder is then rescanned so a newly
        // written file shows in the list.
        scanUserPresets();
        sendUserPresets();
        break;
    }
    case kMsgSetUiMode:
        // parse throws on malformed text and at() throws on a missing key; both are swallowed, so
        // the mode stays unchanged.
        try
        {
            nlohmann::json payload = nlohmann::json::parse(text);
            const nlohmann::json& dark = payload.at("dark");
            if (!dark.is_string())
                break;
            // The string's leading integer becomes the mode, e.g. "1" gives 1 and "abc" gives 0;
            // the mode is both kept and written to the preferences file.
            colourMode = ReadLeadingInt(dark.get_ref<const std::string&>());
            writePreferences(colourMode);
        }
        catch (const nlohmann::json::exception&)
        {}
        break;
    case kMsgResizeEditor:
        try
        {
            nlohmann::json payload = nlohmann::json::parse(text);
            int height = 0, width = 0;
            // y is read before x, and a failed y stops x from being read. Numbers and booleans are
            // accepted, so {"x":799.9,"y":370} resizes to 799 by 370, while a string value skips
            // the resize.
            if (JsonToInt(payload.at("y"), height) && JsonToInt(payload.at("x"), width))
                EditorResizeFromUI(width, height);
        }
        catch (const nlohmann::json::exception&)
        {}
        break;
    default:
        break;
    }
    // Every message reports itself handled, whatever its tag.
    return true;
}

bool TarvikSorvelin::OnKeyDown(const IKeyPress& key)
{
    // Only space is taken; returning false leaves other keys unhandled here.
    if (key.VK != kVirtualKeySpace)
        return false;
    // Posted with no window, whereas a space pressed in the page goes to the host window in
    // OnWebMessage.
    PostWindowMessage(nullptr, kWmKeyDown, kVirtualKeySpace, 0);
    return true;
}

bool TarvikSorvelin::OnKeyUp(const IKeyPress&) { return true; }

void TarvikSorvelin::OnWebMessage(const std::string& jsonText)
{
    // The page's script sends kp32, which arrives as JSON text, so the comparison includes the
    // quotes.
    if (jsonText == "\"kp32\"")
        PostWindowMessage(GetHostWindow(), kWmKeyDown, kVirtualKeySpace, 0);
    else
        DispatchPageMessage(jsonText);
}

// The page runs this script to report space presses as kp32 messages.
std::string TarvikSorvelin::GetKeyForwardingScript() const { return kSpaceKeyScript; }
