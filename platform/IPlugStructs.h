#pragma once

#include <string>

namespace iplug
{

// A key press as the editor reports it: the Windows virtual-key code, the key's text and the modifiers.
struct IKeyPress
{
    int VK = 0;
    std::string utf8;
    bool S = false; // Shift
    bool C = false; // Control
    bool A = false; // Alt
};

} // namespace iplug
