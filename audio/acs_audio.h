#pragma once
// TAcsAudioOut: the device-independent audio sink. It owns one output driver, chosen by name from
// the registry of driver classes, and hands every operation to it; the driver is a complete
// TAcsCustomOutput with its own thread, ring and device. The registry keeps the output drivers
// (and, separately, input drivers) in registration order with their priorities.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acs_classes.h"

namespace nelvora {

// Flags of TAcsDeviceInfo::Formats: for 11025, 22050 and 44100 Hz, four flags each.
enum TAcsFormat : std::uint16_t {
    af1M08 = 1u << 0,
    af1M16 = 1u << 1,
    af1S08 = 1u << 2,
    af1S16 = 1u << 3,
    af2M08 = 1u << 4,
    af2M16 = 1u << 5,
    af2S08 = 1u << 6,
    af2S16 = 1u << 7,
    af4M08 = 1u << 8,
    af4M16 = 1u << 9,
    af4S08 = 1u << 10,
    af4S16 = 1u << 11,
};

struct TAcsDeviceInfo {
    std::string DeviceName; // UTF-8 product name
    std::int32_t DriverVersion = 0;
    std::uint16_t Formats = 0; // TAcsFormat flags
    bool Stereo = false;
};

class TAcsAudioOutDriver : public TAcsCustomOutput {
public:
    explicit TAcsAudioOutDriver(TAcsComponent* owner = nullptr) : TAcsCustomOutput(owner) {}

    virtual void SetDevice(int index) = 0;
    virtual int DeviceCount() { return static_cast<int>(devices_.size()); }
    virtual std::string DeviceName(int index);
    // Copies the device's entry into info; a bad index leaves info as it was.
    virtual void DeviceInfo(int index, TAcsDeviceInfo& info);

    int Device() const { return device_.load(); }
    std::uint8_t Volume = 255;

protected:
    void* reserved_ = nullptr;
    std::atomic<int> device_{0};
    std::vector<TAcsDeviceInfo> devices_;
};

class TAcsAudioInDriver : public TAcsCustomInput {
public:
    explicit TAcsAudioInDriver(TAcsComponent* owner = nullptr) : TAcsCustomInput(owner) {}
    virtual void SetDevice(int index) = 0;
    virtual int DeviceCount() { return 0; }
    int Device() const { return device_; }

protected:
    int device_ = 0;
};

using TAcsAudioOutDriverClass = std::unique_ptr<TAcsAudioOutDriver> (*)();
using TAcsAudioInDriverClass = std::unique_ptr<TAcsAudioInDriver> (*)();

struct TAcsOutDriverInfo {
    std::string DriverName;
    std::int32_t Priority = 0;
    TAcsAudioOutDriverClass DrvClass = nullptr;
};

struct TAcsInDriverInfo {
    std::string DriverName;
    std::int32_t Priority = 0;
    TAcsAudioInDriverClass DrvClass = nullptr;
};

// Appends a driver to the registry. Smaller positive priorities are preferred by default;
// 0 or below is never chosen by default.
void RegisterAudioOut(std::string name, TAcsAudioOutDriverClass driverClass, std::int32_t priority);
void RegisterAudioIn(std::string name, TAcsAudioInDriverClass driverClass, std::int32_t priority);
const std::vector<TAcsOutDriverInfo>& OutDriverInfos();
const std::vector<TAcsInDriverInfo>& InDriverInfos();

namespace detail {
// Registration without the start-up registration of the built-in drivers (which uses them).
void AppendAudioOut(std::string name, TAcsAudioOutDriverClass driverClass, std::int32_t priority);
void AppendAudioIn(std::string name, TAcsAudioInDriverClass driverClass, std::int32_t priority);
} // namespace detail

// Remembers the sizes of the registry tables and cuts them back to those sizes when it goes out
// of scope: lets a test register drivers of its own without leaving them behind.
class TAcsRegistryRestorePoint {
public:
    TAcsRegistryRestorePoint();
    ~TAcsRegistryRestorePoint();
    TAcsRegistryRestorePoint(const TAcsRegistryRestorePoint&) = delete;
    TAcsRegistryRestorePoint& operator=(const TAcsRegistryRestorePoint&) = delete;

private:
    std::size_t out_, in_;
};

class TAcsAudioOut : public TAcsCustomOutput {
public:
    explicit TAcsAudioOut(TAcsComponent* owner = nullptr);
    ~TAcsAudioOut() override;

    TThreadPriority Priority() override;
    void SetPriority(TThreadPriority priority) override;
    void SetInput(TAcsCustomInput* input) override;
    bool Active() override;
    double TimeElapsed() override;
    int Status() override; // 0 without a driver
    int Delay() override;  // -1 without a driver
    void SetDelay(int ms) override;
    int BufferSize() override;
    void SetBufferSize(int size) override;
    void PrepareOutput() override;
    bool OutputStep(bool abort) override;
    void CloseOutput() override;
    void Run() override;
    void Stop() override;
    void Pause() override;
    void Resume() override;
    TAcsRunIncidents RunIncidents() override;

    virtual void SetDevice(int index);
    virtual int DeviceCount();
    virtual void DeviceInfo(int index, TAcsDeviceInfo& info);
    virtual void SetDriver(const std::string& name);

    TAcsPrefetchMode GetPrefetchMode() const;
    void SetPrefetch(TAcsPrefetchMode mode);

    static int OutDriverCount();
    static std::string OutDriverName(int index);

    const std::string& DriverName() const { return driverName_; }
    TAcsAudioOutDriver* Driver() const { return driver_.get(); }
    int Device() const { return device_; }
    int DriverPriority() const { return driverPriority_; }
    std::uint8_t Volume = 255;

protected:
    void InputRemoved(TAcsCustomInput* input) override;
    // Chooses the registered driver with the smallest priority in 1..99998.
    void SelectDefaultDriver();

private:
    std::string driverName_;
    std::unique_ptr<TAcsAudioOutDriver> driver_;
    std::int32_t driverPriority_ = 0;
    int device_ = 0;
};

} // namespace nelvora
