#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "HostRun.h"

// What tarvik-host prints about a run: the report (text or JSON, with the timeline after a RESET)
// and the warnings. Host's thread.

// The report as text for a person, or as JSON.
void PrintReport(FILE* out, const RunReport& report, bool json);
// Warnings (an output never equalised, clipping, non-finite input) to standard error.
void PrintWarnings(const RunReport& report);

// A time in frames as minutes and seconds to a tenth ("1:04.5").
std::string MinutesSeconds(int64_t frames, int sampleRate);
