/*
 * Reads the wall clock as a local day count, and sleeps.
 */
#include "SysTime.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace nelvora {

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    // 25569 days lie between 1899-12-30 and the Unix epoch.
    double seconds = static_cast<double>(ts.tv_sec + local.tm_gmtoff) + ts.tv_nsec / 1e9;
    // Local noon on 1 January 1970 gives 43200 / 86400 + 25569 = 25569.5.
    return seconds / 86400.0 + 25569.0;
}

void Sleep(int milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace nelvora
