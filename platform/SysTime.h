#pragma once
// Local time as days since 30 December 1899 with the time of day as the fraction (so one second
// is 1/86400), and sleeping.

namespace nelvora {

double Now();
void Sleep(int milliseconds);

} // namespace nelvora
