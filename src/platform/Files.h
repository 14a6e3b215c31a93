#pragma once
#include <optional>
#include <string>

namespace tessorin::platform {

// Reads a whole file as bytes; nothing when it cannot be opened or is not a regular file.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces `path` by `contents` atomically: a temporary file beside it is written, flushed
// and renamed over it, so that a crash never leaves half a file. Returns false on failure,
// in which case the old file is untouched.
bool writeFileAtomically(const std::string& path, const std::string& contents);

// The user's home directory ($HOME, else the password database, else "/").
std::string homeDirectory();

// The desktop folder: XDG_DESKTOP_DIR from the user-dirs file, else $HOME/Desktop; the home
// directory when that folder does not exist.
std::string desktopDirectory();

// The per-user temporary directory: $XDG_RUNTIME_DIR when set, else the system's.
std::string userTemporaryDirectory();

// Whether `path` could be replaced: a file is created beside it (and removed at once), as
// writeFileAtomically would. 0 when it could, else the errno of the failure.
int probeWritableBeside(const std::string& path);

}  // namespace tessorin::platform
