/*
 * Collects what a test wants of a servent, writes it to the sandbox as files and hands the rest
 * over as options. The setters just record values and return the builder for chaining. The files
 * are written when options() first runs, which create(), createServent() and, through create(),
 * start() bring about. So settings and shared files have to be given before that, while the clock,
 * events and other injected parts are read anew for each servent built.
 */
#include "support/ServentBuilder.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "application/Application.h"
#include "support/Sandbox.h"
#include "support/ShareTree.h"

namespace tessorin::test {

namespace {

// Whether the settings lines set `key` themselves.
bool setsKey(const std::string& lines, const std::string& key) {
    // The "=" keeps a key from matching a longer one: "port" is not found in "portmapping=1". The
    // match is exact and at the line start, so an indented key does not count as set.
    const std::string wanted = key + "=";
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        // compare() cuts the range at the end of the text, so a last line shorter than the key is
        // simply unequal.
        if (lines.compare(start, wanted.size(), wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

uint32_t loopbackOnlyLookup(const std::string& name) {
    // The address is returned in network byte order.
    if (name == "localhost") return htonl(INADDR_LOOPBACK);
    return 0xFFFFFFFFu;
}

ServentBuilder& ServentBuilder::settings(const std::string& lines, int port) {
    settingsLines_ = lines;
    port_ = port;
    return *this;
}

ServentBuilder& ServentBuilder::defaultSetting(const std::string& key, const std::string& value) {
    // Entries are kept in call order and merged by writeFiles(), so the last value given for a key
    // wins.
    defaults_.emplace_back(key, value);
    return *this;
}

ServentBuilder& ServentBuilder::wholeIni(std::string text) {
    wholeIni_ = std::move(text);
    return *this;
}

ServentBuilder& ServentBuilder::netFile(std::string text) {
    netFile_ = std::move(text);
    return *this;
}

ServentBuilder& ServentBuilder::share(const std::string& relative, const std::string& contents) {
    // A size of -1 marks a file with contents. Zero is a valid sparse size, so the test in
    // writeFiles() is for >= 0.
    shared_.push_back(SharedFile{relative, contents, -1});
    return *this;
}

ServentBuilder& ServentBuilder::shareSparse(const std::string& relative, int64_t size) {
    shared_.push_back(SharedFile{relative, {}, size});
    return *this;
}

ServentBuilder& ServentBuilder::clock(Clock& clock) {
    clock_ = &clock;
    return *this;
}

ServentBuilder& ServentBuilder::random(RandomSource& random) {
    random_ = &random;
    return *this;
}

ServentBuilder& ServentBuilder::lookup(HostLookup lookup) {
    lookup_ = std::move(lookup);
    return *this;
}

ServentBuilder& ServentBuilder::frontEnd(FrontEnd* frontEnd) {
    frontEnd_ = frontEnd;
    return *this;
}

ServentBuilder& ServentBuilder::events(ServentEvents* events) {
    events_ = events;
    return *this;
}

ServentBuilder& ServentBuilder::files(platform::FileSystem* files) {
    files_ = files;
    return *this;
}

ServentBuilder& ServentBuilder::profileWarning(std::string warning) {
    profileWarning_ = std::move(warning);
    return *this;
}

void ServentBuilder::writeFiles() const {
    // A whole settings file wins over settings(), and the defaults are then not applied. Defaults
    // given without settings() are not written either.
    if (wholeIni_) {
        box_.writeFile("tessorin.ini", *wholeIni_);
    } else if (settingsLines_) {
        const std::string& lines = *settingsLines_;
        std::string ini = "[tessorin]\n";
        std::vector<std::pair<std::string, std::string>> defaults = {
            {"keepupnet", "0"},
            {"port", std::to_string(port_)},
            {"databasepath", box_.sharedDir()},
            {"downloadpath", box_.downloadDir()},
        };
        // Two steps decide each key: a default of the test replaces the built-in one, then a line
        // of the test drops both. With defaultSetting("port", "7") the file gets "port=7", but if
        // the lines hold "port=9", just that one appears.
        for (const auto& [key, value] : defaults_) {
            auto same = std::find_if(defaults.begin(), defaults.end(),
                                     [&](const auto& entry) { return entry.first == key; });
            if (same != defaults.end()) {
                same->second = value;
            } else {
                defaults.emplace_back(key, value);
            }
        }
        for (const auto& [key, value] : defaults) {
            if (!setsKey(lines, key)) ini += key + "=" + value + "\n";
        }
        ini += lines;
        if (ini.back() != '\n') ini += '\n';
        box_.writeFile("tessorin.ini", ini);
    }
    if (netFile_) box_.writeFile("tessorin.net", *netFile_);
    for (const SharedFile& file : shared_) {
        const std::string path = box_.sharedDir() + "/" + file.relative;
        // writeFile() makes no folders, so for "a/b.txt" the folder "a" has to exist first.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (file.sparseSize >= 0) {
            makeSizedFile(path, file.sparseSize);
        } else {
            box_.writeFile("shared/" + file.relative, file.contents);
        }
    }
}

AppOptions ServentBuilder::options() {
    if (!written_) writeFiles();
    // Set here and not in writeFiles(), so a direct call of writeFiles() does not stop the first
    // create() from writing the files again.
    written_ = true;
    AppOptions options;
    options.programPath = box_.programPath();
    options.clock = clock_;
    options.random = random_;
    options.hostLookup = lookup_;
    options.frontEnd = frontEnd_;
    options.profileWarning = profileWarning_;
    options.events = events_;
    options.fileSystem = files_;
    // No servent of a test process asks the machine's gateway for anything.
    options.mayMapPorts = false;
    return options;
}

std::unique_ptr<Application> ServentBuilder::create() {
    return std::make_unique<Application>(options());
}

std::unique_ptr<Servent> ServentBuilder::createServent() {
    return std::make_unique<Servent>(options());
}

std::unique_ptr<Application> ServentBuilder::start() {
    std::unique_ptr<Application> app = create();
    // The Application is returned whatever the result, so a test that depends on a running servent
    // has to check startResult().
    startResult_ = app->startUp();
    return app;
}

}  // namespace tessorin::test
