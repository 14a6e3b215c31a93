// The settings file. What is read is written back byte for byte; a setting stored into it is
// read back as stored, and every other line survives; the settings store reads whatever the
// file holds without failing.
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "platform/IniDocument.h"
#include "servent/SettingsFile.h"

using namespace tessorin;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string home = fuzz::workDirectory() + "/settings";
    ::mkdir(home.c_str(), 0700);
    const std::string path = home + "/tessorin.ini";
    const std::string input(reinterpret_cast<const char*>(data), size);
    fuzz::writeFile(path, input);

    platform::IniDocument file = platform::IniDocument::load(path);
    check(file.serialize() == input);

    // A value stored is read back, and a second store of another key keeps the first.
    file.setValue("tessorin", "port", "6347");
    file.setValue("tessorin", "maxdl", "-3");
    fuzz::writeFile(path, file.serialize());
    platform::IniDocument again = platform::IniDocument::load(path);
    check(again.serialize() == file.serialize());
    check(again.value("tessorin", "maxdl") == std::optional<std::string>("-3"));
    std::optional<std::string> port = again.value("tessorin", "port");
    check(port.has_value());

    // The store over the same file: reads, a write, and the write's result read back.
    fuzz::writeFile(path, input);
    {
        SettingsFile config(path, std::string("tessorin"));
        config.getInt("port", 6346);
        config.getString("downloadpath", "");
        config.getInt("keepupnet", 4);
        config.setInt("myttl2", 9);
        config.setString("extlist", "mp3;ogg");
        check(config.flush() == 0);
    }
    SettingsFile reread(path, std::string("tessorin"));
    check(reread.getInt("myttl2", 0) == 9);
    check(reread.getString("extlist", "") == "mp3;ogg");
    return 0;
}
