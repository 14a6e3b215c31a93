#pragma once
#include <optional>
#include <string>

namespace tessorin::web {

// The web interface's password, kept only as a salted hash (libsodium's crypto_pwhash_str,
// Argon2id) in a file of the profile directory, readable by its owner only.
class WebPassword {
  public:
    // The file's name inside the profile directory.
    static constexpr const char* kFileName = "webpassword";

    explicit WebPassword(std::string directory);

    // The stored hash, read from the file; false when there is none (or it is unreadable).
    bool load();
    // A new random password of 20 letters and digits, stored as its hash. Returns the
    // password (to be shown once), or nothing when it could not be stored (`error` set).
    std::optional<std::string> createRandom(int& error);
    // Stores the hash of `password`; 0, or the errno of the failed write (EINVAL when the
    // password is empty or cannot be hashed).
    int set(const std::string& password);
    // Whether `password` is the stored one. Costs one password hash (tens of milliseconds).
    bool verify(const std::string& password) const;

    // Drops the stored hash and its file: no password is set any more.
    void forget();

    const std::string& path() const { return path_; }
    // The stored hash (empty when there is none), for checks on another thread.
    const std::string& hash() const { return hash_; }

  private:
    std::string path_;
    std::string hash_;
};

// Sets up libsodium once; false when it cannot be used.
bool initialiseCrypto();
// `bytes` random bytes as lower-case hex.
std::string randomHex(size_t bytes);
// Compares two texts in a time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);

}  // namespace tessorin::web
