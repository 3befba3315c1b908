#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "BrowserWebView.h"
#include "HostRun.h"

// tarvik-host --editor: the run plays at real-time pace with the plug-in's editor open in a
// browser, live. The editor is served on the loopback address; once the plug-in is set up to
// play, its address (with the token that admits the page) is printed and handed to the browser
// opener, and the run waits for the page to connect before the first block, so that the page
// shows the whole learning; a page that does not connect in time is not waited for longer.
// Between blocks the host plays its user-interface thread: the page's messages reach the plug-in
// as they do in a host, until the next block is due, and the idle timer ticks with the audio. A
// page that is reloaded, or opened again, gets a freshly opened editor. The output is the same
// as without the editor unless the page changes a parameter.
//
// Threads: everything runs on the host's one thread, in the run's hooks.
class EditorMode
{
  public:
    // Shows the editor's address to the user (none given: the desktop's browser, when a display
    // is there, through an opening page removed with the instance).
    using Opener = std::function<void(const std::string& url)>;
    // Writes a page, readable by this user only, that leads a browser to the address: opened
    // through it, the address with its token appears on no command line, which every user of
    // the machine can read. Returns its path (empty when it could not be written); the caller
    // removes it with RemoveRegisteredFile (the signals that end the run remove it as well).
    static std::string WriteOpeningPage(const std::string& url);

    static constexpr std::chrono::seconds kConnectWait{60};

    // text: where the address and notes go (standard error in the program, so that standard
    // output holds only the report).
    explicit EditorMode(FILE* text, Opener open = nullptr, std::chrono::milliseconds connectWait = kConnectWait);
    ~EditorMode();

    EditorMode(const EditorMode&) = delete;
    EditorMode& operator=(const EditorMode&) = delete;

    // False when no loopback port could be had.
    bool IsServing() const { return mView.IsServing(); }
    std::string URL() const { return mView.URL(); }
    // Installs the before-play and after-block hooks into the options of the run to come (ones
    // already set are called first). The instance lets go of the editor when the run ends it.
    void Attach(HostOptions& options);

    int64_t PageConnections() const { return mView.PageConnections(); }
    int64_t RefusedRequests() const { return mView.RefusedRequests(); }

  private:
    static void OpenInDesktopBrowser(const std::string& url);
    void BeforePlay(TarvikSorvelin& plug);
    void AfterBlock(TarvikSorvelin& plug, int64_t played);
    void OpenEditor(TarvikSorvelin& plug);
    void WaitForPage();
    void Deliver(std::chrono::steady_clock::time_point until);
    void KeepPace(double sampleRate, int64_t played);

    iplug::BrowserWebView mView;
    FILE* mText;
    Opener mOpen;
    std::string mOpeningPage;
    std::chrono::milliseconds mConnectWait;
    std::function<void(TarvikSorvelin&)> mChainedBefore;
    std::function<void(TarvikSorvelin&, int64_t)> mChainedAfter;
    std::chrono::steady_clock::time_point mStart;
    double mSeconds = 0.;    // audio played so far, over every pass
    int64_t mLastPlayed = 0; // frames of the current pass at the last block
    bool mPaced = false;
    bool mWarnedOfDrops = false;
};
