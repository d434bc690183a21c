// The device menu's ALSA devices from the device-name hints (a hint list as ALSA gives it on a
// machine with one card behind PulseAudio and a USB headset).

#include <gtest/gtest.h>

#include "WaveOut.h"

using namespace nelvora::waveout;

namespace {

// Feeds lists of ALSA hints to AlsaPlaybackDevices() and compares the devices that come out, order
// included. Names() joins the pcm name and description of each device with a bar, so that one
// comparison covers the whole list.
std::vector<std::string> Names(const std::vector<AlsaDeviceName>& list) {
    std::vector<std::string> names;
    for (const auto& d : list)
        names.push_back(d.pcm + "|" + d.description);
    return names;
}

TEST(AlsaPlaybackDevices, DefaultFirstInputOnlyAndNullLeftOut) {
    // An empty third field keeps a device in the list just as "Output" does; "Input" rules it out.
    const std::vector<AlsaHint> hints{
        {"null", "Discard all samples (playback) or generate zero samples (capture)", ""},
        {"pulse", "PulseAudio Sound Server", ""},
        {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nDirect hardware device", ""},
        {"default", "Default ALSA Output (currently PulseAudio Sound Server)", ""},
        {"dsnoop:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nDirect sample snooping", "Input"},
        {"front:CARD=Headset,DEV=0", "USB Headset, USB Audio\nFront output / input", ""},
        {"surround40:CARD=PCH,DEV=0", "HDA Intel PCH\n4.0 Surround output", "Output"},
        {"pulse", "PulseAudio Sound Server", ""}, // listed twice by some set-ups
        {"", "no name", ""},
    };
    // Nine hints leave five devices: null, the input, the second pulse and the nameless entry drop
    // out. The default moves to the front, the others keep their order, and a line feed in a
    // description becomes a space.
    EXPECT_EQ(Names(AlsaPlaybackDevices(hints)),
              (std::vector<std::string>{
                  "default|Default ALSA Output (currently PulseAudio Sound Server)",
                  "pulse|PulseAudio Sound Server",
                  "hw:CARD=PCH,DEV=0|HDA Intel PCH, ALC892 Analog Direct hardware device",
                  "front:CARD=Headset,DEV=0|USB Headset, USB Audio Front output / input",
                  "surround40:CARD=PCH,DEV=0|HDA Intel PCH 4.0 Surround output",
              }));
}

TEST(AlsaPlaybackDevices, DefaultWithoutAHintAndDevicesWithoutDescription) {
    const std::vector<AlsaHint> hints{{"plughw:CARD=0,DEV=0", "", ""}};
    // A default entry is put first even if no hint names one, and a device without a description
    // shows its pcm name.
    EXPECT_EQ(Names(AlsaPlaybackDevices(hints)),
              (std::vector<std::string>{"default|Default output",
                                        "plughw:CARD=0,DEV=0|plughw:CARD=0,DEV=0"}));
    EXPECT_EQ(Names(AlsaPlaybackDevices({})), (std::vector<std::string>{"default|Default output"}));
}

} // namespace
