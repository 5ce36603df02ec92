// The remote calls to the platform's system information service ("QvSysInfoService"): each
// checks that the service runs, asks it over the sealed channel on loopback and gives back the
// answer text, a failure being the single line "SysInfoException=<message>" instead of an
// exception. Client and platform-client answers of data option 0 are kept for a minute in
// process-wide caches.
#pragma once

#include <string>

#include "kit/sys/Classes.h"

namespace qv {

class TQvSysInfoStub {
 public:
  TQvSysInfoStub() = delete;

  // Class operations; each returns the answer or an error entry and never raises.
  static std::string GetClient(const std::string& HLNumber, int DataOption);
  static std::string GetServer(const std::string& HLNumber, int DataOption);
  static std::string GetServers(int TypeSystem);
  static std::string GetPlatformClient();

  // The caches, made at program start and freed at its end (the unit's initialization and
  // finalization); while they do not exist, nothing is cached.
  static void CreateCaches();
  static void FreeCaches();
  // For tests: the entries as stored ("KEY=<hex>LastRead=<date-time>").
  static kit::StringList* ClientCache();
  static kit::StringList* PlatformClientCache();

  // Raises Exception with the Spanish message when the service cannot be evaluated or is not
  // running after waiting for a stopped one (four queries, the re-attempt pause after each).
  static void CheckServiceRunning();
  // The re-attempt pause in seconds, from "Services.Ini" of the maker's data folder.
  static int ReattemptsSleep();
  // The whole time-out of one remote call, connect included: 10 seconds unless set.
  static int CallTimeOutMs();
  static void SetCallTimeOutMs(int milliseconds);
};

// The answer with every CR LF removed, as one error entry line: "SysInfoException=" + message.
std::string SysInfoErrorEntry(const std::string& message);

}  // namespace qv
