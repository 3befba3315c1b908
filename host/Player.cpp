/*
 * Drives one pass of the input through the plug-in. Play takes blocks from a ChunkSource whose
 * callback reads the file and feeds the input meter, splits them into channels, plays them through
 * the host driver, interleaves the result for the output sink, and finally checks that the whole
 * input was read. PlayBlock samples the engine's learning state before and after each block to
 * note when learning ended and when a RESET restarted it. In the last pass, Record merges each
 * block into the report's timeline of equalised and unchanged stretches. Progress goes to standard
 * error, throttled by block count and time, and is erased before the checks.
 */
#include "Player.h"

#include <cstdio>

#include "Report.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"

const char* StatusText(int status)
{
    static const char* const kTexts[] = {
        "Waiting for audio ...",    "Measuring LUFS level ...", "Waiting for LUFS level to settle...",
        "Setting high pass filter", "Setting EQ filters",       "All done! Processing audio."};
    // Six texts for statuses 0 to 5; any other value, such as -1 or 6, gives the empty string.
    return status >= 0 && status < 6 ? kTexts[status] : "";
}

RunError Damaged(const std::string& path, int64_t readable, int64_t declared, int sampleRate, const std::string& why)
{
    // The libsndfile reason is appended only when one is given; a readable count of 44100 at 44100
    // Hz reads "0:01.0 (44100 frames)".
    return RunError("'" + path + "' is damaged: its audio can be read only up to " +
                    MinutesSeconds(readable, sampleRate) + " (" + std::to_string(readable) +
                    " frames), but its header declares " + MinutesSeconds(declared, sampleRate) + " (" +
                    std::to_string(declared) + " frames)" + (why.empty() ? "" : " (libsndfile: " + why + ")") +
                    "; nothing was written");
}

Player::Player(TarvikSorvelin& plug, iplug::HostDriver& host, const HostOptions& options, RunReport& report)
    : mPlug(plug), mHost(host), mOptions(options), mReport(report)
{}

void Player::Play(SoundFile& input, ChunkSink* output, int pass, int passes, LevelMeter* inMeter)
{
    // The first pass starts at the file's start; later passes rewind it, and a failed seek ends
    // the run.
    if (pass > 1 && sf_seek(input.get(), 0, SEEK_SET) != 0)
        throw RunError("cannot rewind '" + mReport.inputPath + "': " + input.Error());
    // Fresh buffers for the pass, zero-filled, and reused for every block.
    Blocks blocks(mHost.NChannels(), mHost.BlockSize());
    if (pass > 1)
    {
        // As a workstation between a play and an export: the transport stops, the plug-in hears
        // a block of silence, and processing restarts, so the pass starts as a fresh instance.
        mHost.SetTransportRunning(false);
        // No block has been read yet in this pass, so blocks.in still holds the zeros the buffers
        // were made with: this is the block of silence.
        mHost.PlayBlock(blocks.inPtrs.data(), blocks.outPtrs.data(), blocks.size);
        mHost.RestartProcessing();
        mHost.SetTransportRunning(true);
    }
    // The callback runs on the reading thread and meters each chunk as read, before the plug-in
    // changes anything; input and inMeter must outlive the source, which is reset before Play
    // returns.
    auto source = std::make_unique<ChunkSource>(blocks.channels, [&input, inMeter](double* to, int frames) {
        const sf_count_t got = input.ReadFrames(to, frames);
        // Only positive counts are metered; 0 marks the end of the file.
        if (inMeter && got > 0)
            inMeter->Add(to, static_cast<int>(got));
        return got;
    });

    int64_t played = 0;
    for (;;)
    {
        const int frames = ReadBlock(*source, blocks);
        if (frames <= 0)
            break;
        // The block's first frame within the pass, used for RESET positions and the timeline.
        const int64_t blockStart = played;
        played += frames;
        PlayBlock(blocks, frames, pass, passes, blockStart);
        if (output)
            WriteBlock(blocks, frames, *output);
        // The hook sees the frames played so far, this block included.
        if (mOptions.afterBlock)
            mOptions.afterBlock(mPlug, played);
        ShowProgress(played, pass, passes);
    }
    source.reset(); // the reading thread has ended
    ClearProgress();
    CheckWholeInputRead(input, played);
    // Later passes show this count as their total in the progress line.
    mReport.frames = played;
}

int Player::ReadBlock(ChunkSource& source, Blocks& blocks)
{
    const auto t0 = Clock::now();
    // Times only the wait for the reading thread.
    const int frames = source.Read(blocks.interleaved.data(), blocks.size);
    mReport.times.reading += Seconds(Clock::now() - t0);
    if (frames > 0)
        blocks.Deinterleave(frames);
    return frames;
}

void Player::PlayBlock(Blocks& blocks, int frames, int pass, int passes, int64_t blockStart)
{
    const eqEngine& engine = mPlug.GetEngine();
    const auto t0 = Clock::now();
    const bool learning = engine.isLearning();
    mHost.PlayBlock(blocks.inPtrs.data(), blocks.outPtrs.data(), frames);
    // Learned means that learning was on before this block and off after it: this block handed the
    // pass to the analysis.
    const bool learned = learning && !engine.isLearning();
    StageTimes& times = mReport.times;
    (learned ? times.analysis : learning ? times.learning : times.equalising) += Seconds(Clock::now() - t0);

    const int64_t blockEnd = blockStart + frames;
    if (learned)
    {
        mReport.learnedInRun = true;
        mReport.learnedInPass = pass;
        mReport.listenedFrames = blockEnd;
        mReport.learnings.push_back({pass, blockEnd});
    }
    // A RESET (taken at a block's start) ends the equalisation: the block is not equalised.
    const bool reset = !learning && engine.isLearning();
    if (reset)
        mReport.resets.push_back({pass, blockStart});
    // Only the last pass is written, so only it goes to the timeline; a block is equalised only
    // when learning was already off before it and no RESET came in it, so the block that ends
    // learning stays unequalised.
    if (pass == passes)
        Record(blockStart, blockEnd, !learning && !reset);
}

void Player::WriteBlock(Blocks& blocks, int frames, ChunkSink& output)
{
    const auto t0 = Clock::now();
    blocks.Interleave(frames);
    output.Add(blocks.written.data(), frames);
    mReport.times.writing += Seconds(Clock::now() - t0);
}

void Player::CheckWholeInputRead(SoundFile& input, int64_t played) const
{
    if (sf_error(input.get()) != SF_ERR_NO_ERROR)
    {
        // A decoding error before the declared length is reported as damage with libsndfile's
        // reason; any other error is a plain read failure.
        if (mDeclaredFrames && played < *mDeclaredFrames)
            throw Damaged(mReport.inputPath, played, *mDeclaredFrames, mReport.sampleRate, input.Error());
        throw RunError("cannot read '" + mReport.inputPath + "': " + input.Error());
    }
    // An empty input is an error even when its header declares no frames.
    if (played == 0)
        throw RunError("'" + mReport.inputPath + "' holds no audio");
    // Short without any error: the file ended before its header's length.
    if (mDeclaredFrames && played < *mDeclaredFrames)
        throw Damaged(mReport.inputPath, played, *mDeclaredFrames, mReport.sampleRate);
}

void Player::Record(int64_t from, int64_t to, bool equalised)
{
    // An equalised stretch names the latest learning; with no learning yet (a loaded state) size()
    // - 1 is -1 too, and unequalised stretches always get -1.
    const int learning = equalised ? static_cast<int>(mReport.learnings.size()) - 1 : -1;
    auto& timeline = mReport.timeline;
    // Blocks extend the last stretch only when state, learning and position all match: 0-4096
    // unequalised followed by an unequalised 4096-8192 becomes 0-8192.
    if (!timeline.empty() && timeline.back().equalised == equalised && timeline.back().learning == learning &&
        timeline.back().to == from)
        timeline.back().to = to;
    else
        timeline.push_back({from, to, equalised, learning});
}

void Player::ShowProgress(int64_t played, int pass, int passes)
{
    // The clock is read only every 16th block, and never when progress is off.
    if (!mProgress || ++mBlocksSinceCheck < 16)
        return;
    mBlocksSinceCheck = 0;
    const auto now = Clock::now();
    // Nothing during the first second of the Player's life, and then at most one line every 100
    // ms.
    if (now - mStart < std::chrono::seconds(1) || now - mLastShown < std::chrono::milliseconds(100))
        return;
    mLastShown = now;
    mShown = true;
    const int64_t total = mReport.frames > 0 ? mReport.frames : 0;
    std::fprintf(stderr, "\r  %s%s%s  %s", passes > 1 ? (pass == 1 ? "learning pass  " : "equalising pass  ") : "",
                 MinutesSeconds(played, mReport.sampleRate).c_str(),
                 total > 0 ? (" of " + MinutesSeconds(total, mReport.sampleRate)).c_str() : "",
                 StatusText(mPlug.GetEngine().status()));
    // Erases the rest of the line so a shorter text leaves no remnant of a longer one.
    std::fprintf(stderr, "\033[K");
    std::fflush(stderr);
}

void Player::ClearProgress()
{
    // Leaves the cursor at a clean line start for the report or an error message.
    if (mShown)
        std::fprintf(stderr, "\r\033[K");
    mShown = false;
}
