/*
 * Takes apart and builds the colon-separated texts that name a host or a file on it.
 */
#include "peer/Location.h"

#include "platform/Decimal.h"

namespace tessorin {

Location Location::parse(std::string_view text) {
    Location where;
    size_t first = text.find(':');
    where.host = std::string(text.substr(0, first));
    // Each early return keeps what was read so far and leaves the other fields at their defaults.
    if (first == std::string_view::npos) return where;
    where.port = static_cast<uint16_t>(leadingDecimal(text, first + 1));
    size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) return where;
    where.hasFileIndex = true;
    where.key = std::string(text.substr(second + 1));
    size_t third = text.find(':', second + 1);
    if (third != std::string_view::npos) where.serventId = std::string(text.substr(third + 1));
    // The full 64-bit range lets an oversized index show as too large instead of wrapping into a
    // valid one.
    int64_t index = readSignedDecimal(text, second + 1, LeadingBlanks::SpacesAndTabs, INT64_MAX,
                                      uint64_t{1} << 63)
                        .value;
    // Key and servent id stay filled although `valid` is false.
    if (index < 0 || index > INT32_MAX) return where;
    where.fileIndex = static_cast<int32_t>(index);
    where.valid = true;
    return where;
}

std::string Location::format(const std::string& host, uint16_t port, int32_t fileIndex,
                             const std::string& serventId) {
    return host + ":" + std::to_string(port) + ":" + std::to_string(fileIndex) + ":" + serventId;
}

void splitHostPort(std::string_view text, std::string& host, int32_t& port) {
    size_t colon = text.find(':');
    host = std::string(text.substr(0, colon));
    // Not reduced modulo 65536: "h:70000" gives 70000 here, but 4464 in Location::parse.
    port = colon == std::string_view::npos ? kDefaultPort : leadingDecimal(text, colon + 1);
}

}  // namespace tessorin
