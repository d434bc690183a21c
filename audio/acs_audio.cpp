/*
 * Keeps the tables of driver factories and puts an exchangeable output driver behind one
 * component. Table reads and registrations from outside run InitStdAudio first, so the built-in
 * drivers are there before anything else is looked up or added. The component creates its driver
 * late: SetInput, Run, SetDevice and DeviceCount pick the default one when there is none, while
 * the other forwarding calls do nothing or return a neutral value. Source, device index, buffer
 * size and prefetch mode are also kept in the component, so they survive a change of driver;
 * SetDriver and Run copy them into the driver.
 */
#include "acs_audio.h"

#include "acs_stdaudio.h"

namespace nelvora {

// ---------------------------------------------------------------------------- registry

namespace {

// A local static is built on first use, so registrations made during static initialization find a
// constructed table whatever the order of the source files.
std::vector<TAcsOutDriverInfo>& OutTable() {
    static std::vector<TAcsOutDriverInfo> table;
    return table;
}

std::vector<TAcsInDriverInfo>& InTable() {
    static std::vector<TAcsInDriverInfo> table;
    return table;
}

} // namespace

namespace detail {
void AppendAudioOut(std::string name, TAcsAudioOutDriverClass driverClass, std::int32_t priority) {
    OutTable().push_back({std::move(name), priority, driverClass});
}
void AppendAudioIn(std::string name, TAcsAudioInDriverClass driverClass, std::int32_t priority) {
    InTable().push_back({std::move(name), priority, driverClass});
}
} // namespace detail

void RegisterAudioOut(std::string name, TAcsAudioOutDriverClass driverClass,
                      std::int32_t priority) {
    InitStdAudio();
    detail::AppendAudioOut(std::move(name), driverClass, priority);
}

void RegisterAudioIn(std::string name, TAcsAudioInDriverClass driverClass, std::int32_t priority) {
    InitStdAudio();
    detail::AppendAudioIn(std::move(name), driverClass, priority);
}

const std::vector<TAcsOutDriverInfo>& OutDriverInfos() {
    InitStdAudio();
    return OutTable();
}

const std::vector<TAcsInDriverInfo>& InDriverInfos() {
    InitStdAudio();
    return InTable();
}

// Takes the sizes through the Infos functions so that the built-in drivers are counted. Sizes
// taken before their registration would make the destructor cut them off as well.
TAcsRegistryRestorePoint::TAcsRegistryRestorePoint()
    : out_(OutDriverInfos().size()), in_(InDriverInfos().size()) {}

// Restore points must end in reverse order of creation. If an older one ended first, the newer
// would grow the table again with empty entries whose DrvClass is null.
TAcsRegistryRestorePoint::~TAcsRegistryRestorePoint() {
    OutTable().resize(out_);
    InTable().resize(in_);
}

// ---------------------------------------------------------------------------- drivers

std::string TAcsAudioOutDriver::DeviceName(int index) {
    if (index < 0 || index >= DeviceCount()) return {};
    return devices_[static_cast<std::size_t>(index)].DeviceName;
}

void TAcsAudioOutDriver::DeviceInfo(int index, TAcsDeviceInfo& info) {
    if (index >= 0 && index < static_cast<int>(devices_.size()))
        info = devices_[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------------------- TAcsAudioOut

TAcsAudioOut::TAcsAudioOut(TAcsComponent* owner) : TAcsCustomOutput(owner) {}

// The driver's callbacks capture this component, so the driver has to go while the component's
// members still exist.
TAcsAudioOut::~TAcsAudioOut() {
    driver_.reset(); // a running driver stops as part of its destruction
    StopAndWait();
}

TThreadPriority TAcsAudioOut::Priority() {
    return driver_ ? driver_->Priority() : TThreadPriority::tpNormal;
}

void TAcsAudioOut::SetPriority(TThreadPriority priority) {
    if (driver_) driver_->SetPriority(priority);
}

void TAcsAudioOut::SetInput(TAcsCustomInput* input) {
    if (!driver_) SelectDefaultDriver();
    // The component's own thread never runs, so this only records the source (and hears of its
    // removal); the driver does the exchange.
    AttachInput(input);
    // If no driver could be chosen, the source stays recorded and SetDriver passes it to the next
    // driver.
    if (driver_) driver_->SetInput(input);
}

void TAcsAudioOut::InputRemoved(TAcsCustomInput* input) {
    // A notice about a source that has since been replaced must not detach the current one.
    if (Input() != input) return;
    AttachInput(nullptr);
    // The driver heard of the removal itself, as it registered with the source too.
}

bool TAcsAudioOut::Active() {
    return driver_ && driver_->Active();
}

double TAcsAudioOut::TimeElapsed() {
    return driver_ ? driver_->TimeElapsed() : 0.0;
}

int TAcsAudioOut::Status() {
    return driver_ ? driver_->Status() : 0;
}

int TAcsAudioOut::Delay() {
    return driver_ ? driver_->Delay() : -1;
}

void TAcsAudioOut::SetDelay(int ms) {
    if (driver_) driver_->SetDelay(ms);
}

int TAcsAudioOut::BufferSize() {
    return driver_ ? driver_->BufferSize() : ConfiguredBufferSize();
}

// The driver is given any size, but only a positive one is remembered. After SetBufferSize(0) the
// next Run therefore applies the last positive size again.
void TAcsAudioOut::SetBufferSize(int size) {
    if (driver_) driver_->SetBufferSize(size);
    if (size > 0) SetConfiguredBufferSize(size);
}

TAcsPrefetchMode TAcsAudioOut::GetPrefetchMode() const {
    return driver_ ? driver_->PrefetchMode() : PrefetchMode();
}

// Stored in the component as well, because Run sets the driver's mode from the stored value each
// time it starts one.
void TAcsAudioOut::SetPrefetch(TAcsPrefetchMode mode) {
    SetPrefetchMode(mode);
    if (driver_) driver_->SetPrefetchMode(mode);
}

void TAcsAudioOut::PrepareOutput() {
    if (driver_) driver_->PrepareOutput();
}

bool TAcsAudioOut::OutputStep(bool abort) {
    return driver_ ? driver_->OutputStep(abort) : false;
}

void TAcsAudioOut::CloseOutput() {
    if (driver_) driver_->CloseOutput();
}

void TAcsAudioOut::Run() {
    if (!driver_) SelectDefaultDriver();
    if (!driver_) return;
    // A run in progress goes on untouched: resizing the ring now would reallocate the memory the
    // device is still playing from.
    if (driver_->Active()) return;
    driver_->SetBufferSize(ConfiguredBufferSize());
    driver_->SetPrefetchMode(PrefetchMode());
    driver_->Run();
}

void TAcsAudioOut::Stop() {
    if (driver_) driver_->Stop();
}

void TAcsAudioOut::Pause() {
    if (driver_) driver_->Pause();
}

void TAcsAudioOut::Resume() {
    if (driver_) driver_->Resume();
}

TAcsRunIncidents TAcsAudioOut::RunIncidents() {
    return driver_ ? driver_->RunIncidents() : TAcsRunIncidents{};
}

// Without a driver the index is still kept, and SetDriver hands it to the next one. The index is
// not checked here.
void TAcsAudioOut::SetDevice(int index) {
    if (!driver_) SelectDefaultDriver();
    device_ = index;
    if (driver_) driver_->SetDevice(index);
}

int TAcsAudioOut::DeviceCount() {
    if (!driver_) SelectDefaultDriver();
    return driver_ ? driver_->DeviceCount() : 0;
}

// Unlike DeviceCount, this does not choose a default driver: info stays as it was until a driver
// exists, so call DeviceCount first.
void TAcsAudioOut::DeviceInfo(int index, TAcsDeviceInfo& info) {
    if (driver_) driver_->DeviceInfo(index, info);
}

// The old driver is destroyed before the lookup, even if the same name is given, which ends any
// output in progress. An unknown name leaves the component without a driver, while an empty one
// changes nothing. If a name is registered twice, the earlier entry is used.
void TAcsAudioOut::SetDriver(const std::string& name) {
    if (name.empty()) return;
    driver_.reset();
    for (const auto& entry : OutDriverInfos()) {
        if (entry.DriverName != name) continue;
        auto driver = entry.DrvClass();
        driver->SetDevice(device_);
        driverName_ = entry.DriverName;
        driverPriority_ = entry.Priority;
        driver_ = std::move(driver);
        if (TAcsCustomInput* in = Input()) driver_->SetInput(in);
        // The component's handler is looked up when the event fires, not copied now. Handlers
        // assigned later are thus still called, and they carry over to the next driver. The sender
        // is passed on as the driver gave it.
        driver_->OnDone = [this](TAcsComponent* sender) {
            if (OnDone) OnDone(sender);
        };
        driver_->OnProgress = [this](TAcsComponent* sender) {
            if (OnProgress) OnProgress(sender);
        };
        driver_->OnThreadException = [this](TAcsComponent* sender, const std::exception& e) {
            if (OnThreadException) OnThreadException(sender, e);
        };
        driver_->OnRunIncidents = [this](TAcsComponent* sender, const TAcsRunIncidents& i) {
            if (OnRunIncidents) OnRunIncidents(sender, i);
        };
        if (ConfiguredBufferSize() >= 1) driver_->SetBufferSize(ConfiguredBufferSize());
        return;
    }
}

// With priorities 5, 0, 3 and 99999 the entry with 3 is taken: 0 and 99999 lie outside the range.
// On equal priorities the strict comparison keeps the one registered first. If none qualifies, the
// name stays "No Driver" and driver_ stays null, which callers must check.
void TAcsAudioOut::SelectDefaultDriver() {
    driverName_ = "No Driver";
    const TAcsOutDriverInfo* best = nullptr;
    for (const auto& entry : OutDriverInfos())
        if (entry.Priority > 0 && entry.Priority < 99999 &&
            (!best || entry.Priority < best->Priority))
            best = &entry;
    if (best) SetDriver(std::string(best->DriverName));
}

int TAcsAudioOut::OutDriverCount() {
    return static_cast<int>(OutDriverInfos().size());
}

// The index is the position in registration order; one out of range gives an empty name, which
// SetDriver ignores.
std::string TAcsAudioOut::OutDriverName(int index) {
    const auto& table = OutDriverInfos();
    if (index < 0 || index >= static_cast<int>(table.size())) return {};
    return table[static_cast<std::size_t>(index)].DriverName;
}

} // namespace nelvora
