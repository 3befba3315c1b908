#include "EditorMode.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "TarvikSorvelin.h"

namespace
{
int gHostWindow; // its address stands for the host's window, which the editor's key-downs go to

// Opens the address in the desktop's browser without waiting for it (the browser may run for
// long after xdg-open has handed it the address).
void OpenInBrowser(const std::string& url)
{
    const pid_t child = fork();
    if (child == 0)
    {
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
} // namespace

EditorMode::EditorMode(FILE* text, bool openBrowser) : mText(text), mOpenBrowser(openBrowser) {}

EditorMode::~EditorMode() = default;

void EditorMode::Attach(HostOptions& options)
{
    mChained = options.afterBlock;
    options.afterBlock = [this](TarvikSorvelin& plug, int64_t played) { AfterBlock(plug, played); };
}

void EditorMode::OpenEditor(TarvikSorvelin& plug)
{
    // Every opening registers the editor's document scripts anew, as a new web view would hold.
    mView.ClearScriptsToExecuteOnDocumentCreated();
    plug.OpenEditor(mView, &gHostWindow);
}

void EditorMode::AfterBlock(TarvikSorvelin& plug, int64_t played)
{
    if (mChained)
        mChained(plug, played);
    if (mPlug != &plug)
    {
        mPlug = &plug;
        OpenEditor(plug);
        std::fprintf(mText, "The editor is at %s (open it in a browser on this machine)\n", mView.URL().c_str());
        std::fflush(mText);
        const char* display = std::getenv("DISPLAY");
        if (mOpenBrowser && display && *display)
            OpenInBrowser(mView.URL());
        mStart = std::chrono::steady_clock::now();
        mSeconds = 0.;
        mLastPlayed = 0;
    }
    // A page that connects again (reloaded, or opened in another tab) missed what was sent
    // before: open the editor afresh, which sends that page to a new document.
    const int64_t connections = mView.PageConnections();
    if (connections > 1 || (connections == 1 && mView.LostScripts()))
        OpenEditor(plug);

    KeepPace(plug.GetSampleRate(), played);
}

void EditorMode::KeepPace(double sampleRate, int64_t played)
{
    // A new pass starts again from frame 0.
    const int64_t frames = played >= mLastPlayed ? played - mLastPlayed : played;
    mLastPlayed = played;
    if (sampleRate > 0.)
        mSeconds += static_cast<double>(frames) / sampleRate;
    const auto due = mStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(mSeconds));
    // Until the block is due, the host's user-interface thread handles the page's messages.
    for (;;)
    {
        mView.Pump();
        const auto now = std::chrono::steady_clock::now();
        if (now >= due)
            break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(due - now, std::chrono::milliseconds(5)));
    }
}
