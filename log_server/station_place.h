// The station's current place (POST /satstation): the own grid, grid line or corner and state
// that QSOs without their own get, for controllers without GPS; empty: the settings' home. Kept
// in the logbook (table own_station_place) across restarts. Route threads read and set it;
// the log server builds one at start-up, after the logbook is created.
#pragma once

#include <memory>
#include <string>

#include "logbook/logbook_writer.h"
#include "logbook/own_station.h"
#include "platform/mutex.h"

namespace kavrel::log_server {

class StationPlace {
 public:
  // Creates the table when missing and reads the place kept there (a place that no longer
  // passes check_own_station is dropped: home).
  // The writer outlives the place (both are the log server's, or a test's).
  explicit StationPlace(logbook::LogbookWriter& writer);

  logbook::OwnStation current() const EXCLUDES(mutex_);
  // Keeps place (checked by the caller) in the logbook, then makes it current; returns whether it
  // changed. Throws what the write throws, the current place then unchanged.
  bool set(const logbook::OwnStation& place) EXCLUDES(mutex_);

 private:
  logbook::LogbookWriter& writer_;
  mutable platform::Mutex mutex_;  // held across set's write, so sets keep their order
  logbook::OwnStation place_ GUARDED_BY(mutex_);
};

// The console line of a place: "[STATION] Own station for the QSOs that follow: MY_GRIDSQUARE
// FN42aa, MY_VUCC_GRIDS ..., MY_STATE ..." (those set), or "... home (MY_GRIDSQUARE <home> of
// settings.ini)" for an empty place.
std::string station_place_line(const logbook::OwnStation& place, const std::string& home);

}  // namespace kavrel::log_server
