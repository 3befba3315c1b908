// The filter design library (subsystem 1), namespace Dsp: everything in one include.
#pragma once

#include "MathSupplement.h"
#include "Types.h"
#include "Params.h"
#include "Biquad.h"
#include "Layout.h"
#include "Cascade.h"
#include "PoleFilter.h"
#include "RBJ.h"
#include "Butterworth.h"
#include "Filter.h"
#include "SmoothedFilter.h"
