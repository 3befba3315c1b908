#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "BrowserWebView.h"
#include "HostRun.h"

// tarvik-host --editor: the run plays at real-time pace with the plug-in's editor open in a
// browser, live. The editor is served on the loopback address; its address is printed (and
// opened with xdg-open when a display is there) once the first block has been played. Between
// blocks the host plays its user-interface thread: the page's messages reach the plug-in as
// they do in a host, and the idle timer ticks with the audio. A page that is reloaded, or opened
// again, gets a freshly opened editor. The output is the same as without the editor unless the
// page changes a parameter.
//
// Threads: everything runs on the host's one thread, in the run's after-block hook.
class EditorMode
{
  public:
    // text: where the address and notes go (the run's report stream).
    explicit EditorMode(FILE* text, bool openBrowser = true);
    ~EditorMode();

    EditorMode(const EditorMode&) = delete;
    EditorMode& operator=(const EditorMode&) = delete;

    // False when no loopback port could be had.
    bool IsServing() const { return mView.IsServing(); }
    std::string URL() const { return mView.URL(); }
    // Installs the after-block hook into the options of the run to come (one already set is
    // called first). The instance lets go of the editor when the run ends it.
    void Attach(HostOptions& options);

    int64_t PageConnections() const { return mView.PageConnections(); }
    int64_t RefusedRequests() const { return mView.RefusedRequests(); }

  private:
    void AfterBlock(TarvikSorvelin& plug, int64_t played);
    void OpenEditor(TarvikSorvelin& plug);
    void KeepPace(double sampleRate, int64_t played);

    iplug::BrowserWebView mView;
    FILE* mText;
    bool mOpenBrowser;
    TarvikSorvelin* mPlug = nullptr;
    std::function<void(TarvikSorvelin&, int64_t)> mChained;
    std::chrono::steady_clock::time_point mStart;
    double mSeconds = 0.;    // audio played so far, over every pass
    int64_t mLastPlayed = 0; // frames of the current pass at the last block
};
