// The test hook of the engines' order (test_order.cpp). Users never need it;
// tests/support/kavelin_run.h lists it for the tests.
//
//   KAVELIN_DIST_TEST_REVERSE (any value)
//     An engine that is called with one stage at a time (the local engine) is
//     handed each stage's tasks from the last, one at a time, as an engine
//     runs them that ends later tasks first; its first failure stops the
//     rest, as always. Another engine is used as it is.
//
// The hook reaches the engine from outside: with the variable set, the driver
// runs its tasks on the engine behind a decorator of the Engine interface,
// which turns each stage round on the way in and its results back on the way
// out.
#ifndef KAVELIN_DIST_TEST_ORDER_H
#define KAVELIN_DIST_TEST_ORDER_H

#include <memory>

#include "engine/engines.h"

// The engine the driver runs its tasks on: the one it was given, or that one
// behind the decorator of KAVELIN_DIST_TEST_REVERSE.
class TestOrder {
  public:
    explicit TestOrder(const Engine &given);
    const Engine &engine() const {
        return reversed_ ? *reversed_ : given_;
    }

  private:
    const Engine &given_;
    std::unique_ptr<const Engine> reversed_;
};

#endif  // KAVELIN_DIST_TEST_ORDER_H
