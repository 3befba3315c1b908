#include "EditorMode.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "SafeFile.h"
#include "TarvikSorvelin.h"

namespace
{
using Clock = std::chrono::steady_clock;

int gHostWindow; // its address stands for the host's window, which the editor's key-downs go to
} // namespace

// Opens the address without waiting for the browser (it may run for long after xdg-open has
// handed it the address).
void EditorMode::OpenInDesktopBrowser(const std::string& url)
{
    const pid_t child = fork();
    if (child == 0)
    {
        RestoreSignalMaskInChild();
        setsid();
        if (fork() == 0)
        {
            execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
}

std::string EditorMode::WriteOpeningPage(const std::string& url)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = std::string(runtime && *runtime ? runtime : "/tmp") + "/tarvik-editor-XXXXXX.html";
    const int fd = CreateRegisteredFile(path, 5); // for this user only; the ending signals remove it too
    if (fd < 0)
        return {};
    const std::string page = "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" +
                             url + "\"><title>TarvikSorvelin</title><a href=\"" + url + "\">Open the editor</a>\n";
    const bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    if (close(fd) != 0 || !written)
    {
        RemoveRegisteredFile(path);
        return {};
    }
    return path;
}

EditorMode::EditorMode(FILE* text, Opener open, std::chrono::milliseconds connectWait)
    : mText(text), mOpen(std::move(open)), mConnectWait(connectWait)
{}

EditorMode::~EditorMode()
{
    if (!mOpeningPage.empty())
        RemoveRegisteredFile(mOpeningPage);
}

void EditorMode::Attach(HostOptions& options)
{
    mChainedBefore = options.beforePlay;
    mChainedAfter = options.afterBlock;
    options.beforePlay = [this](TarvikSorvelin& plug) { BeforePlay(plug); };
    options.afterBlock = [this](TarvikSorvelin& plug, int64_t played) { AfterBlock(plug, played); };
}

void EditorMode::OpenEditor(TarvikSorvelin& plug)
{
    // Every opening registers the editor's document scripts anew, as a new web view would hold.
    mView.ClearScriptsToExecuteOnDocumentCreated();
    plug.OpenEditor(mView, &gHostWindow);
}

void EditorMode::BeforePlay(TarvikSorvelin& plug)
{
    if (mChainedBefore)
        mChainedBefore(plug);
    OpenEditor(plug);
    std::fprintf(mText, "The editor is at %s (open it in a browser on this machine)\n", mView.URL().c_str());
    std::fflush(mText);
    const char* display = std::getenv("DISPLAY");
    if (mOpen)
        mOpen(mView.URL());
    else if (display && *display && mOpeningPage.empty())
    {
        mOpeningPage = WriteOpeningPage(mView.URL());
        if (!mOpeningPage.empty())
            OpenInDesktopBrowser("file://" + mOpeningPage);
    }
    WaitForPage();
    mPaced = false;
}

void EditorMode::WaitForPage()
{
    const auto seconds = std::chrono::duration<double>(mConnectWait).count();
    std::fprintf(mText, "Waiting for the page to connect before playing (at most %g s) ...\n", seconds);
    std::fflush(mText);
    const auto end = Clock::now() + mConnectWait;
    while (mView.PageConnections() == 0)
    {
        const auto now = Clock::now();
        if (now >= end)
        {
            std::fprintf(mText, "No page connected within %g s: playing without it (the address still works)\n",
                         seconds);
            std::fflush(mText);
            return;
        }
        Deliver(now);
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(5)));
    }
    std::fprintf(mText, "The page is connected: playing\n");
    std::fflush(mText);
}

void EditorMode::AfterBlock(TarvikSorvelin& plug, int64_t played)
{
    if (mChainedAfter)
        mChainedAfter(plug, played);
    // A page that connects again (reloaded, or opened in another tab) missed what was sent
    // before: open the editor afresh, which sends that page to a new document.
    const int64_t connections = mView.PageConnections();
    if (connections > 1 || (connections == 1 && mView.LostScripts()))
        OpenEditor(plug);

    // Real time counts from the first block played, whatever setting up the playing took.
    if (!mPaced)
    {
        mPaced = true;
        mStart = Clock::now();
        mSeconds = 0.;
        mLastPlayed = 0;
    }
    KeepPace(plug.GetSampleRate(), played);
}

// Hands the page's messages to the plug-in until the time given (at least one when any wait).
void EditorMode::Deliver(Clock::time_point until)
{
    mView.Pump(until);
    if (!mWarnedOfDrops && mView.DroppedPosts() > 0)
    {
        mWarnedOfDrops = true;
        std::fprintf(mText, "tarvik-host: warning: the editor page sent more messages than the host could "
                            "take; the excess was dropped\n");
        std::fflush(mText);
    }
}

void EditorMode::KeepPace(double sampleRate, int64_t played)
{
    // A new pass starts again from frame 0.
    const int64_t frames = played >= mLastPlayed ? played - mLastPlayed : played;
    mLastPlayed = played;
    if (sampleRate > 0.)
        mSeconds += static_cast<double>(frames) / sampleRate;
    const auto due = mStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(mSeconds));
    // Until the block is due, the host's user-interface thread handles the page's messages; the
    // audio does not wait for them.
    for (;;)
    {
        Deliver(due);
        const auto now = Clock::now();
        if (now >= due)
            break;
        std::this_thread::sleep_for(std::min<Clock::duration>(due - now, std::chrono::milliseconds(5)));
    }
}
