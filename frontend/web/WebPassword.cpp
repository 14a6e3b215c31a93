/*
 * Hashes passwords into a one-line file and checks guesses against the copy in memory. load() or
 * set() fills that copy and verify() reads nothing else, so a file changed on disk counts only
 * after another load(). initialiseCrypto() must succeed before the rest uses libsodium.
 */
#include "WebPassword.h"

#include <sodium.h>

#include <cerrno>
#include <vector>

#include "platform/Files.h"

namespace tessorin::web {

bool initialiseCrypto() {
    // sodium_init() returns 1 when it has already run, so repeated calls succeed too.
    return sodium_init() >= 0;
}

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex() also writes a closing NUL: 16 bytes need 33 characters, cut back to 32
    // below.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.resize(bytes * 2);
    sodium_memzero(raw.data(), raw.size());
    return hex;
}

bool sameSecret(const std::string& a, const std::string& b) {
    // sodium_memcmp() reads the same count from both, so unequal lengths must leave here.
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

WebPassword::WebPassword(std::string directory) : path_(std::move(directory) + "/" + kFileName) {}

bool WebPassword::load() {
    std::optional<std::string> text = platform::readWholeFile(path_);
    if (!text) return false;
    std::string line = text->substr(0, text->find('\n'));
    // On failure any hash loaded earlier stays in force.
    if (line.empty() || line.size() >= crypto_pwhash_STRBYTES) return false;
    hash_ = line;
    return true;
}

int WebPassword::set(const std::string& password) {
    if (password.empty()) return EINVAL;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return ENOMEM;
    }
    std::string contents = std::string(hash) + "\n";
    // Only the owner may read even the hash; the file is replaced whole.
    if (!platform::writeFileAtomically(path_, contents, /*privateToUser=*/true))
        return errno ? errno : EIO;
    // Set only after the write succeeded, so a failed change keeps the old password working.
    hash_ = hash;
    return 0;
}

std::optional<std::string> WebPassword::createRandom(int& error) {
    static constexpr char kLetters[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string password;
    for (int i = 0; i < 20; ++i) {
        // sizeof counts the closing NUL: 57 - 1 gives indexes 0 to 55, drawn without modulo bias.
        password += kLetters[randombytes_uniform(sizeof kLetters - 1)];
    }
    error = set(password);
    if (error != 0) return std::nullopt;
    return password;
}

void WebPassword::forget() {
    hash_.clear();
    ::unlink(path_.c_str());
}

bool WebPassword::verify(const std::string& password) const {
    if (hash_.empty()) return false;
    return crypto_pwhash_str_verify(hash_.c_str(), password.data(), password.size()) == 0;
}

}  // namespace tessorin::web
