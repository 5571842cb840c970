#pragma once

// brivola-host --editor: the plug-in's editor in a real window while audio runs in real time, and
// the actions of the command line done on its page in order.

#include "Console.h"
#include "Options.h"

namespace brivola::host
{

/** Runs the editor mode for the parsed options; returns the process's exit code (the summary is
    already printed). Needs a display. */
int runEditorMode (const HostOptions& options, const Console& console);

} // namespace brivola::host
