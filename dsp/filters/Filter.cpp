/*
 * Implements Filter's parameter helpers on top of its virtual getNumParams, describeParam and
 * applyParams. Every setter writes paramValues and then hands the whole set to applyParams.
 */
#include "Filter.h"

namespace Dsp
{

Filter::~Filter() = default;

ParamSet Filter::makeDefaultParams() const
{
    // Entries past getNumParams() keep their zero value.
    ParamSet p{};
    const int n = getNumParams();
    for (int i = 0; i < n; ++i)
        p[i] = describeParam(i).defaultValue;
    return p;
}

int Filter::findParamIndex(int id) const
{
    // Searches from the last position down, so with duplicate ids the highest position wins; -1
    // when no id matches.
    for (int i = getNumParams() - 1; i >= 0; --i)
        if (describeParam(i).id == id)
            return i;
    return -1;
}

void Filter::setParamById(int id, double value)
{
    // An unknown id changes nothing and does not call applyParams.
    for (int i = getNumParams() - 1; i >= 0; --i)
    {
        if (describeParam(i).id == id)
        {
            paramValues[i] = value;
            applyParams(paramValues);
            return;
        }
    }
}

void Filter::setParam(int paramIndex, double value)
{
    paramValues[paramIndex] = value;
    applyParams(paramValues);
}

void Filter::assignParams(const ParamSet& params)
{
    paramValues = params;
    applyParams(paramValues);
}

void Filter::adoptParamsFrom(const Filter* other)
{
    // Defaults first: parameters the other filter lacks, or every parameter when other is null,
    // keep their defaults. Matched values are clamped to this filter's own range, and the first
    // match in other wins.
    paramValues = makeDefaultParams();
    if (other != nullptr)
    {
        const int n = getNumParams();
        const int m = other->getNumParams();
        for (int i = 0; i < n; ++i)
        {
            const ParamInfo own = describeParam(i);
            for (int j = 0; j < m; ++j)
            {
                if (other->describeParam(j).id == own.id)
                {
                    paramValues[i] = own.clampValue(other->getParam(j));
                    break;
                }
            }
        }
    }
    applyParams(paramValues);
}

} // namespace Dsp
