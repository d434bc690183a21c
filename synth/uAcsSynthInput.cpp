/*
 * Hands mono samples from a producer to an audio sink through two blocks: writers append to one
 * under blockLock_, and ReadData copies it into the other once that one is drained. writeCount_ is
 * the hinge, raised by writes and set back to zero by the take-over. BeginStream sizes the storage
 * for the chosen width and marks the stream busy, without which ReadData delivers nothing. A sink
 * that runs dry can ask MoreDataExpected and then sleep in WaitForData until a write or a state
 * change wakes it.
 */
#include "uAcsSynthInput.h"

#include "MainThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace nelvora {

TSynthInputMono::TSynthInputMono(TAcsComponent* owner) : TAcsCustomInput(owner) {}

// The body runs before the members are destroyed, so the lock and the blocks still exist during
// the detaching.
TSynthInputMono::~TSynthInputMono() {
    DetachFromSinks();
}

// The writers call this under blockLock_ before touching the count, so a refused block leaves
// writeCount_ as it was, and unwinding frees the lock.
void TSynthInputMono::ThrowWidthError(int bits) const {
    throw EAcsException(Name() + ".InBitsPerSampleの設定が" + std::to_string(bits));
}

// Only lengthens, so the vector's size acts as capacity while writeCount_ says how much of it is
// valid: 16000 samples plus 1000 more turn a length of 16384 into 17000.
template <typename T> void TSynthInputMono::Grow(std::vector<T>& storage, std::size_t needed) {
    if (storage.size() < needed) storage.resize(needed);
}

std::size_t TSynthInputMono::WriteCapacity() {
    std::lock_guard lock(blockLock_);
    return InBitsPerSample.load() == 8 ? writeBuffer8_.size() : writeBuffer16_.size();
}

void TSynthInputMono::WriteSamples16(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    const auto n = samples.size();
    std::lock_guard lock(blockLock_);
    const auto count = static_cast<std::size_t>(writeCount_.load());
    std::int32_t bytes;
    switch (int bits = InBitsPerSample.load()) {
    case 16:
        Grow(writeBuffer16_, count + n);
        std::copy(samples.begin(), samples.end(), writeBuffer16_.begin() + count);
        bytes = static_cast<std::int32_t>(2 * n);
        break;
    case 8:
        Grow(writeBuffer8_, count + n);
        // Division truncates toward zero: -32768 -> 0, -1 and 0 -> 128, 32767 -> 255.
        std::transform(samples.begin(), samples.end(), writeBuffer8_.begin() + count,
                       [](std::int16_t s) { return static_cast<std::uint8_t>(s / 256 + 128); });
        bytes = static_cast<std::int32_t>(n);
        break;
    default: ThrowWidthError(bits);
    }
    writeCount_.store(static_cast<std::int32_t>(count + n), std::memory_order_release);
    // Counts bytes written at the stream's width, not samples delivered: 100 samples add 200 at 16
    // bits and 100 at 8 bits.
    position_.fetch_add(bytes);
    dataArrived_.notify_all();
}

void TSynthInputMono::WriteSamples8(std::span<const std::uint8_t> samples) {
    if (samples.empty()) return;
    const auto n = samples.size();
    std::lock_guard lock(blockLock_);
    const auto count = static_cast<std::size_t>(writeCount_.load());
    std::int32_t bytes;
    switch (int bits = InBitsPerSample.load()) {
    case 8:
        Grow(writeBuffer8_, count + n);
        std::copy(samples.begin(), samples.end(), writeBuffer8_.begin() + count);
        bytes = static_cast<std::int32_t>(n);
        break;
    case 16:
        Grow(writeBuffer16_, count + n);
        // Unsigned 8-bit audio has its zero at 128, so 0 becomes -32768, 128 becomes 0 and 255
        // becomes 32512.
        std::transform(samples.begin(), samples.end(), writeBuffer16_.begin() + count,
                       [](std::uint8_t b) { return static_cast<std::int16_t>((b - 128) * 256); });
        bytes = static_cast<std::int32_t>(2 * n);
        break;
    default: ThrowWidthError(bits);
    }
    writeCount_.store(static_cast<std::int32_t>(count + n), std::memory_order_release);
    position_.fetch_add(bytes);
    dataArrived_.notify_all();
}

int TSynthInputMono::ReadRemaining() const {
    auto length = InBitsPerSample.load() == 8 ? readBuffer8_.size() : readBuffer16_.size();
    return static_cast<int>(length) - readPos_;
}

// Delivers at most the rest of one read block per call, so the result can be smaller than the
// buffer even when another block is waiting. Unlike the writers, it answers an unsupported width
// with 0 instead of throwing.
int TSynthInputMono::ReadData(void* buffer, int bufferSize) {
    if (!busy_.load()) return 0;
    const int bits = InBitsPerSample.load();
    if (bits != 8 && bits != 16) return 0;
    const int bytesPerSample = bits / 8;
    int r = ReadRemaining();
    if (r <= 0) { // read block used up: take the write block over
        readPos_ = 0;
        // Last chance to supply data before the take-over. The handler runs outside blockLock_
        // because a write from it locks that same non-recursive mutex.
        if (writeCount_.load() == 0 && OnBufferDone) OnBufferDone(this);
        {
            std::lock_guard lock(blockLock_);
            r = writeCount_.load();
            const auto count = static_cast<std::size_t>(r);
            if (bits == 16) {
                readBuffer16_.resize(count);
                std::copy_n(writeBuffer16_.begin(), count, readBuffer16_.begin());
            } else {
                readBuffer8_.resize(count);
                std::copy_n(writeBuffer8_.begin(), count, readBuffer8_.begin());
            }
            // Only the count is cleared; the storage keeps its length for the next block. Release
            // order completes the copy before a producer polling IsWriteBlockEmpty can see zero.
            writeCount_.store(0, std::memory_order_release);
        }
        // The posted job is empty because its arrival alone does the waking; on the main thread
        // itself there is nobody to wake.
        if (r > 0 && wakeOnTakeOver_.load()) {
            auto& queue = MainThreadQueue::Instance();
            if (!queue.OnMainThread()) queue.Post([] {});
        }
        // The write block is free again here, so a handler can fill it while the sink plays the
        // block just taken.
        if (OnBufferDone) OnBufferDone(this);
    }
    // Whole samples only, so an odd capacity never splits a 16-bit sample.
    const int bytes =
        std::min(r * bytesPerSample, std::max(bufferSize, 0) / bytesPerSample * bytesPerSample);
    if (bytes <= 0) return 0;
    const void* from = bits == 16 ? static_cast<const void*>(readBuffer16_.data() + readPos_)
                                  : static_cast<const void*>(readBuffer8_.data() + readPos_);
    std::memcpy(buffer, from, static_cast<std::size_t>(bytes));
    readPos_ += bytes / bytesPerSample;
    return bytes;
}

void TSynthInputMono::BeginStream() {
    if (busy_.load()) return;
    busy_.store(true);
    std::lock_guard lock(blockLock_);
    position_.store(0);
    writeCount_.store(0);
    // An empty read block at position 0 makes ReadRemaining return 0, which sends the first
    // ReadData straight to the take-over.
    readPos_ = 0;
    readBuffer8_.clear();
    readBuffer16_.clear();
    switch (int bits = InBitsPerSample.load()) {
    case 16:
        // Either width starts with 32768 bytes of storage: 16384 two-byte samples here, 32768
        // one-byte samples below.
        writeBuffer16_.assign(16384, 0);
        writeBuffer8_.clear();
        break;
    case 8:
        writeBuffer8_.assign(32768, 0);
        writeBuffer16_.clear();
        break;
    default: ThrowWidthError(bits);
    }
}

void TSynthInputMono::EndStream() {
    // Cleared before the notification, so a woken waiter finds its condition true and returns.
    busy_.store(false);
    NotifyData();
}

void TSynthInputMono::SetProducerRunning(bool running) {
    producerRunning_.store(running);
    if (!running) NotifyData();
}

bool TSynthInputMono::MoreDataExpected() {
    return busy_.load() && producerRunning_.load();
}

void TSynthInputMono::WaitForData(int timeoutMs) {
    std::unique_lock lock(blockLock_);
    // The condition is tested before the first sleep, so data already written returns at once. A
    // timeout is not reported; the caller has to look at the state again.
    dataArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return writeCount_.load() > 0 || !producerRunning_.load() || !busy_.load();
    });
}

void TSynthInputMono::NotifyData() {
    // Under the lock, so a waiter between its check and its sleep cannot miss the change.
    std::lock_guard lock(blockLock_);
    dataArrived_.notify_all();
}

} // namespace nelvora
