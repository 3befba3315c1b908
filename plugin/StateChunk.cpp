#include "StateChunk.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace StateChunk
{

using json = nlohmann::json;

std::string writeText(const std::vector<ParamValue>& params, const EngineValues& engine)
{
    json paramArray = json::array();
    for (const ParamValue& p : params)
        paramArray.push_back({{"name", p.name}, {"value", p.value}});

    json eqdata = json::array({engine.highPassFrequency});
    for (double gain : engine.learnedGains)
        eqdata.push_back(gain);

    json state;
    state["version"] = kVersion;
    state["params"] = std::move(paramArray);
    state["eqdata"] = std::move(eqdata);
    state["bandslevel"] = engine.levels;
    return state.dump(-1, ' ', false, json::error_handler_t::strict);
}

TextLocation locateText(const iplug::IByteChunk& chunk, int startPos)
{
    TextLocation where;
    int32_t length = 0;
    const int textStart = chunk.Get(&length, startPos);
    if (textStart < 0 || length < 0)
        return where;
    const int available = chunk.Size() - textStart;
    where.position = length <= INT_MAX - textStart ? textStart + length : -1;
    where.complete = length <= available;

    std::string_view bytes(reinterpret_cast<const char*>(chunk.GetData()) + textStart,
                           static_cast<size_t>(std::min(length, available)));
    bytes = bytes.substr(0, bytes.find('\0'));
    // A UTF-8 byte-order mark may come first; the JSON reader skips it.
    const std::string_view mark = "\xEF\xBB\xBF";
    const size_t first = bytes.find_first_not_of(" \t\n\r", bytes.substr(0, 3) == mark ? 3 : 0);
    where.isStateText = first != std::string_view::npos &&
                        std::string_view("{[\"-0123456789tfn").find(bytes[first]) != std::string_view::npos;
    if (where.complete)
        where.text = bytes;
    return where;
}

namespace
{

double boundHighPass(double hz)
{
    if (hz < 0.0)
        return -1.0;
    return std::clamp(hz, kMinHighPassHz, kMaxHighPassHz);
}

double boundLevel(double lufs)
{
    if (lufs == -std::numeric_limits<double>::infinity())
        return lufs;
    return std::clamp(lufs, kMinLevelLufs, kMaxLevelLufs);
}

// Elements 0..count-1 of an array, each a number (or, when nullAs is given, null read as it).
std::optional<std::vector<double>> readNumbers(const json& value, size_t count, std::optional<double> nullAs = {})
{
    if (!value.is_array() || value.size() < count)
        return {};
    std::vector<double> numbers;
    for (size_t i = 0; i < count; ++i)
    {
        const json& element = value[i];
        if (element.is_number())
            numbers.push_back(element.get<double>());
        else if (element.is_null() && nullAs)
            numbers.push_back(*nullAs);
        else
            return {};
    }
    return numbers;
}

} // namespace

std::optional<RestoredValues> readText(std::string_view text, const std::vector<std::string>& paramNames)
{
    const json state = json::parse(text.begin(), text.end(), nullptr, false);
    if (!state.is_object())
        return {};

    RestoredValues restored;
    restored.params.resize(paramNames.size());

    const auto params = state.find("params");
    if (params != state.end() && !params->is_null() && !(params->is_object() && params->empty()))
    {
        if (!params->is_array())
            return {};
        for (const json& element : *params)
        {
            const auto name = element.is_object() ? element.find("name") : element.end();
            if (!element.is_object() || name == element.end() || !name->is_string())
                return {};
            for (size_t i = 0; i < paramNames.size(); ++i)
            {
                if (name->get_ref<const std::string&>() != paramNames[i])
                    continue;
                const auto value = element.find("value");
                if (value == element.end() || !value->is_number())
                    return {};
                restored.params[i] = value->get<double>();
            }
        }
    }

    const auto eqdata = state.find("eqdata");
    const auto gains = eqdata != state.end() ? readNumbers(*eqdata, 1 + kNumBands) : std::nullopt;
    const auto bandslevel = state.find("bandslevel");
    const auto levels = bandslevel != state.end()
                            ? readNumbers(*bandslevel, kNumBands, -std::numeric_limits<double>::infinity())
                            : std::nullopt;
    if (!gains || !levels)
        return {};

    restored.engine.highPassFrequency = boundHighPass((*gains)[0]);
    for (int band = 0; band < kNumBands; ++band)
    {
        restored.engine.learnedGains[band] = std::clamp((*gains)[1 + band], kMinLearnedGainDb, kMaxLearnedGainDb);
        restored.engine.levels[band] = boundLevel((*levels)[band]);
    }
    return restored;
}

} // namespace StateChunk
