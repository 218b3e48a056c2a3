// The places of the HTTP listener's connections under its cap, by peer address, and which of
// them still wait for their whole request (head and body), oldest first: who gets a place, and
// whose place a newcomer takes. The accept strand admits; each connection marks its request
// whole and gives its place back from its own strand. One mutex, held for a few pointer moves.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "platform/mutex.h"

namespace kavrel::http {

class ConnectionTable {
  struct Peer;

 public:
  // One connection's entry, a member of the connection; only the table touches its fields.
  class Place {
   public:
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    friend class ConnectionTable;
    Peer* peer_ = nullptr;  // set while admitted and not taken
    std::weak_ptr<void> owner_;
    std::list<Place*>::iterator in_all_, in_peer_;
    bool waiting_ = false;  // in the waiting lists
  };

  // cap places in all; one peer address holds at most per_address of them (at least 1).
  ConnectionTable(std::size_t cap, std::size_t per_address);
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;
  std::size_t cap() const { return cap_; }
  std::size_t per_address() const { return per_address_; }

  enum class Outcome {
    free_place,       // admitted to a free place
    took_oldest,      // admitted in the place of the connection waiting longest of all
    took_own_oldest,  // its address held its share: admitted in the place of that address's
                      // connection waiting longest
    full,             // refused: every place taken and no request unfinished
    address_full,     // refused: its address holds its share and none of its requests is unfinished
  };
  struct Admission {
    Outcome outcome = Outcome::full;
    // The connection whose place was taken, to be closed on its own strand; null when there was
    // a free place, when refused, or when that connection was going away anyway.
    std::shared_ptr<void> evicted;
    bool admitted() const { return outcome != Outcome::full && outcome != Outcome::address_full; }
  };
  // A place for a newly accepted connection (place, held by owner) from address: its address
  // below its share and a free place, else the place of the connection that has waited longest
  // for its whole request, of its own address when that holds its share and of any address
  // otherwise; else none. An admitted connection waits for its whole request.
  Admission admit(Place& place, const std::string& address, std::weak_ptr<void> owner) EXCLUDES(mutex_);
  // Its request is whole (or is answered or dropped before that): it can no longer be pushed out.
  void request_whole(Place& place) EXCLUDES(mutex_);
  // The connection goes: its place comes free unless a newcomer took it. Also for a place that
  // was never admitted.
  void release(Place& place) EXCLUDES(mutex_);

  // Places taken, in all and by one address.
  std::size_t held() const EXCLUDES(mutex_);
  std::size_t held_by(const std::string& address) const EXCLUDES(mutex_);

 private:
  // What one peer address holds: its places and its connections still waiting, oldest first.
  struct Peer {
    std::string address;
    std::size_t held = 0;
    std::list<Place*> waiting;
  };
  void leave_waiting(Place& place) REQUIRES(mutex_);
  void leave(Place& place) REQUIRES(mutex_);  // out of the waiting lists and its peer

  const std::size_t cap_;
  const std::size_t per_address_;
  mutable platform::Mutex mutex_;
  std::size_t held_ GUARDED_BY(mutex_) = 0;       // places taken
  std::list<Place*> waiting_ GUARDED_BY(mutex_);  // admitted, request not whole yet; oldest first
  std::map<std::string, Peer, std::less<>> peers_ GUARDED_BY(mutex_);  // addresses that hold a place
};

// The share of `cap` places one peer address may hold: half, at least one.
std::size_t address_share(std::size_t cap);

}  // namespace kavrel::http
