/*
 * Carries a plug-in through the steps the modes share. openPlugin describes the bundle and
 * instantiates it for the options' sample rate and for the largest block of the block pattern.
 * applyStartOptions then restores --load-state and applies each --set in order, and saveStates
 * writes the host state and the plug-in's own bytes. Each step reports its failure on the console
 * and returns that exit code (std::nullopt, or exitOk in OpenedPlugin, when it went on), so a
 * caller can stop at the first failure.
 */
#include "Session.h"

#include "Parameters.h"
#include "Renderer.h"
#include "StateFiles.h"

namespace brivola::host
{

std::optional<int> applyStartOptions (juce::AudioPluginInstance& instance, const HostOptions& options, const Console& console)
{
    juce::String error;

    if (options.loadStatePath.isNotEmpty())
    {
        bool wasHostState = false;
        const auto file = fileFromArgument (options.loadStatePath);
        // An LV2 host state (a Turtle preset) goes to the instance as it is; VST3 wrapping is for
        // the plug-in's own bytes in a VST3 host.
        std::optional<juce::MemoryBlock> state;

        // An LV2 instance gets the file's bytes unchanged, and the log calls them host state; any
        // other format goes through readStateFile, which sets wasHostState itself.
        if (instance.getPluginDescription().pluginFormatName == "LV2")
        {
            wasHostState = true;

            if (juce::MemoryBlock bytes; file.loadFileAsData (bytes))
                state = std::move (bytes);
            else
                error = "cannot read state file " + file.getFullPathName();
        }
        else
        {
            state = readStateFile (file, wasHostState, error);
        }

        // error holds the reason from whichever branch failed, so both branches end in the same
        // exitIo report.
        if (! state.has_value())
            return console.fail (exitIo, error);

        instance.setStateInformation (state->getData(), (int) state->getSize());
        pumpMessages (20);
        console.progress ("loaded " + juce::String (wasHostState ? "host" : "plug-in") + " state from " + file.getFullPathName());
    }

    for (const auto& assignment : options.assignments)
    {
        // The first reference that names no parameter ends the function with exitUsage; the
        // assignments before it stay applied.
        auto* parameter = findParameter (instance, assignment.reference, error);

        if (parameter == nullptr)
            return console.fail (exitUsage, error);

        // The value is set inside a change gesture, and the log line then reads value and text
        // back from the parameter, so it shows what the parameter reports after the set rather
        // than the requested number.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost ((float) assignment.value);
        parameter->endChangeGesture();
        console.progress ("set \"" + parameter->getName (64) + "\" (#" + juce::String (parameter->getParameterIndex()) + ") to "
                          + juce::String (parameter->getValue(), 6) + " (\"" + parameter->getCurrentValueAsText() + "\")");
    }

    // Messages are pumped once after all assignments, not after each one.
    if (! options.assignments.empty())
        pumpMessages (20);

    return std::nullopt;
}

std::optional<int> saveStates (juce::AudioPluginInstance& instance, const HostOptions& options, const Console& console)
{
    // When neither path is given, the state is not even fetched.
    if (options.saveStatePath.isEmpty() && options.saveRawStatePath.isEmpty())
        return std::nullopt;

    juce::String error;
    juce::MemoryBlock state;
    // One getStateInformation call serves both files, so the raw file is cut from the same bytes
    // that went to the host-state file.
    instance.getStateInformation (state);

    if (options.saveStatePath.isNotEmpty())
    {
        const auto file = fileFromArgument (options.saveStatePath);

        if (! writeBytes (file, state, error))
            return console.fail (exitIo, error);

        console.progress ("saved host state (" + juce::String ((int) state.getSize()) + " bytes) to " + file.getFullPathName());
    }

    if (options.saveRawStatePath.isNotEmpty())
    {
        const auto file = fileFromArgument (options.saveRawStatePath);
        // The plug-in's own bytes come out in two steps: the component state, then its contents
        // without the wrapper section. A failure at either step gives exitPluginFault, and by then
        // the host-state file, if asked for, has already been written.
        const auto component = extractComponentState (state);
        const auto own = component.has_value() ? stripWrapperSection (*component) : std::nullopt;

        if (! own.has_value())
            return console.fail (exitPluginFault, "the plug-in's state could not be taken apart");

        if (! writeBytes (file, *own, error))
            return console.fail (exitIo, error);

        console.progress ("saved the plug-in's own state (" + juce::String ((int) own->getSize()) + " bytes) to " + file.getFullPathName());
    }

    return std::nullopt;
}

//==============================================================================
OpenedPlugin openPlugin (PluginHost& host, const HostOptions& options, const Console& console)
{
    OpenedPlugin opened;
    opened.bundle = fileFromArgument (options.bundlePath);

    juce::String error;
    opened.description = host.describe (opened.bundle, options.className, error);

    // On this path plugin stays null and maxBlock stays 0; only bundle and exitCode are
    // meaningful.
    if (! opened.description.has_value())
    {
        opened.exitCode = console.fail (exitLoad, error);
        return opened;
    }

    // The instance is prepared for the largest block the pattern can produce, so no block rendered
    // later exceeds maxBlock.
    opened.maxBlock = BlockPattern (options.blockPattern).largest();
    opened.plugin = host.instantiate (*opened.description, options.sampleRate, opened.maxBlock, error);

    // A failed instantiation leaves description set and plugin null.
    if (opened.plugin == nullptr)
        opened.exitCode = console.fail (exitLoad, "cannot instantiate " + opened.description->name + ": " + error);

    return opened;
}

} // namespace brivola::host
