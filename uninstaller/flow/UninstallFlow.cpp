/*
 * Builds the uninstaller's platform-independent pieces: the confirmation window's texts, the
 * AppleScript that runs the removal script as root, and the mapping from a RunOutcome to the
 * Result and presentation the window shows. runRemoval chains the last part: without a script path
 * it returns missingScriptResult and never calls the runner; otherwise the runner's outcome goes
 * through classifyOutcome. Only the body text and the approval message differ by Platform.
 */
#include "uninstaller/flow/UninstallFlow.h"

#include <algorithm>
#include <cctype>

namespace brivola::uninstaller
{

namespace
{
constexpr const char* keptDataFuture = "Your presets, pipette discoveries, statistics and other personal Brivola data will be preserved.";
constexpr const char* keptDataPast = "Your presets, pipette discoveries, statistics and other personal Brivola data were preserved.";

// Case is folded byte by byte with std::tolower on unsigned char, so only single-byte letters
// match case-insensitively.
bool containsIgnoringCase (std::string_view text, std::string_view word)
{
    const auto lower = [] (char c) { return static_cast<char> (std::tolower (static_cast<unsigned char> (c))); };
    return std::search (text.begin(), text.end(), word.begin(), word.end(),
                        [&] (char a, char b) { return lower (a) == lower (b); })
           != text.end();
}
} // namespace

//==============================================================================
WindowTexts windowTexts (Platform platform)
{
    WindowTexts texts;
    texts.title = "Brivola Uninstaller";
    texts.heading = "Uninstall Brivola?";
    // The body's two lines are joined by a newline. The second line promises that personal data is
    // kept, and the success message later ends with the same sentence in the past tense.
    texts.body = std::string (platform == Platform::macOS ? "This will remove the AU and VST3 plug-ins from this Mac."
                                                          : "This will remove the VST3 and LV2 plug-ins from this computer.")
                 + "\n" + keptDataFuture;
    texts.warning = "Quit all audio apps before continuing.";
    texts.status = "Administrator approval is required to uninstall Brivola.";
    texts.cancelButton = "Cancel";
    texts.uninstallButton = "Uninstall";
    return texts;
}

//==============================================================================
std::string escapeForAppleScript (std::string_view path)
{
    std::string escaped;
    // Eight spare bytes cover a few escapes without reallocating; more escapes simply grow the
    // string.
    escaped.reserve (path.size() + 8);
    // One pass per character, so a backslash added before a quote is never doubled again: the path
    // a\"b becomes a\\\"b.
    for (const char c : path)
    {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else
            escaped += c;
    }
    return escaped;
}

std::string appleScriptSource (std::string_view scriptPath)
{
    // The escaped path forms an AppleScript string literal, and quoted form of then shell-quotes
    // it for bash, so a path with spaces or quotes reaches bash as one argument.
    return "do shell script (\"/bin/bash \" & quoted form of \"" + escapeForAppleScript (scriptPath)
           + "\") with administrator privileges";
}

//==============================================================================
Result missingScriptResult()
{
    return { "The uninstaller is incomplete", "The removal tool is missing. Reinstall Brivola and try again.", false };
}

Result classifyOutcome (const RunOutcome& outcome, Platform platform)
{
    // When no approval was requested, the other outcome fields are ignored.
    if (! outcome.approvalRequested)
        return { "Brivola could not be uninstalled",
                 platform == Platform::macOS ? "macOS could not request administrator approval."
                                             : "The system could not request administrator approval.",
                 false };

    // An error is a failure whatever its number: a missing number (0) must not read as success.
    if (outcome.hasError)
    {
        const auto detail = outcome.errorMessage + " (" + std::to_string (outcome.errorNumber) + ")";
        // A run counts as canceled when the detail contains "(-128)", including the number
        // appended just above, or contains "canceled" in any case; any other error is a plain
        // failure.
        std::string cancelMark = "(";
        cancelMark += std::to_string (userCanceledErrorNumber);
        cancelMark += ")";
        if (detail.find (cancelMark) != std::string::npos || containsIgnoringCase (detail, "canceled"))
            return { "Uninstallation canceled", "No changes were made.", false };

        return { "Brivola could not be uninstalled",
                 "Files not verified as part of Brivola were left untouched. Reinstall Brivola and try again.",
                 false };
    }

    // The success message gains one sentence for each marker found in the script's output; both
    // markers may appear, and the kept-data line always comes last.
    std::string message = "Brivola plug-ins were removed. ";
    if (outcome.output.find (unrecognizedFilesMarker) != std::string::npos)
        message += "Some unrecognized files were left untouched. ";
    if (outcome.output.find (packageFilesMarker) != std::string::npos)
        message += "The plug-ins installed by the Debian package \"brivola\" were left in place: remove the package with "
                   "your package manager (sudo apt remove brivola). ";
    message += keptDataPast;
    return { "Brivola was uninstalled", message, true };
}

Result runRemoval (const std::optional<std::string>& scriptPath, RemovalRunner& runner, Platform platform)
{
    if (! scriptPath.has_value())
        return missingScriptResult();
    return classifyOutcome (runner.run (*scriptPath), platform);
}

//==============================================================================
ResultPresentation presentResult (bool success)
{
    // Only success quits when the sheet closes; a failure or a cancel leaves the application
    // running with the status back at "Ready.".
    if (success)
        return { "Uninstallation completed.", true, "Close", true };
    return { "Ready.", false, "OK", false };
}

} // namespace brivola::uninstaller
