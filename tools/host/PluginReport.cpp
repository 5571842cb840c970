/*
 * Builds a description of a loaded plug-in as a juce::var tree and turns that tree into readable
 * text. buildPluginReport gathers identity from JUCE's description and from the bundle's factory
 * class list, then buses with their supported layouts, then tail and latency from a short
 * prepare/release, then parameters and state sizes. formatPluginReport reads back the same keys,
 * plus an optional "conversions" array that a caller may add to the report. Every object comes
 * from makeObject and is filled through put, so each node is a DynamicObject that the formatter
 * can index by key.
 */
#include "PluginReport.h"

#include "Parameters.h"
#include "StateFiles.h"

namespace brivola::host
{

namespace
{
// A var that owns a fresh DynamicObject; put depends on this, because it writes through
// getDynamicObject.
juce::var makeObject() { return juce::var (new juce::DynamicObject()); }

void put (juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    // Precondition: object must have been made by makeObject; any other var has no DynamicObject
    // to write into.
    object.getDynamicObject()->setProperty (key, value);
}

// One layout as an object with its description, channel count and speaker arrangement, the three
// fields the formatter and JSON readers use.
juce::var layoutToVar (const juce::AudioChannelSet& set)
{
    auto v = makeObject();
    put (v, "name", set.getDescription());
    put (v, "channels", set.size());
    put (v, "speakers", set.getSpeakerArrangementAsString());
    return v;
}

// The cast to uint32 makes negative ids print their bit pattern, e.g. -1 becomes "0xFFFFFFFF"; the
// padding always gives eight digits, e.g. 255 becomes "0x000000FF".
juce::String hex32 (int value) { return "0x" + juce::String::toHexString ((juce::uint32) value).paddedLeft ('0', 8).toUpperCase(); }

juce::String yesNo (bool b) { return b ? "yes" : "no"; }

// The value is read once, so "value" and "text" describe the same number; the caller passes
// isBypass because the parameter object itself is not asked.
juce::var describeParameter (juce::AudioProcessorParameter& p, bool isBypass)
{
    auto v = makeObject();
    const auto value = p.getValue();
    put (v, "index", p.getParameterIndex());
    put (v, "id", parameterIdOf (p));
    put (v, "name", p.getName (256));
    put (v, "label", p.getLabel());
    put (v, "default", (double) p.getDefaultValue());
    put (v, "value", (double) value);
    put (v, "text", p.getText (value, 64));
    put (v, "numSteps", p.getNumSteps());
    put (v, "discrete", p.isDiscrete());
    put (v, "boolean", p.isBoolean());
    put (v, "automatable", p.isAutomatable());
    put (v, "bypass", isBypass);
    return v;
}
} // namespace

//==============================================================================
std::vector<juce::AudioChannelSet> querySupportedLayouts (juce::AudioProcessor& processor,
                                                         bool isInput,
                                                         int busIndex,
                                                         int maxChannels)
{
    // An index past the processor's buses gives an empty list rather than an error.
    std::vector<juce::AudioChannelSet> supported;
    auto* bus = processor.getBus (isInput, busIndex);

    if (bus == nullptr)
        return supported;

    // Tries every channel set JUCE lists for each count from 1 to maxChannels and keeps the ones
    // the bus accepts, so results come ordered by channel count.
    for (int n = 1; n <= maxChannels; ++n)
        for (const auto& set : juce::AudioChannelSet::channelSetsWithNumberOfChannels (n))
            if (bus->isLayoutSupported (set))
                supported.push_back (set);

    return supported;
}

// The layout each bus would have with no changes: its default set when enabled by default,
// otherwise a disabled set, in bus order so index i in the result is bus i.
juce::AudioProcessor::BusesLayout defaultBusesLayout (juce::AudioProcessor& processor)
{
    juce::AudioProcessor::BusesLayout layout;

    for (const auto isInput : { true, false })
    {
        for (int i = 0; i < processor.getBusCount (isInput); ++i)
        {
            auto* bus = processor.getBus (isInput, i);
            // getBus is not checked for null here because i stays below getBusCount.
            const auto set = bus->isEnabledByDefault() ? bus->getDefaultLayout() : juce::AudioChannelSet::disabled();
            (isInput ? layout.inputBuses : layout.outputBuses).add (set);
        }
    }

    return layout;
}

// The set's description, followed by its speaker arrangement in parentheses only when that string
// is non-empty.
juce::String describeLayout (const juce::AudioChannelSet& set)
{
    const auto speakers = set.getSpeakerArrangementAsString();
    return set.getDescription() + (speakers.isNotEmpty() ? " (" + speakers + ")" : juce::String());
}

// Call while the instance is unprepared: it reads layouts first, then prepares and releases the
// instance itself to read tail and latency.
juce::var buildPluginReport (HostedPlugin& plugin,
                             const juce::PluginDescription& description,
                             const juce::File& bundle,
                             double sampleRate,
                             int blockSize,
                             bool allParameters)
{
    auto& instance = plugin.get();
    auto report = makeObject();

    // Identity: the description JUCE built from the bundle, then the factory's own class info.
    put (report, "name", instance.getName());
    put (report, "descriptiveName", description.descriptiveName);
    put (report, "manufacturer", description.manufacturerName);
    put (report, "category", description.category);
    put (report, "version", description.version);
    put (report, "format", description.pluginFormatName);
    put (report, "file", description.fileOrIdentifier);
    put (report, "uniqueId", hex32 (description.uniqueId));
    put (report, "deprecatedUid", hex32 (description.deprecatedUid));
    put (report, "identifier", description.createIdentifierString());
    put (report, "isInstrument", description.isInstrument);

    // The factory is read from the bundle on its own; vendor, url and email are written even when
    // it is unavailable, and "error" appears only in that case.
    const auto factory = readFactoryInfo (bundle);
    auto factoryVar = makeObject();
    put (factoryVar, "available", factory.available);

    if (! factory.available)
        put (factoryVar, "error", factory.error);

    put (factoryVar, "vendor", factory.vendor);
    put (factoryVar, "url", factory.url);
    put (factoryVar, "email", factory.email);

    juce::Array<juce::var> classes;
    juce::String sdkVersion, classId, controllerClassId;

    for (const auto& c : factory.classes)
    {
        auto cv = makeObject();
        put (cv, "classId", c.classId);
        put (cv, "category", c.category);
        put (cv, "name", c.name);
        put (cv, "subCategories", c.subCategories);
        put (cv, "vendor", c.vendor);
        put (cv, "version", c.version);
        put (cv, "sdkVersion", c.sdkVersion);
        put (cv, "cardinality", c.cardinality);
        put (cv, "classFlags", (int) c.classFlags);
        classes.add (cv);

        // The main class id is the first audio module class whose name equals the description's
        // name; the controller id is the first controller class of any name; the isEmpty tests
        // keep the first match.
        if (c.category == "Audio Module Class" && c.name == description.name && classId.isEmpty())
        {
            classId = c.classId;
            sdkVersion = c.sdkVersion;
        }
        else if (c.category == "Component Controller Class" && controllerClassId.isEmpty())
        {
            controllerClassId = c.classId;
        }
    }

    put (factoryVar, "classes", classes);
    // Left as an empty string when no audio module class matched the description's name.
    put (report, "sdkVersion", sdkVersion);
    put (report, "moduleInfoSdkVersion", readModuleInfoSdkVersion (bundle, description.name));
    put (report, "classId", classId);
    put (report, "controllerClassId", controllerClassId);
    put (report, "factory", factoryVar);

    put (report, "acceptsMidi", instance.acceptsMidi());
    put (report, "producesMidi", instance.producesMidi());
    put (report, "isMidiEffect", instance.isMidiEffect());
    put (report, "numPrograms", instance.getNumPrograms());
    put (report, "supportsDoublePrecision", instance.supportsDoublePrecisionProcessing());

    // Buses and layouts, asked while the instance is not prepared.
    auto buses = makeObject();

    // Inputs first, then outputs, each as an array under "inputs" or "outputs".
    for (const auto isInput : { true, false })
    {
        juce::Array<juce::var> list;

        for (int i = 0; i < instance.getBusCount (isInput); ++i)
        {
            auto* bus = instance.getBus (isInput, i);
            auto bv = makeObject();
            put (bv, "index", i);
            put (bv, "name", bus->getName());
            put (bv, "enabled", bus->isEnabled());
            put (bv, "enabledByDefault", bus->isEnabledByDefault());
            put (bv, "currentLayout", layoutToVar (bus->getCurrentLayout()));
            put (bv, "defaultLayout", layoutToVar (bus->getDefaultLayout()));

            juce::Array<juce::var> supported;

            // Uses querySupportedLayouts' default channel limit; the layouts phase of the
            // robustness run asks up to 32.
            for (const auto& set : querySupportedLayouts (instance, isInput, i))
                supported.add (layoutToVar (set));

            put (bv, "supportedLayouts", supported);
            list.add (bv);
        }

        put (buses, isInput ? "inputs" : "outputs", list);
    }

    put (report, "buses", buses);

    // Tail and latency need a prepared instance.
    instance.prepareToPlay (sampleRate, blockSize);
    put (report, "sampleRate", sampleRate);
    put (report, "blockSize", blockSize);
    put (report, "tailSeconds", instance.getTailLengthSeconds());
    put (report, "latencySamples", instance.getLatencySamples());
    instance.releaseResources();

    // Parameters.
    const auto catalogue = catalogueParameters (instance);
    juce::Array<juce::var> parameters;

    // With allParameters every parameter is listed, otherwise only the plug-in's own; the bypass
    // is marked by pointer identity with the catalogue's bypass.
    for (auto* p : allParameters ? catalogue.all : catalogue.own)
        parameters.add (describeParameter (*p, p == catalogue.bypass));

    put (report, "parameters", parameters);
    // One is subtracted whenever a bypass exists, so the count leaves the bypass out; e.g. 10 own
    // entries with a bypass report 9.
    put (report, "parameterCount", (int) catalogue.own.size() - (catalogue.bypass != nullptr ? 1 : 0));
    // -1 means no bypass; formatPluginReport tests for exactly this text.
    put (report, "bypassParameterIndex", catalogue.bypass != nullptr ? catalogue.bypass->getParameterIndex() : -1);
    put (report, "midiControllerParameterCount", (int) catalogue.midiControllers.size());
    put (report, "totalParameterCount", (int) catalogue.all.size());

    // State sizes.
    juce::MemoryBlock state;
    // stateBytes is the whole blob; pluginStateBytes is written only when the component state can
    // be extracted and its wrapper section stripped, otherwise the key is absent.
    instance.getStateInformation (state);
    put (report, "stateBytes", (int) state.getSize());

    if (const auto component = extractComponentState (state))
        if (const auto own = stripWrapperSection (*component))
            put (report, "pluginStateBytes", (int) own->getSize());

    return report;
}

// Missing keys read as empty text or false through the defaults in str and flag, so a partial
// report still formats.
juce::String formatPluginReport (const juce::var& r)
{
    juce::String out;
    auto line = [&out] (const juce::String& s) { out << s << "\n"; };
    auto str = [&r] (const char* key) { return r.getProperty (key, {}).toString(); };
    auto flag = [&r] (const char* key) { return (bool) r.getProperty (key, false); };

    line (str ("name") + " by " + str ("manufacturer") + ", " + str ("format") + " " + str ("category")
          + ", version " + str ("version") + ", SDK \"" + str ("sdkVersion") + "\"");
    line ("  file: " + str ("file"));
    line ("  class id: " + str ("classId") + ", controller class id: " + str ("controllerClassId"));
    line ("  unique id: " + str ("uniqueId") + ", deprecated uid: " + str ("deprecatedUid"));
    line ("  instrument: " + yesNo (flag ("isInstrument")) + ", MIDI in: " + yesNo (flag ("acceptsMidi"))
          + ", MIDI out: " + yesNo (flag ("producesMidi")) + ", MIDI effect: " + yesNo (flag ("isMidiEffect")));
    line ("  tail: " + str ("tailSeconds") + " s, latency: " + str ("latencySamples") + " samples at " + str ("sampleRate")
          + " Hz, programs: " + str ("numPrograms") + ", state: " + str ("stateBytes") + " bytes ("
          + str ("pluginStateBytes") + " of the plug-in's own)");

    line ("Buses:");

    for (const auto direction : { "inputs", "outputs" })
    {
        // A direction with no array under "buses" prints no lines.
        if (const auto* list = r["buses"].getProperty (direction, {}).getArray())
        {
            for (const auto& bus : *list)
            {
                juce::StringArray supported;

                if (const auto* s = bus["supportedLayouts"].getArray())
                    for (const auto& set : *s)
                        supported.add (set["name"].toString());

                // One line per bus: direction and index, quoted name, current layout with its
                // channel count, default layout, ", disabled" when not enabled, then the accepted
                // layouts or "nothing".
                line (juce::String ("  ") + (juce::String (direction) == "inputs" ? "input " : "output ") + bus["index"].toString()
                      + " \"" + bus["name"].toString() + "\": " + bus["currentLayout"]["name"].toString()
                      + " (" + bus["currentLayout"]["channels"].toString() + " ch), default "
                      + bus["defaultLayout"]["name"].toString() + (bus["enabled"] ? "" : ", disabled")
                      + "; accepts " + (supported.isEmpty() ? juce::String ("nothing") : supported.joinIntoString (", ")));
            }
        }
    }

    // "+ bypass" is added whenever the bypass index text is not "-1".
    line ("Parameters: " + str ("parameterCount") + " of the plug-in"
          + (juce::String (str ("bypassParameterIndex")) != "-1" ? " + bypass" : "") + ", "
          + str ("midiControllerParameterCount") + " hidden MIDI-controller parameters");

    if (const auto* list = r["parameters"].getArray())
    {
        for (const auto& p : *list)
        {
            // Columns are padded to fixed widths (index 4, id 11, quoted name 20) so rows line up;
            // default and value get four decimals, and the label goes inside the quotes after the
            // text.
            line ("  #" + p["index"].toString().paddedRight (' ', 4) + " id " + p["id"].toString().paddedRight (' ', 11)
                  + (" \"" + p["name"].toString() + "\"").paddedRight (' ', 20)
                  + " default " + juce::String ((double) p["default"], 4)
                  + "  value " + juce::String ((double) p["value"], 4)
                  + "  \"" + p["text"].toString() + (p["label"].toString().isNotEmpty() ? " " + p["label"].toString() : "") + "\""
                  + ((bool) p["bypass"] ? "  (bypass)" : ""));
        }
    }

    // buildPluginReport never writes "conversions"; this section appears only when a caller has
    // added that array.
    if (const auto* list = r["conversions"].getArray())
    {
        line ("Conversions:");

        // Each conversion shows the value to six decimals beside its text, whichever direction was
        // asked.
        for (const auto& c : *list)
            line ("  \"" + c["parameter"].toString() + "\": value " + juce::String ((double) c["value"], 6)
                  + " <-> text \"" + c["text"].toString() + "\"");
    }

    return out;
}

} // namespace brivola::host
