/*
 * Runs the plug-in's audio processor. It renders a main synth engine and a preview engine through
 * shared effects, advances a dish simulation on a sample clock inside the audio callback, and
 * serves the editor and the collection through locked calls. The callback lock guards the dish,
 * engines, notes and preview state; a separate UI-settings lock guards theme, page and editor
 * size. Message-thread work reaches the processor only through a shared AsyncOwner, whose lock and
 * nullable pointer keep posted calls off a destroyed processor. Without prepareToPlay no sound is
 * made, and the dish advances only through advanceWhilePaused.
 */
#include "plugin/PluginProcessor.h"

#include "dish/DishStep.h"
#include "dish/Pipette.h"
#include "editor/PluginEditor.h"
#include "plugin/HostState.h"
#include "plugin/StandaloneSignals.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace brivola
{

namespace
{
// Upper bound on the prepared block size; processBlock renders larger host blocks in chunks of the
// prepared size.
constexpr int maxPreparedBlock = 65536;

// Example: 5 gives 8 and 8 stays 8, so each work buffer's length is a multiple of four.
int roundUpToFour (int n) noexcept { return (n + 3) & ~3; }

// New vectors are built first and then swapped in, so a bad_alloc leaves `work` unchanged and the
// old storage is freed with the locals.
void allocateStereo (StereoWork& work, int samples)
{
    const auto size = static_cast<std::size_t> (roundUpToFour (samples));
    std::vector<double> l (size, 0.0), r (size, 0.0);
    work.left.swap (l);
    work.right.swap (r);
    // Holds the requested count, not the rounded size, so prepareToPlay can compare it with
    // maxBlock directly.
    work.capacity = samples;
}
} // namespace

//==============================================================================
class BrivolaAudioProcessor::CollectionTicker final : public juce::Timer
{
public:
    explicit CollectionTicker (std::shared_ptr<AsyncOwner> o) : owner (std::move (o)) {}
    ~CollectionTicker() override { stopTimer(); }

    /** Stops the ticker and lets its last reference go on the message thread, so a callback can
        never run on a deleted ticker. From the message thread itself, or with no message thread
        running, it goes at once. */
    static void release (std::shared_ptr<CollectionTicker> ticker)
    {
        if (ticker == nullptr)
            return;
        // Stopping first means no further callback starts, even while the object still lives.
        ticker->stopTimer();
        // On the message thread, or with no message manager, the ticker is destroyed as the
        // parameter goes out of scope on return.
        if (juce::MessageManager::existsAndIsCurrentThread()
            || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        // The lambda owns the last reference, so the ticker is destroyed on the message thread
        // when the posted call runs.
        juce::MessageManager::callAsync ([last = std::move (ticker)] {});
    }

private:
    void timerCallback() override
    {
        // Holding the owner's lock means the destructor cannot clear `processor` between this
        // check and the call.
        const juce::ScopedLock sl (owner->lock);
        if (owner->processor != nullptr)
            owner->processor->collectionTick();
    }

    std::shared_ptr<AsyncOwner> owner;
};

//==============================================================================
BrivolaAudioProcessor::BrivolaAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (parameterStateType), createParameterLayout()),
      parameterArray (findParameters (parameters)),
      asyncOwner (std::make_shared<AsyncOwner>())
{
    // The dish points at this processor's species exchange; setStateInformation repeats this after
    // copying a restored dish over it.
    dish.exchange = &speciesExchange;
    // Posted calls and the ticker reach the processor only through this pointer, which the
    // destructor clears.
    asyncOwner->processor = this;

    // The stand-alone application quits cleanly on SIGTERM and SIGINT, taking its editor's web
    // helpers with it; inside a host, signals are the host's business.
    if (wrapperType == wrapperType_Standalone)
        quitApplicationOnTerminationSignals();
}

BrivolaAudioProcessor::~BrivolaAudioProcessor()
{
    {
        // Waits for a tick or a posted call already running on the message thread; none starts
        // after this, so the collection's last flush below runs alone.
        const juce::ScopedLock sl (asyncOwner->lock);
        asyncOwner->processor = nullptr;
    }
    CollectionTicker::release (std::move (ticker));
    collection.shutdown();
}

//==============================================================================
void BrivolaAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const double rate = validSampleRate (sampleRate);

    {
        const juce::ScopedLock sl (getCallbackLock());
        // Cleared first, so if a step below throws, processBlock sees preparedBlockSize 0 and
        // outputs silence.
        ready = false;
        preparedBlockSize = 0;

        try
        {
            // Example: a host announcing 0 samples prepares for 1; one announcing 131072 prepares
            // for 65536, and processBlock then renders each such block in two chunks.
            const int maxBlock = std::clamp (maximumExpectedSamplesPerBlock, 1, maxPreparedBlock);
            mainEngine.prepare (rate);
            previewEngine.prepare (rate);
            clearPreviewRequest();
            effects.prepare (rate, maxBlock);
            capture.prepare (rate);

            // Reallocates only when the size changed or the buffers were never allocated, so
            // re-preparing at the same size keeps them.
            if (maxBlock != mainWork.capacity || mainWork.left.empty() || auxWork.left.empty())
            {
                allocateStereo (mainWork, maxBlock);
                allocateStereo (auxWork, maxBlock);
            }
            preparedBlockSize = maxBlock;
        }
        catch (const std::bad_alloc&)
        {
            // On allocation failure the processor stays unprepared, and the latency update and the
            // first posted call below are skipped.
            preparedBlockSize = 0;
            return;
        }

        setDishClockRate (clock, rate);


        // Seeds the dish only once per processor; a restored state or advanceWhilePaused may
        // already have set the flag.
        if (! dishSeeded.exchange (true))
            seedDish (dish);
        // The engine and the dish view are brought up to date with the dish, which may have been
        // seeded or restored before this prepare.
        mainEngine.updateFromDish (dish.cells, false);
        dishView.write (dish);

        ready = true;
        // Notes sounding from before the prepare are released and the note tracker emptied, so a
        // re-prepare starts with no held keys.
        mainEngine.gateOff();
        mainEngine.releaseAll();
        brivola::setStirring (dish, false);
        resetNotes();
    }

    // The effects' three look-ahead stages delay the voices by a fixed amount; hosts compensate.
    // Told outside the callback lock: a host may re-enter the processor when the latency changes.
    setLatencySamples (3 * std::min (static_cast<int> (std::floor (0.006 * rate)), 1023));

    // Posted once per processor; if posting fails, the flag is cleared so the next prepare tries
    // again.
    if (! firstPreparePosted.exchange (true))
    {
        auto owner = asyncOwner;
        const bool posted = juce::MessageManager::callAsync ([owner]
        {
            const juce::ScopedLock sl (owner->lock);
            if (owner->processor != nullptr)
                owner->processor->runFirstMessageThreadCall();
        });
        if (! posted)
            firstPreparePosted = false;
    }
}

void BrivolaAudioProcessor::runFirstMessageThreadCall()
{
    // Runs its body once: both the posted call and createEditor call this.
    if (firstCallDone.exchange (true))
        return;

    collection.loadSharedData();
    // The ticker holds the shared owner rather than the processor, so its callback checks the
    // owner's pointer before touching the processor.
    if (ticker == nullptr)
        ticker = std::make_shared<CollectionTicker> (asyncOwner);
    ticker->startTimer (1000);
}

void BrivolaAudioProcessor::collectionTick()
{
    collection.runTimerWork();
}

void BrivolaAudioProcessor::releaseResources()
{
    const juce::ScopedLock sl (getCallbackLock());
    // Nothing to release when unprepared, which also makes a second call a no-op.
    if (! ready.load())
        return;

    effects.reset();
    mainEngine.reset();
    previewEngine.reset();
    brivola::setStirring (dish, false);
    resetNotes();
    clearPreviewRequest();
    capture.setCaptureEnabled (false);
    ready = false;
    preparedBlockSize = 0;
}

void BrivolaAudioProcessor::reset()
{
    const juce::ScopedLock sl (getCallbackLock());
    // Engines are reset only when prepared; stirring and the note tracker are cleared in either
    // case.
    if (ready.load())
    {
        effects.reset();
        mainEngine.reset();
        previewEngine.reset();
        clearPreviewRequest();
    }
    brivola::setStirring (dish, false);
    resetNotes();
}

void BrivolaAudioProcessor::resetNotes() noexcept
{
    notes.clear();
}

//==============================================================================
// Notes and previews

bool BrivolaAudioProcessor::MainNoteSink::startNote (int note, bool legato, float velocity) noexcept
{
    auto& p = owner;
    // Before prepare no voice starts, and the sink returns false to the note handling that called
    // it.
    if (! p.ready.load())
        return false;

    // A played note cancels any pending preview request and cuts a playing preview quickly.
    // preview.playing is left for renderChunk to clear once the preview engine falls silent.
    p.preview.pending = false;
    p.preview.releaseAtOnce = false;
    p.preview.requestedToken = 0;
    if (p.preview.playing)
    {
        p.previewEngine.gateOff();
        p.previewEngine.releaseAllFast();
    }

    // Parameters are read again here, so a note starting mid-block uses the values at that moment,
    // not only those from the block's start.
    p.mainEngine.applyParams (takeSnapshot (p.parameterArray));
    p.mainEngine.noteOn (p.dish.cells, legato, noteFrequency (note), velocity);
    return true;
}

void BrivolaAudioProcessor::MainNoteSink::releaseNotes() noexcept
{
    owner.mainEngine.gateOff();
    owner.mainEngine.releaseAll();
}

void BrivolaAudioProcessor::MainNoteSink::releaseEverything (bool fast) noexcept
{
    owner.mainEngine.gateOff();
    if (fast)
        owner.mainEngine.releaseAllFast();
    else
        owner.mainEngine.releaseAll();
}

void BrivolaAudioProcessor::MainNoteSink::setModulation (double depth) noexcept { owner.mainEngine.setModulation (depth); }
void BrivolaAudioProcessor::MainNoteSink::setBend (double ratio) noexcept { owner.mainEngine.setBend (ratio); }

void BrivolaAudioProcessor::keyboardNoteOn (int note)
{
    // Editor keyboard notes take the callback lock, so they cannot run in the middle of a locked
    // processBlock.
    const juce::ScopedLock sl (getCallbackLock());
    notes.keyboardNoteOn (note, noteSink);
}

void BrivolaAudioProcessor::keyboardNoteOff()
{
    const juce::ScopedLock sl (getCallbackLock());
    notes.keyboardNoteOff (noteSink);
}

void BrivolaAudioProcessor::clearPreviewRequest() noexcept
{
    preview.pending = false;
    preview.releaseAtOnce = false;
    preview.requestedToken = 0;
    preview.playing = false;
    preview.playingToken = 0;
}

void BrivolaAudioProcessor::requestPreview (const SoundParams& params, int note, std::int32_t token, bool releaseAtOnce) noexcept
{
    // The parameters are sanitised and the note clamped to 0 … 127. The request takes effect only
    // when startPendingPreview runs.
    preview.requestedParams = sanitised (params);
    preview.note = std::clamp (note, 0, 127);
    preview.requestedToken = token;
    preview.releaseAtOnce = releaseAtOnce;
    preview.pending = true;
}

void BrivolaAudioProcessor::stopPreview() noexcept
{
    // Resets the preview engine outright instead of letting it release.
    previewEngine.reset();
    clearPreviewRequest();
}

void BrivolaAudioProcessor::startPendingPreview() noexcept
{
    // A request waits while a preview plays; renderChunk starts it once the playing preview has
    // fallen silent.
    if (! preview.pending || preview.playing)
        return;

    preview.playingParams = preview.requestedParams;
    previewEngine.reset();
    previewEngine.freeVoices();
    previewEngine.applyParams (preview.playingParams);
    // The preview engine plays from previewDish, not from the live dish.
    previewEngine.updateFromDish (previewDish.cells, true);
    previewEngine.noteOn (previewDish.cells, false, noteFrequency (preview.note), 1.0);
    if (preview.releaseAtOnce)
    {
        previewEngine.gateOff();
        // With releaseAtOnce the note is released right after each voice's attack.
        previewEngine.releaseEachAfterAttack();
    }

    // If no voice sounds after the note-on, the token is dropped and presetPreviewStatus reports
    // nothing playing.
    preview.playing = previewEngine.anySounding();
    preview.playingToken = preview.playing ? preview.requestedToken : 0;
    preview.pending = false;
    preview.releaseAtOnce = false;
    preview.requestedToken = 0;
}

void BrivolaAudioProcessor::editorClosing()
{
    capture.setCaptureEnabled (false);
    {
        const juce::ScopedLock sl (getCallbackLock());
        brivola::setStirring (dish, false);
        notes.keyboardNoteOff (noteSink);
        stopPreview();
    }
    // Like the capture switch above, the pipette is changed outside the callback lock.
    collection.setPipetteMode (false);
}

void BrivolaAudioProcessor::resetPageActivity()
{
    {
        const juce::ScopedLock sl (getCallbackLock());
        if (notes.keyboardNote() >= 0)
            notes.keyboardNoteOff (noteSink);
        if (preview.pending || preview.playing)
            stopPreview();
        // A page that went away mid-gesture (reloaded, or its web process restarted) never ends it.
        brivola::setStirring (dish, false);
    }
    // Nor does it close its pipette: left open, an emptied dish would never reseed itself.
    if (collection.isPipetteOpen())
        collection.setPipetteMode (false);
}

//==============================================================================
void BrivolaAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // processBlock runs in bypass too, so the dish keeps ticking and MIDI is still handled. The
    // flag tells the note handler the call is bypassed, and the output is cleared afterwards.
    bypassInProgress = true;
    processBlock (buffer, midi);
    bypassInProgress = false;
    if (! buffer.hasBeenCleared())
        buffer.clear();
}

void BrivolaAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // The count is passed to catchUpDue in advanceWhilePaused, which uses it to see whether the
    // host still calls processBlock.
    audioBlockCounter.fetch_add (1);

    // Cleared first, so an unprepared processor, and channels past the second that renderChunk
    // never writes, output silence.
    if (! buffer.hasBeenCleared())
        buffer.clear();

    if (preparedBlockSize <= 0)
        return;

    startPendingPreview();

    // One snapshot per block: the effects follow a playing preview's parameters, the main engine
    // the host's.
    const SoundParams hostParams = takeSnapshot (parameterArray);
    effects.configure (preview.playing ? preview.playingParams : hostParams);
    mainEngine.applyParams (hostParams);
    if (preview.playing)
        previewEngine.applyParams (preview.playingParams);

    auto nextEvent = midi.cbegin();
    const auto endEvent = midi.cend();
    const int total = buffer.getNumSamples();

    // Example: 100000 samples with 65536 prepared render as 65536, then 34464; nextEvent carries
    // across the chunks.
    for (int offset = 0; offset < total; offset += preparedBlockSize)
        renderChunk (buffer, offset, std::min (preparedBlockSize, total - offset), nextEvent, endEvent);

    // Events at or past the buffer's end still act, so no note-off is lost.
    for (; nextEvent != endEvent; ++nextEvent)
        handleMidiEvent (*nextEvent);
}

void BrivolaAudioProcessor::handleMidiEvent (const juce::MidiMessageMetadata& event) noexcept
{
    // Messages longer than three bytes, such as SysEx, are ignored.
    if (event.numBytes <= 3)
        notes.handleMidi (event.data, event.numBytes, bypassInProgress, noteSink);
}

void BrivolaAudioProcessor::renderChunk (juce::AudioBuffer<float>& buffer, int offset, int length,
                                         juce::MidiBufferIterator& nextEvent, juce::MidiBufferIterator endEvent) noexcept
{
    const int chunkEnd = offset + length;
    int position = offset;
    double* mainL = mainWork.l();
    double* mainR = mainWork.r();
    double* auxL = auxWork.l();
    double* auxR = auxWork.r();
    bool chimes = false; // the auxiliary buffer holds this chunk's chimes from its start

    while (position < chunkEnd)
    {
        // Events at or before the current position are applied before rendering, so each note
        // starts on its own sample.
        while (nextEvent != endEvent && (*nextEvent).samplePosition <= position)
        {
            handleMidiEvent (*nextEvent);
            ++nextEvent;
        }

        int end = chunkEnd;
        if (nextEvent != endEvent)
            end = std::min (end, (*nextEvent).samplePosition);
        // A sub-block ends at the next event, the chunk end or the next dish tick, whichever comes
        // first. Example: at position 0 with an event at 64 and a tick due in 40 samples, 40
        // samples render, then 24.
        const int len = std::min (end - position, samplesUntilTick (clock));
        // Work buffers are indexed from the chunk's start, while the host buffer is indexed from
        // `offset`.
        const int at = position - offset;

        mainEngine.render (mainL + at, mainR + at, len);
        if (preview.playing)
        {
            previewEngine.render (auxL + at, auxR + at, len);
            // The aux buffer is scratch for the preview here; the preview is summed into the main
            // signal before the chimes may take the aux buffer.
            for (int i = at; i < at + len; ++i)
            {
                mainL[i] += auxL[i];
                mainR[i] += auxR[i];
            }
        }

        // One-shots and pings sub-block by sub-block, so a ping fired by a tick starts on the
        // tick's sample and its clock runs with the samples, whatever the host's block size.
        if (chimes || mainEngine.chimesActive())
        {
            if (! chimes)
            {
                // When chimes first appear mid-chunk, the part before them is zeroed, so the whole
                // chunk in aux is valid when it is passed to the effects.
                std::fill_n (auxL, at, 0.0);
                std::fill_n (auxR, at, 0.0);
                chimes = true;
            }
            std::fill_n (auxL + at, len, 0.0);
            std::fill_n (auxR + at, len, 0.0);
            mainEngine.renderOneShotsAndPings (auxL + at, auxR + at, len);
        }
        // The ping clock advances every sub-block, whether or not chimes render.
        mainEngine.advancePingClock (len);

        position += len;
        // Ticks run after the samples up to them are rendered, so a ping fired by a tick lands on
        // the next sub-block's first sample.
        if (const int ticks = advanceDishClock (clock, len); ticks > 0)
            runDishTicks (ticks);
    }

    // The aux channels go to the effects only when chimes rendered in this chunk; otherwise null
    // is passed.
    effects.process (mainL, mainR, chimes ? auxL : nullptr, chimes ? auxR : nullptr, static_cast<std::size_t> (length));

    // A finished preview is cleared, and a request waiting behind it starts, ready for the next
    // chunk.
    if (preview.playing && ! previewEngine.anySounding())
    {
        previewEngine.reset();
        preview.playing = false;
        preview.playingToken = 0;
        startPendingPreview();
    }

    capture.captureScope (mainL, mainR, static_cast<std::size_t> (length));

    const int channels = buffer.getNumChannels();
    // A mono layout gets the average of both channels; with no channels nothing is written.
    if (channels == 1)
    {
        auto* out = buffer.getWritePointer (0, offset);
        for (int i = 0; i < length; ++i)
            out[i] = static_cast<float> ((mainL[i] + mainR[i]) * 0.5);
    }
    else if (channels >= 2)
    {
        auto* outL = buffer.getWritePointer (0, offset);
        auto* outR = buffer.getWritePointer (1, offset);
        for (int i = 0; i < length; ++i)
        {
            outL[i] = static_cast<float> (mainL[i]);
            outR[i] = static_cast<float> (mainR[i]);
        }
    }
}

void BrivolaAudioProcessor::runDishTicks (int ticks) noexcept
{
    for (int t = 0; t < ticks; ++t)
    {
        dishStep (dish);
        collection.autoDropTick (dish);
    }
    // The engine, meters and view update once per batch, not once per tick.
    afterTickBatch (true);
}

void BrivolaAudioProcessor::afterTickBatch (bool fromAudio) noexcept
{
    // Before prepare the engine is left untouched, while the view and counters still update.
    if (ready.load())
        mainEngine.updateFromDish (dish.cells, false);
    const int arrivals = takeArrivals (dish);
    if (fromAudio)
    {
        // One ping per batch, given the count returned by takeArrivals.
        mainEngine.firePing (static_cast<std::uint64_t> (arrivals));

        // Voice meters are fed only by audio ticks; advanceWhilePaused passes false.
        std::array<double, OutputCapture::voiceSlots> peaks {};
        std::array<std::int32_t, OutputCapture::voiceSlots> ids {};
        for (int slot = 0; slot < SynthEngine::numVoices; ++slot)
        {
            peaks[(std::size_t) slot] = mainEngine.takeVoicePeak (slot);
            ids[(std::size_t) slot] = mainEngine.voiceCellId (slot);
        }
        capture.updateVoiceMeters (peaks, ids, static_cast<int> (mainEngine.activeCellCount()));
    }

    shownMerges = dish.mergeCount;
    shownSplits = dish.splitCount;
    shownSpawns = dish.spawnCount;
    // Sixty ticks per shown second: 3600 ticks show as 60 s.
    shownDishSeconds = static_cast<double> (clock.tickCounter) / 60.0;
    dishView.write (dish);
}

//==============================================================================
// What the collection asks of the processor

void BrivolaAudioProcessor::afterDishRewrite (bool ping) noexcept
{
    // Counted whether or not audio is prepared.
    ++dishRewriteCount;
    if (isPreparedForAudio())
    {
        mainEngine.updateFromDish (dish.cells, false);
        if (ping)
            mainEngine.firePing (1);
    }
    dishView.write (dish);
}

void BrivolaAudioProcessor::auditionSpecies (Species species, double pan) noexcept
{
    // Example: colorIndex 5 gives selectors 2 and 1; values outside 0 … 7 are clamped first.
    const int colour = std::clamp (static_cast<int> (species.colorIndex), 0, 7);
    // Releases the one-shots already sounding before the new one starts.
    mainEngine.releaseOneShots();
    mainEngine.startOneShot (TimbreSelectors { static_cast<int> (species.motif), colour / 2, colour % 2 }, pan);
}

bool BrivolaAudioProcessor::readLatestDishView (DishViewSlots& slots) noexcept
{
    std::int32_t live = 0;
    // Only the success of the read is returned; the live count is discarded.
    return dishView.read (slots, live);
}

StatisticsCounters BrivolaAudioProcessor::shownDishCounters() const noexcept
{
    return { shownMerges.load(), shownSplits.load(), shownSpawns.load(), shownDishSeconds.load() };
}

void BrivolaAudioProcessor::setSoundParamNotifyingHost (int index, double value)
{
    // Indices outside the parameter count are ignored, and the value is sanitised into 0 … 1
    // first.
    if (index >= 0 && index < static_cast<int> (SoundParams::count))
        parameterArray[(std::size_t) index]->setValueNotifyingHost (static_cast<float> (sanitiseParam (value)));
}

PresetPreviewStatus BrivolaAudioProcessor::presetPreviewStatus() const noexcept
{
    return { preview.pending, preview.requestedToken, preview.playing, preview.playingToken };
}

void BrivolaAudioProcessor::requestPresetPreview (const SoundParams& params, int note, int token) noexcept
{
    // The audition replaces whatever the main engine plays.
    mainEngine.gateOff();
    mainEngine.releaseAllFast();
    // Held notes are forgotten as well, since the main engine's voices were just released.
    resetNotes();
    if (preview.playing)
    {
        previewEngine.gateOff();
        previewEngine.releaseAllFast();
    }
    // Preset previews start with the gate held; releasePlayingPresetPreview releases them.
    requestPreview (params, note, token, false);
}

void BrivolaAudioProcessor::releasePlayingPresetPreview() noexcept
{
    previewEngine.gateOff();
    previewEngine.releaseEachAfterAttack();
}

//==============================================================================
void BrivolaAudioProcessor::setTheme (double value)
{
    // NaN and infinities are ignored; other values are clamped to 0 … 1.
    if (! std::isfinite (value))
        return;
    double stored = 0.0;
    {
        const juce::ScopedLock sl (uiSettingsLock);
        themeValue = std::clamp (value, 0.0, 1.0);
        // Copied out, so the dish is updated after the settings lock is released and the two locks
        // are never held together.
        stored = themeValue;
    }
    const juce::ScopedLock sl (getCallbackLock());
    setDishTheme (dish, stored);
}

double BrivolaAudioProcessor::getTheme() const
{
    const juce::ScopedLock sl (uiSettingsLock);
    return themeValue;
}

void BrivolaAudioProcessor::setPageNumber (int page)
{
    const juce::ScopedLock sl (uiSettingsLock);
    // Pages are 0, 1 or 2; anything else is clamped.
    pageNumber = std::clamp (page, 0, 2);
}

int BrivolaAudioProcessor::getPageNumber() const
{
    const juce::ScopedLock sl (uiSettingsLock);
    return pageNumber;
}

void BrivolaAudioProcessor::stirAt (double x, double y, double dx, double dy)
{
    const juce::ScopedLock sl (getCallbackLock());
    brivola::stirAt (dish, x, y, dx, dy);
}

void BrivolaAudioProcessor::setStirring (bool on)
{
    const juce::ScopedLock sl (getCallbackLock());
    brivola::setStirring (dish, on);
}

void BrivolaAudioProcessor::slosh (double dx, double dy)
{
    const juce::ScopedLock sl (getCallbackLock());
    brivola::slosh (dish, dx, dy);
}

bool BrivolaAudioProcessor::rerollDish()
{
    // The palette is read and the species chosen before the callback lock is taken.
    const auto palette = collection.palette();
    auto& random = juce::Random::getSystemRandom();
    const auto choice = chooseRerollSpecies (palette, [&random] (int n) { return random.nextInt (n); });
    // With an empty choice the dish is left as it is and false is returned.
    if (choice.count == 0)
        return false;

    const juce::ScopedLock sl (getCallbackLock());
    brivola::rerollDish (dish, choice);
    afterDishRewrite (false);
    return true;
}

void BrivolaAudioProcessor::notifyHostOfStateChange()
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    // Acts only on the message thread; calls from other threads are dropped.
    if (messages == nullptr || ! messages->isThisTheMessageThread())
        return;
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

std::optional<EditorSize> BrivolaAudioProcessor::getChosenEditorSize() const
{
    const juce::ScopedLock sl (uiSettingsLock);
    return chosenEditorSize;
}

void BrivolaAudioProcessor::setChosenEditorSize (std::optional<EditorSize> size)
{
    const juce::ScopedLock sl (uiSettingsLock);
    chosenEditorSize = size;
}

bool BrivolaAudioProcessor::livesWithoutAudioDevice() const noexcept
{
    // True for the stand-alone application until it has been prepared with a nonzero block size.
    return wrapperType == wrapperType_Standalone && ! (ready.load() && preparedBlockSize > 0);
}

int BrivolaAudioProcessor::advanceWhilePaused (double nowMs)
{
    // A stand-alone application with no sound device running never prepares: its dish lives on the
    // wall clock alone, as a paused host's does.
    const bool withoutDevice = livesWithoutAudioDevice();
    // catchUpDue decides from the block counter and the time whether ticks are owed. It is told
    // whether the dish may advance: prepared, or running without a device.
    if (! catchUpDue (catchUp, audioBlockCounter.load(), nowMs, isNonRealtime(),
                      withoutDevice || (ready.load() && preparedBlockSize > 0)))
        return 0;

    // A try-lock: if the audio callback holds the lock, this call gives up and returns 0 instead
    // of waiting.
    const juce::GenericScopedTryLock<juce::CriticalSection> tryLock (getCallbackLock());
    if (! tryLock.isLocked())
        return 0;

    // A stand-alone application without a device seeds its dish here, as prepareToPlay would.
    if (withoutDevice && ! dishSeeded.exchange (true))
        seedDish (dish);

    const int ticks = advanceDishClock (clock, takeCatchUpSamples (catchUp, nowMs, clock.samplesPerTick));

    for (int t = 0; t < ticks; ++t)
    {
        dishStep (dish);
        collection.autoDropTick (dish);
    }
    // Passing false skips the ping and voice meters, which only audio ticks feed.
    if (ticks > 0)
        afterTickBatch (false);
    return ticks;
}

//==============================================================================
juce::AudioProcessorEditor* BrivolaAudioProcessor::createEditor()
{
    // Without prepareToPlay (a stand-alone application with no audio device, a host that opens the
    // editor first) the shared store would stay closed: open it now; the posted call then does nothing.
    runFirstMessageThreadCall();
    return new BrivolaAudioProcessorEditor (*this);
}

bool BrivolaAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A layout with no output bus is refused, and the main output must be mono or stereo, matching
    // renderChunk's two output paths.
    if (layouts.outputBuses.isEmpty())
        return false;
    const auto set = layouts.getMainOutputChannelSet();
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

//==============================================================================
void BrivolaAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Copy under the locks (never both at once), encode without them.
    auto saved = std::make_unique<SavedDish>();
    {
        const juce::ScopedLock sl (getCallbackLock());
        // Clock and dish are copied under one lock, so the saved tick counter matches the saved
        // dish.
        saved->tickAccumulator = clock.accumulator;
        saved->tickCounter = clock.tickCounter;
        saved->dish = dish;
    }
    std::optional<EditorSize> editorSize;
    {
        const juce::ScopedLock sl (uiSettingsLock);
        saved->page = pageNumber;
        saved->theme = themeValue;
        editorSize = chosenEditorSize;
    }

    // Editor size and dish go in as root properties of a copy of the tree; if XML creation fails,
    // destData is left untouched.
    if (auto xml = stateTreeWithEditorSize (stateTreeWithDish (parameters.copyState(), *saved), editorSize).createXml())
        copyXmlToBinary (*xml, destData);
}

void BrivolaAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    double samplesPerTick;
    {
        const juce::ScopedLock sl (getCallbackLock());
        samplesPerTick = clock.samplesPerTick;
    }
    // Decoding runs with no lock held, using the clock rate read above.
    auto state = readHostState (data, sizeInBytes, samplesPerTick, &speciesExchange);
    if (! state)
        return;
    // A tree of another type is not a state of this plug-in.
    if (! state->parameters.hasType (parameters.state.getType()))
        return;

    // The extra properties are stripped, so the parameter tree holds only its own state.
    state->parameters.removeProperty (hostStateDishProperty, nullptr);
    state->parameters.removeProperty (hostStateEditorWidthProperty, nullptr);
    state->parameters.removeProperty (hostStateEditorHeightProperty, nullptr);
    parameters.replaceState (state->parameters);
    // An absent or rejected size is stored as none, so the editor opens at its fitted size.
    setChosenEditorSize (state->editorSize);

    auto restored = std::move (state->dish);
    // Without a dish, only the parameters and editor size are restored and the running dish is
    // kept.
    if (restored == nullptr)
        return;

    {
        const juce::ScopedLock sl (uiSettingsLock);
        pageNumber = std::clamp (restored->page, 0, 2);
        themeValue = std::clamp (restored->theme, 0.0, 1.0);
    }

    const juce::ScopedLock sl (getCallbackLock());
    // The saved clock is taken only when the decoder accepted it; otherwise the clock keeps its
    // phase and count.
    if (restored->clockAccepted)
    {
        clock.accumulator = restored->tickAccumulator;
        clock.tickCounter = restored->tickCounter;
    }
    dish = restored->dish;
    // Reset after the copy, so the dish uses this processor's exchange.
    dish.exchange = &speciesExchange;
    // Marks the dish as seeded, so a later prepareToPlay does not reseed over the restored dish.
    dishSeeded.exchange (true);
    shownMerges = dish.mergeCount;
    shownSplits = dish.splitCount;
    shownSpawns = dish.spawnCount;
    shownDishSeconds = static_cast<double> (clock.tickCounter) / 60.0;
    // The shown counters are set first, so the collection's baseline takes the restored totals.
    collection.restoreStatisticsBaseline (shownDishCounters());
    afterDishRewrite (false);
}

} // namespace brivola

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The framework's factory: each call creates a new processor, owned by the caller.
    return new brivola::BrivolaAudioProcessor();
}
