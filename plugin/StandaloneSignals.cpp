/*
 * Turns SIGTERM and SIGINT into an ordinary quit request through a pipe: the signal handler only
 * writes one byte, and the event loop's callback on the read end drains the pipe and asks the
 * application to quit on the message thread.
 */
#include "plugin/StandaloneSignals.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace brivola
{

#if JUCE_LINUX || JUCE_BSD
namespace
{
// The signal handler only writes a byte into this pipe; the message loop reads it and quits.
int quitPipe[2] { -1, -1 };

extern "C" void onTerminationSignal (int)
{
    // write may change errno, so it is restored for the code the signal interrupted.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = write (quitPipe[1], &byte, 1);
    errno = savedErrno;
}
} // namespace

void quitApplicationOnTerminationSignals()
{
    static bool installed = false; // message thread only
    // A failed pipe2 leaves installed false, so a later call tries again; O_NONBLOCK keeps the
    // handler's write and the drain loop from ever blocking.
    if (installed || pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    installed = true;

    juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [] (int fd)
    {
        char drained[64];
        while (read (fd, drained, sizeof (drained)) > 0) {}

        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);
}
#else
void quitApplicationOnTerminationSignals() {}
#endif

} // namespace brivola
