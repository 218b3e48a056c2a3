// The connection cap's rules, without sockets: who gets a place, whose place a newcomer takes
// (the connection waiting longest for its whole request, head or body; of its own address when
// that holds its share), who is refused, and that every place comes back.
#include "http/connection_table.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kavrel::http {
namespace {

using Outcome = ConnectionTable::Outcome;

// Connections by name, each with its place and an owner the table may hand back.
struct Connections {
  struct One {
    ConnectionTable::Place place;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
  };
  std::map<std::string, std::unique_ptr<One>> by_name;
  One& operator[](const std::string& name) {
    auto& one = by_name[name];
    if (!one) one = std::make_unique<One>();
    return *one;
  }
  // The name of the connection an owner belongs to ("" for none).
  std::string name_of(const std::shared_ptr<void>& owner) const {
    for (const auto& [name, one] : by_name) {
      if (owner && one->owner.get() == owner.get()) return name;
    }
    return "";
  }
};

std::string outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::free_place: return "free place";
    case Outcome::took_oldest: return "took oldest";
    case Outcome::took_own_oldest: return "took own oldest";
    case Outcome::full: return "full";
    case Outcome::address_full: return "address full";
  }
  return "?";
}

// One step of a case: 'a' admits `name` from `address` and expects `outcome` and the evicted
// connection's name ("" none); 'w' marks its request whole; 'r' releases it.
struct Step {
  char op;
  const char* name;
  const char* address = "";
  Outcome outcome = Outcome::free_place;
  const char* evicted = "";
};

struct Case {
  const char* name;
  std::size_t cap, per_address;
  std::vector<Step> steps;
  std::size_t held;                                // places taken at the end
  std::map<std::string, std::size_t> held_by = {}; // by address, at the end
};

TEST(ConnectionTable, NewcomersTakeThePlaceOfTheLongestUnfinishedRequestWithinTheAddressShare) {
  const Case cases[] = {
      {"at the cap the oldest unfinished request goes, head or body, whatever its address",
       4, 4,
       {{'a', "a1", "A"}, {'a', "b1", "B"}, {'a', "a2", "A"}, {'a', "c1", "C"},
        {'w', "b1"},  // its request is whole (being served): never pushed out
        {'a', "d1", "D", Outcome::took_oldest, "a1"},
        {'a', "d2", "D", Outcome::took_oldest, "a2"},
        {'a', "e1", "E", Outcome::took_oldest, "c1"}},
       4, {{"A", 0}, {"B", 1}, {"C", 0}, {"D", 2}, {"E", 1}}},
      {"with every request whole, newcomers are refused until a place comes free",
       2, 2,
       {{'a', "a1", "A"}, {'a', "b1", "B"}, {'w', "a1"}, {'w', "b1"},
        {'a', "c1", "C", Outcome::full},
        {'r', "b1"},
        {'a', "c2", "C", Outcome::free_place}},
       2, {{"A", 1}, {"B", 0}, {"C", 1}}},
      {"an address at its share takes its own oldest place, though others are free",
       10, 2,
       {{'a', "a1", "A"}, {'a', "b1", "B"}, {'a', "a2", "A"},
        {'a', "a3", "A", Outcome::took_own_oldest, "a1"},
        {'a', "a4", "A", Outcome::took_own_oldest, "a2"},
        {'a', "b2", "B", Outcome::free_place}},
       4, {{"A", 2}, {"B", 2}}},
      {"an address at its share with every request whole is refused; others are not",
       10, 2,
       {{'a', "a1", "A"}, {'a', "a2", "A"}, {'w', "a1"}, {'w', "a2"},
        {'a', "a3", "A", Outcome::address_full},
        {'a', "b1", "B", Outcome::free_place},
        {'r', "a1"},
        {'a', "a4", "A", Outcome::free_place}},
       3, {{"A", 2}, {"B", 1}}},
      {"at the cap an address below its share takes the oldest of another address",
       3, 2,
       {{'a', "a1", "A"}, {'a', "a2", "A"}, {'a', "b1", "B"},
        {'a', "c1", "C", Outcome::took_oldest, "a1"},
        {'a', "a3", "A", Outcome::took_oldest, "a2"},  // A was down to one place
        {'a', "b2", "B", Outcome::took_oldest, "b1"}},
       3, {{"A", 1}, {"B", 1}, {"C", 1}}},
      {"a place taken by a newcomer is not given back twice; a refused one never counted",
       2, 1,
       {{'a', "a1", "A"}, {'a', "a2", "A", Outcome::took_own_oldest, "a1"},
        {'r', "a1"},  // the evicted one goes: its place is a2's now
        {'w', "a2"},
        {'a', "a3", "A", Outcome::address_full},
        {'r', "a3"},
        {'a', "b1", "B"},
        {'r', "a2"}, {'r', "b1"}},
       0, {{"A", 0}, {"B", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTable table(c.cap, c.per_address);
    Connections connections;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string(1, step.op) + " " + step.name);
      Connections::One& one = connections[step.name];
      if (step.op == 'w') {
        table.request_whole(one.place);
      } else if (step.op == 'r') {
        table.release(one.place);
      } else {
        const ConnectionTable::Admission admission = table.admit(one.place, step.address, one.owner);
        EXPECT_EQ(outcome_text(admission.outcome), outcome_text(step.outcome));
        EXPECT_EQ(connections.name_of(admission.evicted), step.evicted);
      }
    }
    EXPECT_EQ(table.held(), c.held);
    for (const auto& [address, held] : c.held_by) EXPECT_EQ(table.held_by(address), held) << address;
  }
}

// A connection whose last owner is already going (its destructor waits for the table's lock)
// loses its place all the same; none is handed back, and its release frees nothing.
TEST(ConnectionTable, AnEvictedConnectionAlreadyGoingIsNotHandedBack) {
  ConnectionTable table(1, 1);
  ConnectionTable::Place going, newcomer;
  auto owner = std::make_shared<int>(0);
  ASSERT_EQ(table.admit(going, "A", owner).outcome, Outcome::free_place);
  owner.reset();
  const ConnectionTable::Admission admission = table.admit(newcomer, "B", std::make_shared<int>(1));
  EXPECT_EQ(admission.outcome, Outcome::took_oldest);
  EXPECT_EQ(admission.evicted, nullptr);
  table.release(going);
  EXPECT_EQ(table.held(), 1u);
  EXPECT_EQ(table.held_by("B"), 1u);
  table.release(newcomer);
  EXPECT_EQ(table.held(), 0u);
}

}  // namespace
}  // namespace kavrel::http
