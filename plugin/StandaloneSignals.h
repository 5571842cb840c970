#pragma once

namespace brivola
{

/** For the stand-alone application: SIGTERM (a session logout, `kill`) and SIGINT (Ctrl+C) ask the
    application to quit as a close request does, on the message thread, so that the window, the
    editor with its web view's helper processes and the processor are deleted and the settings
    saved before the process ends. Call on the message thread of a JUCE application; later calls
    do nothing. Does nothing on platforms other than Linux. */
void quitApplicationOnTerminationSignals();

} // namespace brivola
