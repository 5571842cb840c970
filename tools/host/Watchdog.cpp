/*
 * Guards an unattended run in two ways. Watchdog's constructor starts a thread that waits on a
 * condition variable for up to limitSeconds. The destructor sets done under the mutex, wakes the
 * thread and joins it; if the wait ends without done, the thread calls onTimeout and ends the
 * process with exitTimeout. Outside Windows, CrashReporter installs one-shot handlers for five
 * crash signals that print the phase held in the shared atomic and then re-raise the signal, and
 * its destructor puts the earlier handlers back.
 */
#include "Watchdog.h"

#include "Options.h"

#include <chrono>
#include <cstdlib>
#include <iterator>

#if ! JUCE_WINDOWS
 #include <csignal>
 #include <unistd.h>
#endif

namespace brivola::host
{

// The thread starts in the initialiser list, so onTimeout, mutex, stopped and done must be
// declared before thread; otherwise the lambda could use them before they exist.
Watchdog::Watchdog (double limitSeconds, std::function<void()> onTimeoutIn)
    : onTimeout (std::move (onTimeoutIn)),
      thread ([this, limitSeconds]
      {
          std::unique_lock<std::mutex> lock (mutex);

          // The predicate form rechecks done after every wake-up, so a spurious wake-up does not
          // end the wait early, and a destructor that ran before the wait began is still seen.
          if (! stopped.wait_for (lock, std::chrono::duration<double> (limitSeconds), [this] { return done; }))
          {
              onTimeout();
              // _Exit ends the process without running destructors or atexit handlers, so a hung
              // main thread cannot hold it up.
              std::_Exit (exitTimeout);
          }
      })
{
}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        done = true;
    }

    stopped.notify_all();
    thread.join();
}

//==============================================================================
namespace
{
// Read by the signal handler; it is null while no reporter lives, and the phase then prints as
// "?".
const std::atomic<const char*>* crashPhase = nullptr;

#if ! JUCE_WINDOWS
constexpr int crashSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };
// One saved action per signal in a single static array, which is why only one reporter may live at
// a time: a second one would overwrite these.
struct sigaction previousActions[std::size (crashSignals)] {};

void writeToBoth (const char* text)
{
    size_t length = 0;

    while (text[length] != '\0')
        ++length;

    for (const auto fd : { STDOUT_FILENO, STDERR_FILENO })
        [[maybe_unused]] const auto written = ::write (fd, text, length);
}

/** Async-signal-safe: only write(2) and fixed buffers. */
void reportCrash (int signal)
{
    char number[12] {};
    auto n = signal;
    int digits = 0;

    do
    {
        // Digits are written backwards from index 10, and index 11 stays the terminator. For
        // signal 11 the loop writes '1' at index 10 and '1' at index 9, so number + 11 - 2 points
        // at "11".
        number[10 - digits++] = (char) ('0' + n % 10);
        n /= 10;
    } while (n > 0 && digits < 10);

    writeToBoth ("FAIL robustness: the process crashed (signal ");
    writeToBoth (number + 11 - digits);
    writeToBoth (") in phase ");
    const auto* current = crashPhase != nullptr ? crashPhase->load() : nullptr;
    writeToBoth (current != nullptr ? current : "?");
    writeToBoth ("\n");
    std::raise (signal); // SA_RESETHAND restored the default action
}
#endif
} // namespace

CrashReporter::CrashReporter (const std::atomic<const char*>& phase)
{
    crashPhase = &phase;

   #if ! JUCE_WINDOWS
    struct sigaction action {};
    action.sa_handler = reportCrash;
    sigemptyset (&action.sa_mask);
    // SA_RESETHAND restores the default action on entry, so the re-raise in reportCrash ends the
    // process with the original signal instead of entering the handler again.
    action.sa_flags = SA_RESETHAND;

    for (size_t i = 0; i < std::size (crashSignals); ++i)
        sigaction (crashSignals[i], &action, &previousActions[i]);
   #endif
}

CrashReporter::~CrashReporter()
{
   #if ! JUCE_WINDOWS
    for (size_t i = 0; i < std::size (crashSignals); ++i)
        sigaction (crashSignals[i], &previousActions[i], nullptr);
   #endif

    crashPhase = nullptr;
}

} // namespace brivola::host
