// The distribution's helper threads: each one serves whichever part of the
// pipeline has work, asking the parts in the order of priority they were
// handed in (the tile writers' lanes, then the input reader's next blocks),
// so that the threads follow the survey: records flown in long strips keep
// most of them reading and gathering, records in any order keep more of
// them copying and writing.
//
// The parts tell the helpers when they have new work (Wakeup::poke); an idle
// helper waits until then. A part's own state stays under its own lock; the
// pool only asks each part, without waiting, to carry out one piece of work
// (JobSource::serve_one).
//
// Use: construct with the count of helpers, hand the parts to serve(), once,
// before any work is handed to them; stop() (or the destructor) ends the
// helpers once the parts have nothing more in hand.
#ifndef KAVELIN_WORK_POOL_H
#define KAVELIN_WORK_POOL_H

#include <atomic>
#include <initializer_list>
#include <thread>
#include <vector>

#include "distribution/job_source.h"
#include "distribution/wakeup.h"

class WorkPool {
  public:
    // Starts `threads` helpers (fewer if the system refuses more); they
    // wait until parts are given to them.
    explicit WorkPool(unsigned threads);
    ~WorkPool();
    WorkPool(const WorkPool &) = delete;
    WorkPool &operator=(const WorkPool &) = delete;

    unsigned threads() const {
        return static_cast<unsigned>(threads_.size());
    }
    Wakeup &wakeup() {
        return wake_;
    }
    // The parts the helpers serve from now on, in their order of priority.
    // Called once, before any work is handed to them.
    void serve(std::initializer_list<JobSource *> parts);
    // Ends the helpers, once they have carried out the piece of work they
    // are at. The parts must be served no longer when they end.
    void stop();

  private:
    void helper_main();
    bool serve_one();

    Wakeup wake_;
    std::vector<JobSource *> parts_;  // fixed once serving_ is set
    std::atomic<bool> serving_{false};
    std::vector<std::thread> threads_;
};

#endif  // KAVELIN_WORK_POOL_H
