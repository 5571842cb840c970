// Durable file operations for the shared store.
#include "store/DurableFiles.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivola
{

/** Reads exactly up to `count` bytes from a descriptor; the number read, or −1 on an error. */
ssize_t readUpTo (int fd, char* bytes, size_t count)
{
    size_t done = 0;

    while (done < count)
    {
        const auto got = ::read (fd, bytes + done, count - done);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return -1;

        if (got == 0)
            break;

        done += static_cast<size_t> (got);
    }

    return static_cast<ssize_t> (done);
}

bool writeAll (int fd, const char* bytes, size_t count)
{
    while (count > 0)
    {
        const auto written = ::write (fd, bytes, count);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        bytes += written;
        count -= static_cast<size_t> (written);
    }

    return true;
}

/** Pushes a file's data to the disk: fsync, and on Apple F_FULLFSYNC, which also empties the
    drive's own cache (fsync alone does not there); file systems without it fall back to fsync. */
bool syncDescriptor (int fd)
{
   #if defined(__APPLE__)
    if (::fcntl (fd, F_FULLFSYNC) == 0)
        return true;
   #endif
    return ::fsync (fd) == 0;
}

/** Makes a rename in `folder` durable. Best effort: some file systems cannot sync a folder. */
void syncFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return;

    syncDescriptor (fd);
    ::close (fd);
}

/** Writes `bytes` as the whole content of `file` (created or truncated) and syncs it; false on
    any failure, including a failed final sync (a full disk may only show there). */
bool writeFileDurably (const juce::File& file, const char* bytes, size_t count)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    const bool written = writeAll (fd, bytes, count) && syncDescriptor (fd);
    return ::close (fd) == 0 && written;
}

/** Copies `source` to `destination` (created or truncated), syncs it, then reads the copy back
    and compares it with the source, size and bytes. A failed or short copy is removed. */
bool copyFileVerified (const juce::File& source, const juce::File& destination)
{
    constexpr size_t chunk = 65536;
    const auto in = ::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (in < 0)
        return false;

    const auto destinationPath = destination.getFullPathName().toRawUTF8();
    const auto out = ::open (destinationPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (out < 0)
    {
        ::close (in);
        return false;
    }

    std::vector<char> buffer (chunk), check (chunk);
    std::int64_t copied = 0;
    bool ok = true;

    for (;;)
    {
        const auto got = readUpTo (in, buffer.data(), chunk);

        if (got < 0 || ! writeAll (out, buffer.data(), static_cast<size_t> (got)))
        {
            ok = false;
            break;
        }

        copied += got;

        if (static_cast<size_t> (got) < chunk)
            break;
    }

    ok = syncDescriptor (out) && ok;
    ok = ::close (out) == 0 && ok;

    // Read the copy back against the source.
    if (ok)
    {
        const auto back = ::open (destinationPath, O_RDONLY | O_CLOEXEC);
        ok = back >= 0 && ::lseek (in, 0, SEEK_SET) == 0;
        std::int64_t compared = 0;

        while (ok)
        {
            const auto a = readUpTo (in, buffer.data(), chunk);
            const auto b = readUpTo (back, check.data(), chunk);

            if (a < 0 || a != b || std::memcmp (buffer.data(), check.data(), static_cast<size_t> (a)) != 0)
                ok = false;
            else
                compared += a;

            if (a < static_cast<ssize_t> (chunk))
                break;
        }

        ok = ok && compared == copied;

        if (back >= 0)
            ::close (back);
    }

    ::close (in);

    if (! ok)
        ::unlink (destinationPath);

    return ok;
}

bool isWritableFolder (const juce::File& folder)
{
    struct stat info {};
    const auto path = folder.getFullPathName();

    return path.isNotEmpty()
           && ::stat (path.toRawUTF8(), &info) == 0
           && S_ISDIR (info.st_mode)
           && ::access (path.toRawUTF8(), W_OK) == 0;
}

} // namespace brivola
