#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace tessorin {

// The files this servent created for its downloads, by full path and identity (inode and birth
// time). A download writes into an existing file only when this record says the servent made
// it; anything else in the download directory (the user's own files, start-up files, a file
// another program put there) is never appended to, cut or replaced.
//
// The record is a small text file beside the net file, one "<inode> <born s> <born ns> <path>"
// line per file. It is read at the first question, and replaced atomically at every change,
// right after the file it names was created, so that it survives a restart and a kill -9.
// The record and the files are looked at through `files`, which must outlive it.
// User-interface thread only.
class CreatedFiles {
  public:
    explicit CreatedFiles(platform::FileSystem& files, std::string recordPath = {})
        : files_(&files), recordPath_(std::move(recordPath)) {}

    const std::string& recordPath() const { return recordPath_; }
    // Whether the record file was there when it was first read. Without it the servent has
    // never kept a record here: partial files that an older net file names may be adopted.
    bool recordExisted();

    // True when `path` is a file this servent created and is still that same file.
    bool owns(const std::string& path, const platform::FileIdentity& identity);
    // Records a file just created and saves the record; false when the record could not be
    // written (the file then counts as created for this run only).
    bool add(const std::string& path, const platform::FileIdentity& identity);
    // Adopts the partial file that a net file written before this record existed names for a
    // download of `fileName` into `directory`, when it can only be such a file: its name is
    // written as it is (no leading '.', no control character), and it is a regular file (not a
    // link) of this user with a single name and no execute permission (a download never made
    // one executable). An empty one holds nothing to lose: it is adopted and the download
    // writes it from its first byte. Not saved; see save().
    bool adoptOlderPartial(const std::string& directory, const std::string& fileName);
    // Saves the record as it is; false when it cannot be written.
    bool save();
    size_t size();

  private:
    struct Entry {
        std::string path;
        platform::FileIdentity identity;
    };
    void load();
    // The identity of what stands at `path` now, without following a symbolic link; false
    // when nothing readable, or something other than a regular file, is there.
    bool identityAt(const std::string& path, platform::FileIdentity& identity);

    platform::FileSystem* files_;
    std::string recordPath_;
    bool loaded_ = false;
    bool existed_ = false;
    std::vector<Entry> entries_;
};

// The name a download is written under, made from the request path: the part after its last
// '/' or '\', with a leading '.' turned into '_' (no hidden or start-up file is ever written)
// and control characters into '_'. Empty when no name is left ("", "." or "..").
std::string safeLocalName(const std::string& requestPath);

// The `n`th other name for `name` when a file of another origin holds it: "name (n).ext", the
// number put before the last '.' (a name without one gets it at the end). n 0 is the name.
std::string numberedName(const std::string& name, int n);

}  // namespace tessorin
