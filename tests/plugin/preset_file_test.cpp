// Preset files: the exact bytes a save writes, what a load restores and tells, and the files a
// load must refuse without changing anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "IPlugInstance.h"
#include "TarvikSorvelin.h"
#include "data_home.h"

namespace
{

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A learned state with every kind of value.
const std::string kLearnedText =
    R"({"bandslevel":[-28.5,-29.0,null,-46.25,-33.5,-70.0],"eqdata":[920.0,1.5,-3.0,0.0,12.25,-0.5,0.0],)"
    R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":-37.5},)"
    R"({"name":"EQ Amount","value":12.5},{"name":"High pass","value":110.0}],"version":"1.1.2"})";

// Counts the plug-in's preset-change notices: a load is expected to raise exactly one, a refused
// load none.
struct HostLog : iplug::IHostCallbacks
{
    int presetChanges = 0;
    void PresetChanged() override { ++presetChanges; }
};

struct Plug
{
    // The constructor registers the callbacks on the new instance.
    Plug() : plug(iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{})) { plug->SetHostCallbacks(&host); }
    // Clears the pointer while host still exists, so the instance never holds a pointer to a
    // destroyed HostLog.
    ~Plug() { plug->SetHostCallbacks(nullptr); }
    std::unique_ptr<TarvikSorvelin> plug;
    HostLog host;
};

// Most significant byte first: 0x01020304 is written as 01 02 03 04.
void Append32BE(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}
// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void Append32LE(Bytes& out, uint32_t v)
{
    for (int shift = 0; shift <= 24; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}
void AppendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// A 4-byte little-endian length followed by the text bytes, with no terminator.
Bytes stateChunkBytes(const std::string& text)
{
    Bytes out;
    Append32LE(out, static_cast<uint32_t>(text.size()));
    AppendText(out, text);
    return out;
}

// A preset file laid out field by field from the format's table.
Bytes fxpFile(const Bytes& statePart, const std::string& name = "Empty", const char* form = "FPCh")
{
    // Layout by offset: magic at 0, byte size at 4, form at 8, then 32-bit words at 12, 16, 20 and
    // 24, the 28-byte name at 28, the state size at 56 and the state from 60; the malformed-file
    // cases below edit these offsets.
    Bytes out;
    AppendText(out, "CcnK");
    // The 60 header bytes count as well, so this field equals the whole file length; the byte-size
    // cases below compare it with good.size().
    Append32BE(out, static_cast<uint32_t>(statePart.size() + 60));
    AppendText(out, form);
    Append32BE(out, 1);
    Append32BE(out, 0x354C616F);
    // Makes 10102, the same word the parameter-list test writes.
    Append32BE(out, 1 * 10000 + 1 * 100 + 2);
    // The parameter count; the file holding 3 here is refused.
    Append32BE(out, 4);
    std::string field = name;
    // Names shorter than 28 bytes are padded with zeros and longer ones are cut to 28.
    field.resize(28, '\0');
    AppendText(out, field);
    Append32BE(out, static_cast<uint32_t>(statePart.size()));
    out.insert(out.end(), statePart.begin(), statePart.end());
    return out;
}

Bytes withStateHeader(const Bytes& chunk)
{
    // The 8 bytes that, as the save test shows, come before the length and text in a saved file's
    // state part.
    Bytes out = {0x74, 0x66, 0x66, 0x70, 0x00, 0x00, 0x01, 0x00};
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const Bytes& bytes)
{
    // trunc replaces any earlier contents, so the loop below can reuse one path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes savedState(const TarvikSorvelin& plug)
{
    iplug::IByteChunk chunk;
    EXPECT_TRUE(plug.SerializeState(chunk));
    // Copied out so two states can be compared byte for byte.
    return Bytes(chunk.GetData(), chunk.GetData() + chunk.Size());
}

void restoreText(TarvikSorvelin& plug, const std::string& text)
{
    const Bytes bytes = stateChunkBytes(text);
    iplug::IByteChunk chunk;
    chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    // The whole chunk has to be consumed, which shows the text was taken in full.
    ASSERT_EQ(plug.UnserializeState(chunk, 0), chunk.Size());
}

TEST(PresetFile, SaveWritesTheProgramLayoutAroundTheState)
{
    TempDataHome home;
    Plug p;
    restoreText(*p.plug, kLearnedText);
    const fs::path path = home.root() / "Warm.fxp";
    ASSERT_TRUE(p.plug->SavePresetAsFXP(path.c_str()));

    const Bytes state = savedState(*p.plug);
    // The name field expected is "Empty", the name a fresh instance reports, so restoring a state
    // leaves the preset name as it was.
    const Bytes expected = fxpFile(withStateHeader(state));
    EXPECT_EQ(readFile(path), expected);
    // The state part: the 8-byte header, the 4-byte length, then the N bytes of the text.
    EXPECT_EQ(expected.size(), 60 + 8 + 4 + (state.size() - 4));
}

TEST(PresetFile, LoadRestoresTheStateRenamesTheCurrentPresetAndTellsTheHost)
{
    TempDataHome home;
    // A name with bytes above 0x7F, so the save and the load work on a path that is not plain
    // ASCII.
    const fs::path path = home.root() / "Caf\xC3\xA9.fxp";
    Bytes learned;
    {
        // The saving instance is destroyed at the end of this block, before any load, so the loads
        // get nothing from it.
        Plug source;
        restoreText(*source.plug, kLearnedText);
        learned = savedState(*source.plug);
        ASSERT_TRUE(source.plug->SavePresetAsFXP(path.c_str()));
    }
    // The same state without the framework's state header is read from position 60.
    const Bytes plain = fxpFile(stateChunkBytes(kLearnedText), "Bright");
    const fs::path plainPath = home.root() / "plain.fxp";
    writeFile(plainPath, plain);

    const struct
    {
        const fs::path* path;
        const char* name;
    } cases[] = {{&path, "Empty"}, {&plainPath, "Bright"}};
    for (const auto& c : cases)
    {
        Plug target;
        // A fresh instance differs from the learned state, so the equality after the load shows
        // the load took effect.
        ASSERT_NE(savedState(*target.plug), learned);
        EXPECT_TRUE(target.plug->LoadPresetFromFXP(c.path->c_str())) << *c.path;
        EXPECT_EQ(savedState(*target.plug), learned) << *c.path;
        EXPECT_STREQ(target.plug->GetPresetName(0), c.name);
        EXPECT_EQ(target.host.presetChanges, 1);
        // The stored preset is the loaded state: restoring it by its new name keeps it.
        EXPECT_TRUE(target.plug->RestorePreset(c.name));
        EXPECT_EQ(savedState(*target.plug), learned) << *c.path;
    }
}

TEST(PresetFile, LoadAppliesTheParameterListForm)
{
    TempDataHome home;
    Bytes file;
    AppendText(file, "CcnK");
    // The list form has no state-size word, so its header ends at 56; four 4-byte values give 72.
    Append32BE(file, 56 + 16);
    AppendText(file, "FxCk");
    Append32BE(file, 1);
    Append32BE(file, 0x354C616F);
    Append32BE(file, 10102);
    Append32BE(file, 4);
    std::string name = "List";
    name.resize(28, '\0');
    AppendText(file, name);
    // In index order; as the checks below show, the second, third and fourth values reach Dark -
    // Bright, EQ Amount and High pass.
    for (float v : {0.f, 0.25f, 0.5f, 1.f / 3.f})
    {
        uint32_t bits = 0;
        // memcpy copies the float's bits into an integer without breaking aliasing rules, so
        // Append32BE writes the float big-endian.
        std::memcpy(&bits, &v, 4);
        Append32BE(file, bits);
    }
    const fs::path path = home.root() / "list.fxp";
    writeFile(path, file);

    Plug p;
    ASSERT_TRUE(p.plug->LoadPresetFromFXP(path.c_str()));
    // 0.25 normalised comes out as -50 and 0.5 as 50.
    EXPECT_DOUBLE_EQ(p.plug->GetParam(kParamDarkBright)->Value(), -50.);
    EXPECT_DOUBLE_EQ(p.plug->GetParam(kParamEqAmount)->Value(), 50.);
    EXPECT_NEAR(p.plug->GetParam(kParamHighPass)->Value(), 200., 1e-3); // 20 * 1000^(1/3)
    EXPECT_STREQ(p.plug->GetPresetName(0), "List");
    EXPECT_EQ(p.host.presetChanges, 1);
}

TEST(PresetFile, MalformedFilesAreRefusedAndChangeNothing)
{
    TempDataHome home;
    const Bytes good = fxpFile(withStateHeader(stateChunkBytes(kLearnedText)), "Warm");
    auto edited = [&](const std::function<void(Bytes&)>& edit) {
        Bytes b = good;
        edit(b);
        return b;
    };
    // Writes one big-endian word at a byte offset, for the header fields.
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // The whole file length, which the byte-size field at offset 4 holds in the good file.
    const uint32_t size = static_cast<uint32_t>(good.size());
    std::string badJson = kLearnedText;
    // Putting a bracket in place of the closing brace keeps the length but breaks the JSON.
    badJson.back() = ']';
    // The state chunk's own length says 2 bytes more than the file holds; both size fields agree
    // with the file.
    Bytes lengthPastFile = fxpFile(withStateHeader(stateChunkBytes(kLearnedText)), "Warm");
    // Offset 68 is the low byte of the little-endian length that follows the 60 header bytes and
    // the 8-byte state header, so adding 2 makes the length 2 more than the text.
    lengthPastFile[68] = static_cast<uint8_t>(lengthPastFile[68] + 2);

    // In "state size too large", size - 59 is one more than the size - 60 bytes that follow offset
    // 60.
    const struct
    {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty file", {}},
        {"header only", Bytes(good.begin(), good.begin() + 56)},
        {"truncated state", Bytes(good.begin(), good.end() - 10)},
        {"one byte more", edited([](Bytes& b) { b.push_back(0); })},
        {"wrong chunk magic", edited([](Bytes& b) { b[0] = 'X'; })},
        {"byte size too large", edited([&](Bytes& b) { put32(b, 4, size + 1); })},
        {"byte size too small", edited([&](Bytes& b) { put32(b, 4, size - 1); })},
        {"byte size negative", edited([&](Bytes& b) { put32(b, 4, 0x80000000u); })},
        {"unknown form", edited([](Bytes& b) { b[8] = 'X'; })},
        {"version 2", edited([&](Bytes& b) { put32(b, 12, 2); })},
        {"another plug-in", edited([&](Bytes& b) { put32(b, 16, 0x12345678); })},
        {"three parameters", edited([&](Bytes& b) { put32(b, 24, 3); })},
        {"parameter count huge", edited([&](Bytes& b) { put32(b, 24, 0x7FFFFFFF); })},
        {"state size too large", edited([&](Bytes& b) { put32(b, 56, size - 59); })},
        {"state size negative", edited([&](Bytes& b) { put32(b, 56, 0xFFFFFFF0u); })},
        {"state shorter than its header", fxpFile({0x74, 0x66, 0x66, 0x70, 0x00, 0x00})},
        {"state length past the file", lengthPastFile},
        {"state text not JSON", fxpFile(withStateHeader(stateChunkBytes(badJson)), "Warm")},
        {"plain state too short", fxpFile({0, 0, 0, 0, 0, 0, 0, 0})},
        // Four doubles whose first low word reads as a negative state length.
        {"plain state with a negative length word",
         fxpFile(Bytes{0, 0, 0, 0x80, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0,    0x24, 0x40,
                       0, 0, 0, 0,    0, 0, 0x34, 0x40, 0, 0, 0, 0, 0, 0xC0, 0x72, 0x40})},
        {"parameter list short", edited([](Bytes& b) {
             // Turns the form at offset 8 into FxCk, the parameter-list form.
             b[8 + 1] = 'x', b[8 + 2] = 'C', b[8 + 3] = 'k';
             // Keeps 56 header bytes plus 12, room for three of the four values the header counts.
             b.resize(56 + 12);
             // Sets the byte size to the new length, 68, so that field agrees and only the list is
             // short.
             b[7] = 56 + 12;
             b[4] = b[5] = b[6] = 0;
         })},
        {"huge file", edited([](Bytes& b) { b.resize(2u << 20); })},
    };
    for (const auto& c : cases)
    {
        // Every case writes the same path; trunc drops the previous case's bytes.
        const fs::path path = home.root() / "bad.fxp";
        writeFile(path, c.file);
        // A fresh instance per case, so a change left by one case cannot pass unseen in the next.
        Plug p;
        const Bytes before = savedState(*p.plug);
        EXPECT_FALSE(p.plug->LoadPresetFromFXP(path.c_str())) << c.what;
        EXPECT_EQ(savedState(*p.plug), before) << c.what;
        EXPECT_STREQ(p.plug->GetPresetName(0), "Empty") << c.what;
        EXPECT_EQ(p.host.presetChanges, 0) << c.what;
    }

    // The unedited file loads: the refusals above come from the edits.
    const fs::path path = home.root() / "good.fxp";
    writeFile(path, good);
    Plug p;
    EXPECT_TRUE(p.plug->LoadPresetFromFXP(path.c_str()));
}

TEST(PresetFile, MissingFilesAndUnwritablePathsFail)
{
    TempDataHome home;
    Plug p;
    const Bytes before = savedState(*p.plug);
    // The data root is a folder, so loading it as a file must fail.
    const fs::path folderAsFile = home.root();
    const struct
    {
        const char* what;
        fs::path path;
    } loads[] = {{"missing", home.root() / "none.fxp"}, {"a folder", folderAsFile}};
    for (const auto& c : loads)
        EXPECT_FALSE(p.plug->LoadPresetFromFXP(c.path.c_str())) << c.what;
    EXPECT_FALSE(p.plug->LoadPresetFromFXP(nullptr));
    EXPECT_EQ(savedState(*p.plug), before);
    EXPECT_EQ(p.host.presetChanges, 0);

    // A path whose folders do not exist must make the save fail.
    EXPECT_FALSE(p.plug->SavePresetAsFXP((home.root() / "no" / "such" / "x.fxp").c_str()));
    EXPECT_FALSE(p.plug->SavePresetAsFXP(nullptr));
}

} // namespace
