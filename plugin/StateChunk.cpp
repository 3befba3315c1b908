#include "StateChunk.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "eqEngine.h"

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

// The range of what an analysis writes.
//
// A band's learned gain is kBandTargetLufs[k] - t, where t is the integrated loudness of the
// normalised recording through the chain with band k isolated, or 0 when t is not above the first
// band's reading minus 10 dB (never for a t that is minus infinity or not a number).
//
// Largest gain. Every reading the meter gives is a mean over 400 ms blocks at or above its absolute
// gate of -70 LUFS: t >= -70, or t is minus infinity. The 10 dB window adds no bound of its own, as
// the first band may read minus infinity itself (a spectral peak at DC or from an anti-phase pair
// picks band 0, whose low pass then hears nothing), and then every finite reading passes. So
// gain <= target + 70 dB: +43 dB for band 0 (target -27) down to +34 dB for band 5 (target -36).
// A failed reading (-100, when the meter could not be made) would give more; the analysis reports
// such a reading as a level but should never turn it into a gain, and a state holding one is refused.
//
// Smallest gain. The recording is normalised by 10^(min(-24 - Lmax, 30) / 20), Lmax the loudest
// reading of the pass, so its own loudness is at most -24 LUFS (less when the +30 dB cap holds).
// A band's reading exceeds that by at most: the chain's largest boost from the tilt tables alone,
// +8.6 dB (+7 dB from 44.1 kHz up: "Dark - Bright" fully bright; fully dark gives +2 dB); the
// boosts of the bands measured before it, each adding no more energy than its own target
// (-27 LUFS and below) plus tilt, which gives about +3 dB more; and the meter's relative gate,
// which may keep only the louder blocks of a band (a loud passage in one band among quieter ones
// in another) and so read it up to about 10 dB above the whole. Together about -3 LUFS; a level of
// 0 LUFS keeps a margin, so gain >= target - 0 dB. A contrived pass could read a band higher still
// (minutes of much quieter material, kept from settling, then one band's loud burst at the end, so
// that the gate keeps the burst alone); such a state only cuts deeper, and it is refused.
//
// These figures were checked by running the analysis over tones at each band centre and at the
// edges of the spectrum, dense mixes, DC and anti-phase pairs at two rates, with the tilt at both
// ends: every gain and level lay inside.
constexpr double kMarginDb = 0.5;
constexpr double kLowestReadingLufs = -70.0; // the meter's absolute gate

double minLearnedGainDb(int band) { return eqEngine::kBandTargetLufs[band] - kMaxLevelLufs; }
double maxLearnedGainDb(int band) { return eqEngine::kBandTargetLufs[band] - kLowestReadingLufs + kMarginDb; }

static_assert(kMinLevelLufs == kLowestReadingLufs - kMarginDb);

namespace
{

double boundHighPass(double hz)
{
    if (hz < 0.0)
        return -1.0;
    return std::clamp(hz, kMinHighPassHz, kMaxHighPassHz);
}

bool isPossibleLevel(double lufs)
{
    return lufs == -std::numeric_limits<double>::infinity() || lufs == kFailedReadingLufs ||
           (lufs >= kMinLevelLufs && lufs <= kMaxLevelLufs);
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

// The learned gains an analysis derives from the band levels it writes beside them: a band
// measured at L (a level the meter gives, not -100 or minus infinity) learns target - L when L is
// more than 10 dB above the reading of the band measured first (the band nearest the spectral
// peak, which the text does not record, so any measured band may have been it), and 0 dB when it
// is not; a band without a reading learns 0 dB, and a pass in which no band has a reading learns
// nothing. Besides those, a state that never learned (or was reset) holds 0 dB at every band and
// every level at kUnlearnedLevelLufs. The text holds each double exactly (the shortest decimal
// that reads back as it), so the plug-in's own values match to the bit; kLearnedToleranceDb only
// lets a level and a gain written in fewer digits by hand differ by the subtraction's rounding.
constexpr double kBandWindowDb = 10.0;
constexpr double kLearnedToleranceDb = 1e-9;
constexpr double kUnlearnedLevelLufs = -48.0;

bool isMeasured(double lufs) { return lufs >= kMinLevelLufs && lufs <= kMaxLevelLufs; }

bool followsFirstBand(const EngineValues& values, int first)
{
    const double edge = values.levels[first] - kBandWindowDb;
    for (int band = 0; band < kNumBands; ++band)
    {
        const double level = values.levels[band];
        const double gain = values.learnedGains[band];
        if (!isMeasured(level))
        {
            if (gain != 0.0)
                return false;
            continue;
        }
        // The window as the analysis compares it.
        const bool inWindow = level > edge;
        if (inWindow ? !(std::fabs(gain - (eqEngine::kBandTargetLufs[band] - level)) <= kLearnedToleranceDb)
                     : gain != 0.0)
            return false;
    }
    return true;
}

bool isWrittenTogether(const EngineValues& values)
{
    const auto zero = [](double gain) { return gain == 0.0; };
    const auto unlearned = [](double lufs) { return lufs == kUnlearnedLevelLufs; };
    if (std::all_of(values.learnedGains.begin(), values.learnedGains.end(), zero) &&
        (std::all_of(values.levels.begin(), values.levels.end(), unlearned) ||
         std::none_of(values.levels.begin(), values.levels.end(), isMeasured)))
        return true;
    for (int first = 0; first < kNumBands; ++first)
        if (isMeasured(values.levels[first]) && followsFirstBand(values, first))
            return true;
    return false;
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
        const double gain = (*gains)[1 + band];
        const double level = (*levels)[band];
        if (!(gain >= minLearnedGainDb(band) && gain <= maxLearnedGainDb(band)) || !isPossibleLevel(level))
            return {};
        restored.engine.learnedGains[band] = gain;
        restored.engine.levels[band] = level;
    }
    if (!isWrittenTogether(restored.engine))
        return {};
    return restored;
}

} // namespace StateChunk
