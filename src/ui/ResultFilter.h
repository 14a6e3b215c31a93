#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessorin {

// What the search view's filters let through: a kind of file, told by its name's extension,
// and a range of sizes. They choose among the rows already found; the Query sent is never
// changed by them. Pure; any thread.

// The kinds the Type filter offers, in the order it lists them.
enum class FileKind : uint8_t { Any, Audio, Video, Archive, Other };
inline constexpr int kFileKindCount = 5;

// "Any", "Audio", "Video", "Archive", "Other".
const char* fileKindName(FileKind kind);

// The extensions of each kind (lower case, without the dot): the one list the filter and
// anything else that sorts files by kind reads. Any and Other have none.
std::span<const std::string_view> extensionsOf(FileKind kind);

// The kind of a file by the extension of its name (after the last '.', compared without
// regard to ASCII case): Audio, Video or Archive, else Other (an extension of none of them,
// no extension at all, a name that only begins with a dot, a name that ends with one).
FileKind kindOfName(std::string_view fileName);

// The units of the size fields, in the order the unit lists offer them: decimal, as every size
// the servent shows.
enum class SizeUnit : uint8_t { Kilobytes, Megabytes, Gigabytes };
inline constexpr int kSizeUnitCount = 3;

// "kB", "MB", "GB".
const char* sizeUnitName(SizeUnit unit);
// `amount` of `unit` in bytes: 1 kB is 1,000 bytes.
int64_t bytesOf(uint32_t amount, SizeUnit unit);

struct ResultFilter {
    FileKind kind = FileKind::Any;
    std::optional<int64_t> minBytes;  // none: no lower bound; the bound itself passes
    std::optional<int64_t> maxBytes;  // none: no upper bound; the bound itself passes

    // Whether the filter hides anything at all.
    bool active() const { return kind != FileKind::Any || minBytes || maxBytes; }
    // Whether a file of that name and size passes. A size that is not known (`bytes` none)
    // passes only when no size bound is set; a range whose maximum lies below its minimum
    // passes nothing.
    bool passes(std::string_view fileName, std::optional<int64_t> bytes) const;
};

}  // namespace tessorin
