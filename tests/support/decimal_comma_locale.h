// Switches the process to a locale whose decimal separator is a comma (de_DE.UTF-8, which
// scripts/setup.sh generates) for one scope, for the C library and the C++ global locale.
#pragma once

#include <clocale>
#include <locale>
#include <string>

namespace testkit
{

class DecimalCommaLocale
{
  public:
    DecimalCommaLocale() : oldC(std::setlocale(LC_ALL, nullptr)), oldCpp(std::locale())
    {
        active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (active)
            std::locale::global(std::locale("de_DE.UTF-8"));
    }
    ~DecimalCommaLocale()
    {
        std::setlocale(LC_ALL, oldC.c_str());
        std::locale::global(oldCpp);
    }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    bool active = false;

  private:
    std::string oldC;
    std::locale oldCpp;
};

} // namespace testkit
