/*
 * Provides two sources of random values. SystemRandom fills bytes from the kernel and takes its
 * picks from a generator seeded once from there; ScriptedRandom hands out queued values first and
 * counts upwards after them, so its output can be foreseen.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace tessorin {

namespace {

// getrandom may return fewer bytes than asked or be interrupted; loop until filled.
void kernelRandom(void* destination, size_t length) {
    auto* out = static_cast<unsigned char*>(destination);
    size_t done = 0;
    while (done < length) {
        // A short read advances done, and EINTR falls through both branches to try again.
        ssize_t n = getrandom(out + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel source at all: leave zeros; createGuid still never returns all zero.
            std::memset(out + done, 0, length - done);
            return;
        }
    }
}

}  // namespace

struct SystemRandom::Generator {
    std::mt19937 engine;
};

SystemRandom::SystemRandom() : generator_(std::make_unique<Generator>()) {
    uint32_t seed = 0;
    kernelRandom(&seed, sizeof seed);
    generator_->engine.seed(seed);
}

// Defined here because destroying the unique_ptr needs the complete Generator type.
SystemRandom::~SystemRandom() = default;

void SystemRandom::fillBytes(void* destination, size_t length) {
    kernelRandom(destination, length);
}

uint32_t SystemRandom::pick() {
    // Clears the top bit, so picks range from 0 to 2147483647 and fit a signed 32-bit integer.
    return generator_->engine() & 0x7fffffffu;
}

void ScriptedRandom::queueBytes(const void* bytes, size_t length) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), in, in + length);
}

void ScriptedRandom::fillBytes(void* destination, size_t length) {
    auto* out = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < length; ++i) {
        // With 7 and 9 queued, a request for four bytes gives 7, 9 and then two counter values.
        if (!bytes_.empty()) {
            out[i] = bytes_.front();
            bytes_.pop_front();
        } else {
            out[i] = counter_++;
        }
    }
}

uint32_t ScriptedRandom::pick() {
    if (picks_.empty()) return pickCounter_++;
    uint32_t value = picks_.front();
    picks_.pop_front();
    return value;
}

}  // namespace tessorin
