#pragma once

#include "IPlugAAXDescribe.h"

// The plug-in's AAX description: its effect identifier, names, category, the mono and stereo
// configurations with their type ids, MIDI nodes, transport and the two creation functions the
// AAX wrapper supplies. Runs on the thread the host describes the package on.
iplug::aax::Result DescribeTarvikSorvelinAAX(iplug::aax::IPackageDescription* package,
                                             iplug::aax::CreationFunction createEffectParameters,
                                             iplug::aax::CreationFunction createEditor);
