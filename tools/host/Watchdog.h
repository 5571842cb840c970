#pragma once

// Guards of a long unattended run: a watchdog that ends a hung process, and a crash reporter that
// says which phase was running when the process died.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brivola::host
{

//==============================================================================
/** Stops the process when a run hangs far beyond its budget: unless destroyed within
    `limitSeconds`, it calls `onTimeout` on its own thread and exits with exitTimeout. */
class Watchdog
{
public:
    Watchdog (double limitSeconds, std::function<void()> onTimeout);
    ~Watchdog();

private:
    std::function<void()> onTimeout;
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    std::thread thread;
};

//==============================================================================
/** While it lives, prints which phase was running when the process crashes (SIGSEGV, SIGBUS,
    SIGFPE, SIGILL or SIGABRT; on stdout and stderr), then lets the signal take its course.
    `phase` names the running phase and must outlive the reporter. One at a time. */
class CrashReporter
{
public:
    explicit CrashReporter (const std::atomic<const char*>& phase);
    ~CrashReporter();

    CrashReporter (const CrashReporter&) = delete;
    CrashReporter& operator= (const CrashReporter&) = delete;
};

} // namespace brivola::host
