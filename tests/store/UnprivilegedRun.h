// Runs a test body as a user without privileges: the tests often run as root, which ignores file
// permissions, so a folder the player cannot write can only be met by another user.
#pragma once

#include "tests/store/StoreTestSupport.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivola::testing
{

/** The user and group "nobody" (65534 on Debian). */
inline constexpr uid_t unprivilegedUser = 65534;
inline constexpr gid_t unprivilegedGroup = 65534;

/** Runs `body` in a forked child; when this process is root, the child first drops to the user
    and group "nobody" with no supplementary groups. Returns the child's exit code (body's result;
    96 when dropping privileges failed). */
inline int runUnprivileged (const std::function<int()>& body)
{
    const auto pid = forkChild ([&]
    {
        if (::geteuid() == 0)
        {
            if (::setgroups (0, nullptr) != 0 || ::setresgid (unprivilegedGroup, unprivilegedGroup, unprivilegedGroup) != 0
                || ::setresuid (unprivilegedUser, unprivilegedUser, unprivilegedUser) != 0 || ::geteuid() == 0)
                return 96;
        }

        return body();
    });

    return waitForChild (pid);
}

/** A folder under /tmp that another user can enter and read but not write (0755 and owned by
    root when run as root; 0555 otherwise), deleted with everything in it. */
class ReadOnlyForOthersFolder
{
public:
    ReadOnlyForOthersFolder()
    {
        char pattern[] = "/tmp/brivola-readonly-XXXXXX";

        if (::mkdtemp (pattern) != nullptr)
            folder = juce::File (pattern);
    }

    ~ReadOnlyForOthersFolder()
    {
        if (folder.getFullPathName().isNotEmpty())
        {
            ::chmod (path().toRawUTF8(), 0700);
            folder.deleteRecursively();
        }
    }

    /** Makes the folder read-only for the unprivileged body (call after filling it). */
    bool seal() const
    {
        return ::chmod (path().toRawUTF8(), ::geteuid() == 0 ? 0755 : 0555) == 0;
    }

    const juce::File& get() const noexcept { return folder; }
    juce::String path() const { return folder.getFullPathName(); }
    juce::File child (const char* name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};

/** The names of the files in `folder`, sorted. */
inline juce::StringArray fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

} // namespace brivola::testing
