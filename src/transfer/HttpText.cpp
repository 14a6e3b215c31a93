#include "transfer/HttpText.h"

#include <cstdio>

#include "platform/Decimal.h"

namespace tessorin {

int64_t readDigits(std::string_view text, size_t& pos, int* digits) {
    DecimalDigits read = readDecimalDigits(text, pos, kMaxTransferSize);
    pos = read.end;
    if (digits) *digits = read.count;
    return static_cast<int64_t>(read.value);
}

int64_t readSignedNumber(std::string_view text, size_t pos) {
    return readSignedDecimal(text, pos, LeadingBlanks::SpacesAndTabs, kMaxTransferSize,
                             kMaxTransferSize)
        .value;
}

// A status line that carries the file: "HTTP" (with a version or without), blanks, then the
// code 200, or 206, the standard answer to a range request. Any other line refuses, however
// much "200" it holds elsewhere (a 404 page whose text names 200).
bool isSuccessStatusLine(std::string_view line) {
    if (!startsWithIgnoringAsciiCase(line, "HTTP")) return false;
    size_t pos = 4;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    size_t blanks = pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos == blanks) return false;
    std::string_view code = line.substr(pos, 3);
    if (code != "200" && code != "206") return false;
    return pos + 3 == line.size() || line[pos + 3] < '0' || line[pos + 3] > '9';
}

// The request path as it goes on the request line. The serving side decodes every '%' escape
// of the path, so a '%' of the name itself is sent as "%25" (a name such as "100% Pure.mp3"
// would otherwise come back as another name and never be found); control characters, which
// would end or break the request line, go escaped too. Everything else is sent as it is.
std::string escapedRequestPath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        auto u = static_cast<unsigned char>(c);
        if (c == '%' || u < 0x20 || u == 0x7F) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string downloadRequest(const std::string& requestPath, int64_t from) {
    std::string request =
        "GET " + escapedRequestPath(requestPath) + " HTTP/1.0\r\nUser-Agent: Tessorin\r\n";
    if (from > 0) request += "Range: bytes=" + std::to_string(from) + "-\r\n";
    request += "\r\n";
    return request;
}

}  // namespace tessorin
