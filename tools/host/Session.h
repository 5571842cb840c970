#pragma once

// The steps brivola-host's modes share: opening the plug-in named on the command line, applying
// the start options (--load-state, --set) and saving the states asked for (--save-state,
// --save-raw-state).

#include "Console.h"
#include "Options.h"
#include "PluginHost.h"

#include <memory>
#include <optional>

namespace brivola::host
{

/** Restores --load-state and applies --set to a fresh instance; the exit code when that failed. */
std::optional<int> applyStartOptions (juce::AudioPluginInstance& instance, const HostOptions& options, const Console& console);

/** Writes --save-state and --save-raw-state; the exit code when that failed. */
std::optional<int> saveStates (juce::AudioPluginInstance& instance, const HostOptions& options, const Console& console);

/** A plug-in class described from the options' bundle and instantiated for their sample rate
    and largest block, or the exit code of the failure (already reported). */
struct OpenedPlugin
{
    juce::File bundle;
    std::optional<juce::PluginDescription> description;
    int maxBlock = 0;
    std::unique_ptr<HostedPlugin> plugin;
    int exitCode = exitOk;
};

/** Describes and instantiates the options' plug-in; reports a failure on the console. */
OpenedPlugin openPlugin (PluginHost& host, const HostOptions& options, const Console& console);

} // namespace brivola::host
