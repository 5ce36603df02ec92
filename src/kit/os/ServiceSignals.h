// The signals a service answers: SIGINT and SIGTERM stop it, SIGHUP re-reads its configuration.
#pragma once

namespace kit::os {

enum class ServiceSignal { kStop, kReload };

// Blocks the three in the calling thread and every thread it starts afterwards, so only
// WaitForServiceSignal sees them: call it before the service starts its threads.
void BlockServiceSignals();

// Waits for the next of them; `number` gets the signal's number.
ServiceSignal WaitForServiceSignal(int& number);

}  // namespace kit::os
