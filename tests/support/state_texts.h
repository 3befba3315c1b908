// State texts shared by the tests that write, restore or fuzz the plug-in's state.
#pragma once

#include <string>

namespace testkit
{

// What a fresh instance saves: the default parameters, the high-pass at 30 Hz, no learned gains
// and every band level at -48.
inline const std::string kFreshStateText =
    R"({"bandslevel":[-48.0,-48.0,-48.0,-48.0,-48.0,-48.0],"eqdata":[30.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
    R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":0.0},)"
    R"({"name":"EQ Amount","value":100.0},{"name":"High pass","value":20.0}],"version":"1.1.2"})";

} // namespace testkit
