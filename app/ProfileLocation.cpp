/*
 * Settles which directory holds the run's files and makes it when needed. The candidates are tried
 * in order: the user's choice, the program's own directory, then one under the per-user
 * configuration base. The first and last are returned even when they cannot be written, with a
 * warning and `writable` false, so the caller always gets a location.
 */
#include "ProfileLocation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/Files.h"

namespace tessorin {

namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creating a file in a directory takes search permission as well as write permission.
bool writableDirectory(const std::string& path) {
    return isDirectory(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// Makes `path` and its missing parents, each new one 0700 (the base directory rule for
// per-user configuration). True when it is a directory afterwards.
bool makePrivateDirectories(const std::string& path) {
    if (isDirectory(path)) return true;
    std::filesystem::path p(path);
    // The recursion ends at an existing directory, at the root, or at a relative name without a
    // parent. With only /a present, "/a/b/c" makes /a/b and then /a/b/c.
    if (p.has_parent_path() && p.parent_path() != p) {
        makePrivateDirectories(p.parent_path().string());
    }
    // EEXIST is no failure yet, as another process may have just made the directory; the check
    // below still refuses a plain file of that name.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return isDirectory(path);
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

ProfileLocation inDirectory(const std::string& directory) {
    ProfileLocation location;
    location.directory = directory;
    location.programPath = directory == "/" ? "/tessorin" : directory + "/tessorin";
    return location;
}

}  // namespace

ProfileLocation locateProfile(const std::optional<std::string>& chosen,
                              const std::string& executablePath) {
    if (chosen) {
        std::error_code ignored;
        std::string directory =
            withoutTrailingSlashes(std::filesystem::absolute(*chosen, ignored).string());
        // absolute() gives an empty path on an error, and the directory is then used as typed.
        if (directory.empty()) directory = *chosen;
        makePrivateDirectories(directory);
        ProfileLocation location = inDirectory(directory);
        if (!writableDirectory(directory)) {
            location.writable = false;
            location.warning = "tessorin: the profile directory " + directory +
                               " cannot be written; settings and hosts will not be saved";
        }
        return location;
    }

    const std::filesystem::path program(executablePath);
    const std::string programDir = program.parent_path().string();
    const bool installed =
        !programDir.empty() && std::filesystem::exists(program.parent_path() / kInstalledMarker);
    if (!programDir.empty() && !installed && writableDirectory(programDir)) {
        // `programPath` stays empty here, which stands for the executable's own path.
        ProfileLocation location;
        location.directory = programDir;
        return location;
    }

    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, since it would depend on the current directory.
    std::string base = configHome && configHome[0] == '/'
                           ? std::string(configHome)
                           : withoutTrailingSlashes(platform::homeDirectory()) + "/.config";
    std::string directory = withoutTrailingSlashes(base);
    // A base of "/" already ends in the separator and gives "/tessorin".
    directory += directory == "/" ? "tessorin" : "/tessorin";
    makePrivateDirectories(directory);
    ProfileLocation location = inDirectory(directory);
    if (!writableDirectory(directory)) {
        location.writable = false;
        location.warning =
            "tessorin: neither " + directory +
            (installed ? std::string() : " nor the program's directory " + programDir) +
            " can be written; settings and hosts will not be saved";
    }
    return location;
}

}  // namespace tessorin
