// Where the distribution's idle helper threads wait for new work: the parts
// that hand work to the helpers poke it, and an idle helper waits until a
// poke comes after the last one it saw, or until the helpers are told to
// quit. It knows nothing of the parts or of the pool.
#ifndef KAVELIN_WAKEUP_H
#define KAVELIN_WAKEUP_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

class Wakeup {
  public:
    // Tells up to `helpers` idle helpers that there is new work.
    void poke(unsigned helpers = 1);
    void poke_all();
    // The count of pokes so far, to wait after; false once the helpers are
    // to quit.
    bool current(uint64_t *seen);
    // Waits until a poke comes after `seen`; false once the helpers are to
    // quit.
    bool wait_after(uint64_t seen);
    // Tells every helper, waiting or not, to quit.
    void quit();

  private:
    std::mutex lock_;
    std::condition_variable idle_;
    uint64_t epoch_ = 0;  // counts the pokes
    unsigned waiting_ = 0;
    bool quit_ = false;
};

#endif  // KAVELIN_WAKEUP_H
