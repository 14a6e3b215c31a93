#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace tessorin {

// Where new identifiers and the servent's random picks come from. Reached through this
// interface so that a test can choose the bytes and the picks. User-interface thread only.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // Fills `length` bytes at `destination` with fresh random bytes (new GUIDs).
    virtual void fillBytes(void* destination, size_t length) = 0;
    // A pseudo-random number in 0 .. 2^31 - 1 (host catcher picks and the like).
    virtual uint32_t pick() = 0;
};

// Bytes from the kernel's random source; picks from a generator seeded once from it.
class SystemRandom final : public RandomSource {
  public:
    SystemRandom();
    ~SystemRandom() override;
    void fillBytes(void* destination, size_t length) override;
    uint32_t pick() override;

  private:
    // The generator, kept out of this header so that its includers need not compile it.
    struct Generator;
    std::unique_ptr<Generator> generator_;
};

// Hands out the picks and bytes a test queued, then falls back to a fixed counter so
// that a test never reads uninitialised randomness.
class ScriptedRandom final : public RandomSource {
  public:
    void queuePick(uint32_t value) { picks_.push_back(value); }
    void queueBytes(const void* bytes, size_t length);
    void fillBytes(void* destination, size_t length) override;
    uint32_t pick() override;

  private:
    std::deque<uint32_t> picks_;
    std::deque<uint8_t> bytes_;
    uint8_t counter_ = 1;
    uint32_t pickCounter_ = 0;
};

}  // namespace tessorin
