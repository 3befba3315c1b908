// The filter design library (subsystem 1), namespace Dsp: everything in one include.
#pragma once

#include "Biquad.h"
#include "Butterworth.h"
#include "Cascade.h"
#include "Filter.h"
#include "Layout.h"
#include "MathSupplement.h"
#include "Params.h"
#include "PoleFilter.h"
#include "RBJ.h"
#include "SmoothedFilter.h"
#include "Types.h"
