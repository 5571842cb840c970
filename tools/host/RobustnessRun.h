#pragma once

// The robustness run's state and phases, shared by its two source files (the processing phases in
// Robustness.cpp, the editors phase in RobustnessEditors.cpp). Private to the runner.

#include "PageInspector.h"
#include "Robustness.h"
#include "RobustnessAudio.h"

#include <memory>
#include <vector>

namespace brivola::host
{
class EditorWindow;
}

namespace brivola::host::robustness
{

/** A stretch of audio rendered by `Run::renderSegment`. */
struct SegmentPlan
{
    double seconds = 0.25;
    int maxBlock = 512;
    int fixedBlock = 0;            ///< 0: random sizes from 1 to maxBlock
    int maxParameterChanges = 0;   ///< random changes before each block, 0 to this many
    double bypassRunChance = 0.0;  ///< chance per block to start a stretch of processBlockBypassed
};

/** One round of "save the state, randomise the parameters, restore the state, read them back",
    run while an audio thread processes. */
struct RestoreRound
{
    bool randomiseBypass = true;     ///< false: the bypass is set off while the others are randomised
    int settleAfterRandomiseMs = 20; ///< messages dispatched once the random values were processed
    int settleAfterRestoreMs = 50;   ///< messages dispatched once the restored state was processed
    juce::String checkAtOnce;        ///< when set, the values are also read right after the restore
                                     ///< (not for LV2, which reports them while it runs); names when
    juce::String checkAfterBlocks;   ///< names when the final read-back happens
};

class Run
{
public:
    Run (const InstanceFactory& createInstance, const RobustnessSettings& settings,
         const std::function<void (const juce::String&)>& log);

    /** Runs every phase in order, stopping at the first fault. */
    RobustnessReport execute();

private:
    //==============================================================================
    std::unique_ptr<HostedPlugin> create (Fault& fault);
    void prepare (juce::AudioPluginInstance& instance, double rate, int maxBlock);
    juce::AudioProcessorParameter* randomSettableParameter (Rng& r) const;
    Fault renderSegment (juce::AudioPluginInstance& instance, double rate, const SegmentPlan& plan);

    Fault checkReadBack (const std::vector<float>& saved, const std::vector<float>& randomised, const juce::String& when) const;
    void handHostValuesBack();
    Fault saveRandomiseRestore (juce::AudioPluginInstance& instance, AudioThread& audio, const RestoreRound& round);

    //==============================================================================
    Fault phaseCycles();
    Fault phaseCreateMain();
    Fault phasePrepare();
    Fault phaseSubBlocks();
    Fault phaseThreads();
    Fault phaseState();
    Fault phaseLayouts();
    Fault phaseEditors();
    Fault phaseTeardown();

    //==============================================================================
    // The editors phase (RobustnessEditors.cpp).
    int readyTimeoutMs() const { return (int) (settings.readyTimeoutSeconds * 1000.0); }
    Fault openEditor (juce::AudioPluginInstance& instance, const PageInspector& inspector, bool waitForPage,
                      std::unique_ptr<EditorWindow>& window, const juce::String& what);
    static Fault checkPageAnswers (const PageInspector& inspector, const juce::String& when);
    Fault editorsWhileProcessing (juce::AudioPluginInstance& instance, AudioThread& audio);

    //==============================================================================
    const InstanceFactory& createInstance;
    const RobustnessSettings& settings;
    const std::function<void (const juce::String&)>& log;

    Rng rng;
    Deadline deadline;
    Counters counters;

    int editorsOpened = 0;
    int editorsReady = 0;
    juce::String editorsSkipped;

    std::unique_ptr<HostedPlugin> main;
    std::vector<juce::AudioProcessorParameter*> all, own, settable, midiControllers;
    juce::AudioProcessorParameter* bypass = nullptr;
    juce::AudioProcessor::BusesLayout defaults;
};

} // namespace brivola::host::robustness
