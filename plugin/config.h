/*
 * Compile-time constants shared by the plug-in's formats: names, version, identifiers, channel
 * configurations, editor size limits and the AAX description.
 */
#pragma once

// The plug-in's fixed configuration.

#define PLUG_NAME "TarvikSorvelin"
#define PLUG_PRODUCT_NAME "TarvikSorvelin"
#define PLUG_MFR "Tarvik"
#define PLUG_URL_STR "https://www.tarvik.example"
#define PLUG_EMAIL_STR "support@tarvik.example"
// Must stay in step with PLUG_VERSION_STR: 0x00010102 holds 1, 1 and 2 in its upper 16 bits, next
// 8 bits and low 8 bits.
#define PLUG_VERSION_HEX 0x00010102
#define PLUG_VERSION_STR "1.1.2"
// These two values reappear as the last two words of kTarvikSorvelinClassWords and must change
// together with them.
#define PLUG_UNIQUE_ID 0x354C616F // '5Lao'
#define PLUG_MFR_ID 0x546B767A    // 'Tkvz'
// Two configurations, mono in and out then stereo in and out; the AAX type-id lists follow this
// order.
#define PLUG_CHANNEL_IO "1-1 2-2"
#define PLUG_LATENCY 0
#define PLUG_TYPE 0 // effect
#define PLUG_DOES_MIDI_IN 0
#define PLUG_DOES_MIDI_OUT 0
#define PLUG_DOES_MPE 0
#define PLUG_DOES_STATE_CHUNKS 1
#define PLUG_HAS_UI 1
// The default size lies inside the minimum and maximum limits below.
#define PLUG_WIDTH 800
#define PLUG_HEIGHT 370
#define PLUG_MIN_WIDTH 266
#define PLUG_MAX_WIDTH 2400
#define PLUG_MIN_HEIGHT 123
#define PLUG_MAX_HEIGHT 1110
#define PLUG_HOST_RESIZE 0

#if defined(__APPLE__)
#define BUNDLE_ID "com.Tarvik.vst3.TarvikSorvelin"
#define APP_GROUP_ID "group.com.Tarvik.TarvikSorvelin"
#else
#define BUNDLE_ID ""
#define APP_GROUP_ID ""
#endif

// AAX description.
#define AAX_EFFECT_ID "com.Tarvik.aax.TarvikSorvelin"
// Each list needs exactly two codes, which the AAX describer's static assertion enforces.
#define AAX_TYPE_IDS "IEF1", "IEF2"            // native, one per channel configuration
#define AAX_TYPE_IDS_AUDIOSUITE "IEA1", "IEA2" // AudioSuite, one per channel configuration
#define AAX_PLUG_CATEGORY 0
#define AAX_MIDI_NODE_NAME PLUG_NAME " Midi"
