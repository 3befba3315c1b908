// Hands arbitrary page messages to an instance with its editor open: the first byte chooses
// between the raw JSON text of a posted message and an editor message (SAMFUI) whose tag comes
// from the next two bytes and whose payload is the rest. Whatever arrives, every script sent to
// the page is one of the bridge's calls with a readable payload, the parameters stay in range and
// the editor's size within its limits.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IPlugBase64.h"
#include "IPlugInstance.h"
#include "IPlugWindowMessages.h"
#include "RecordingWebView.h"
#include "TarvikSorvelin.h"
#include "fuzz_support.h"

namespace
{

const char* const kTarget = "page message";

void checkScript(const std::string& script)
{
    if (script.rfind("SPVFD(", 0) == 0 || script.rfind("SCVFD(", 0) == 0)
        return;
    fuzzkit::require(script.rfind("SAMFD(", 0) == 0, kTarget, "a script that is none of the bridge's calls");
    const size_t open = script.find('"');
    fuzzkit::require(open != std::string::npos && script.size() >= open + 3 && script.ends_with("\")"), kTarget,
                     "SAMFD without its quoted payload");
    std::vector<uint8_t> bytes;
    fuzzkit::require(iplug::Base64Decode(script.substr(open + 1, script.size() - open - 3), bytes), kTarget,
                     "payload not base64");
    const std::string text(bytes.begin(), bytes.end());
    fuzzkit::require(nlohmann::json::accept(text.substr(0, text.find('\0'))), kTarget, "payload not strict JSON");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::privateDataHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    // Each input starts from an empty folder: presets saved by earlier inputs are gone.
    const std::filesystem::path folder = fuzzkit::privateDataHome() / "TarvikSorvelin";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    iplug::RecordingWebView view;
    auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    plug->OpenEditor(view);

    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        view.PostFromPage(rest);
    else if (rest.size() >= 2)
    {
        const int tag = static_cast<int16_t>(
            static_cast<uint16_t>(static_cast<uint8_t>(rest[0]) << 8 | static_cast<uint8_t>(rest[1])));
        const std::string payload = rest.substr(2);
        view.PostFromPage(R"({"msg":"SAMFUI","msgTag":)" + std::to_string(tag) + R"(,"ctrlTag":-1,"data":")" +
                          iplug::Base64Encode(payload.data(), payload.size()) + "\"}");
    }
    // Reopening sends the whole picture again, presets and all.
    plug->OpenEditor(view);

    for (const std::string& script : view.Evaluated())
        checkScript(script);
    for (int i = 0; i < plug->NParams(); ++i)
    {
        const iplug::IParam& param = *plug->GetParam(i);
        fuzzkit::require(param.Value() >= param.GetMin() && param.Value() <= param.GetMax(), kTarget,
                         "parameter out of range");
    }
    fuzzkit::require(plug->GetViewWidth() >= plug->GetMinWidth() && plug->GetViewWidth() <= plug->GetMaxWidth() &&
                         plug->GetViewHeight() >= plug->GetMinHeight() && plug->GetViewHeight() <= plug->GetMaxHeight(),
                     kTarget, "editor size beyond its limits");
    plug->CloseEditor();
    iplug::TakePostedMessages();
    return 0;
}
