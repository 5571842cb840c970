#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <sys/types.h>

namespace brivola
{

// The store's file operations below JUCE's streams: short reads and writes retried, data synced to
// the disk before a file counts as written, copies read back before they count as made.

/** Reads up to `count` bytes from a descriptor; the number read, or −1 on an error. */
ssize_t readUpTo (int fd, char* bytes, size_t count);

/** Writes all `count` bytes to a descriptor; false on any error. */
bool writeAll (int fd, const char* bytes, size_t count);

/** Pushes a descriptor's data to the disk (F_FULLFSYNC on Apple where supported). */
bool syncDescriptor (int fd);

/** Makes a rename in `folder` durable, as far as the file system allows. */
void syncFolder (const juce::File& folder);

/** Writes `bytes` as the whole content of `file` and syncs it; false on any failure. */
bool writeFileDurably (const juce::File& file, const char* bytes, size_t count);

/** Copies `source` to `destination`, syncs and verifies the copy; a failed copy is removed. */
bool copyFileVerified (const juce::File& source, const juce::File& destination);

/** True for an existing folder this process may write into. */
bool isWritableFolder (const juce::File& folder);

} // namespace brivola
