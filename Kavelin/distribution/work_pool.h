// The distribution's helper threads: each one serves whichever part of the
// pipeline has work, the tile writers' lanes (tile_outputs.h) or the input
// reader's next blocks (input_reader.h), so that the threads follow the
// survey: records flown in long strips keep most of them reading and
// gathering, records in any order keep more of them copying and writing.
//
// The parts tell the pool when they have new work (Wakeup::poke); an idle
// helper waits until then. A part's own state stays under its own lock; the
// pool only asks each part, without waiting, to carry out one piece of work.
#ifndef KAVELIN_WORK_POOL_H
#define KAVELIN_WORK_POOL_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Where idle helpers wait for new work.
class Wakeup {
  public:
    // Tells up to `helpers` idle helpers that there is new work.
    void poke(unsigned helpers = 1);
    void poke_all();

  private:
    friend class WorkPool;
    std::mutex lock_;
    std::condition_variable idle_;
    uint64_t epoch_ = 0;  // counts the pokes
    unsigned waiting_ = 0;
    bool quit_ = false;
};

class TileWriters;
class InputReader;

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
    // The parts the helpers serve from now on (either may be null). Called
    // once, before any work is handed to them.
    void serve(TileWriters *writers, InputReader *reader);
    // Ends the helpers, once they have carried out the piece of work they
    // are at. The parts must be served no longer when they end.
    void stop();

  private:
    void helper_main();

    Wakeup wake_;
    TileWriters *writers_ = nullptr;  // set under wake_.lock_
    InputReader *reader_ = nullptr;
    std::vector<std::thread> threads_;
};

#endif  // KAVELIN_WORK_POOL_H
