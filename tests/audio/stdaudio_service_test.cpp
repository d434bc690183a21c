// The wave-out driver on a service of its own: the "Software" driver offered beside ALSA, and a
// driver whose devices come from the service it was given rather than the process's.

#include <gtest/gtest.h>

#include "acs_stdaudio.h"

using namespace nelvora;

namespace {

class TwoCardService final : public waveout::Service {
public:
    int DeviceCount() override { return 2; }
    waveout::Result Capabilities(int device, waveout::DeviceCaps& caps) override {
        if (device < 0 || device > 1) return waveout::Result::BadDeviceId;
        caps.name = device == 0 ? "Card A" : "Card B";
        caps.formats = waveout::kFormat1M16;
        return waveout::Result::Ok;
    }
    waveout::Result Query(int, const waveout::PcmFormat&) override { return waveout::Result::Ok; }
    waveout::Result Open(int, const waveout::PcmFormat&, waveout::DoneCallback, void*,
                         std::unique_ptr<waveout::OutputDevice>&) override {
        return waveout::Result::NoDriver;
    }
    std::string LastError() override { return {}; }
};

TEST(StdAudioService, ADriverListsTheDevicesOfItsOwnService) {
    TwoCardService service;
    TStdAudioOut driver(nullptr, &service);
    ASSERT_EQ(driver.DeviceCount(), 2);
    EXPECT_EQ(driver.DeviceName(1), "Card B");
    driver.SetDevice(1);
    EXPECT_EQ(driver.Device(), 1);
    EXPECT_THROW(driver.SetDevice(2), EAcsException);

    auto software = TStdAudioOut::CreateSoftware();
    ASSERT_EQ(software->DeviceCount(), 1);
    EXPECT_EQ(software->DeviceName(0), "Software output (silent)");
}

} // namespace
