// The connection cap's bookkeeping (see connection_table.h): places by peer address and the
// connections still waiting for their whole request, oldest first.
#include "http/connection_table.h"

#include <algorithm>

namespace kavrel::http {

std::size_t address_share(std::size_t cap) { return std::max<std::size_t>(1, cap / 2); }

ConnectionTable::ConnectionTable(std::size_t cap, std::size_t per_address)
    : cap_(cap), per_address_(std::max<std::size_t>(1, per_address)) {}

ConnectionTable::Admission ConnectionTable::admit(Place& place, const std::string& address,
                                                  std::weak_ptr<void> owner) {
  // The list nodes are made before the lock is taken, and spliced in under it (which cannot fail).
  std::list<Place*> in_all{&place}, in_peer{&place};
  platform::MutexLock lock(mutex_);
  const auto existing = peers_.find(address);
  // The evicted owner is null when its last owner is already destroying it (its destructor waits
  // for this lock, then finds its place taken).
  Admission admission;
  Peer* peer = nullptr;
  if (existing != peers_.end() && existing->second.held >= per_address_) {
    // Its share is taken: the newcomer may only take a place of its own address.
    peer = &existing->second;
    if (peer->waiting.empty()) return {Outcome::address_full, nullptr};
    Place& oldest = *peer->waiting.front();
    leave_waiting(oldest);
    oldest.peer_ = nullptr;
    admission = {Outcome::took_own_oldest, oldest.owner_.lock()};
  } else {
    if (held_ >= cap_ && waiting_.empty()) return {Outcome::full, nullptr};
    peer = &peers_.try_emplace(address).first->second;  // may throw: nothing changed yet
    peer->address = address;
    if (held_ < cap_) {
      ++held_;
      admission = {Outcome::free_place, nullptr};
    } else {
      Place& oldest = *waiting_.front();
      Peer* const was = oldest.peer_;
      leave_waiting(oldest);
      oldest.peer_ = nullptr;
      --was->held;
      if (was->held == 0 && was != peer) peers_.erase(peers_.find(was->address));
      admission = {Outcome::took_oldest, oldest.owner_.lock()};
    }
    ++peer->held;
  }
  place.peer_ = peer;
  place.owner_ = std::move(owner);
  place.in_all_ = in_all.begin();
  place.in_peer_ = in_peer.begin();
  waiting_.splice(waiting_.end(), in_all);
  peer->waiting.splice(peer->waiting.end(), in_peer);
  place.waiting_ = true;
  return admission;
}

void ConnectionTable::request_whole(Place& place) {
  platform::MutexLock lock(mutex_);
  leave_waiting(place);
}

void ConnectionTable::release(Place& place) {
  platform::MutexLock lock(mutex_);
  if (!place.peer_) return;  // never admitted, or its place went to a newcomer
  leave_waiting(place);
  Peer* const peer = place.peer_;
  place.peer_ = nullptr;
  --held_;
  if (--peer->held == 0) peers_.erase(peers_.find(peer->address));
}

std::size_t ConnectionTable::held() const {
  platform::MutexLock lock(mutex_);
  return held_;
}

std::size_t ConnectionTable::held_by(const std::string& address) const {
  platform::MutexLock lock(mutex_);
  const auto peer = peers_.find(address);
  return peer == peers_.end() ? 0 : peer->second.held;
}

void ConnectionTable::leave_waiting(Place& place) {
  if (!place.waiting_) return;
  waiting_.erase(place.in_all_);
  place.peer_->waiting.erase(place.in_peer_);
  place.waiting_ = false;
}

}  // namespace kavrel::http
