// The per-channel state of the layered items after the point record (RGB14,
// RGBNIR14, BYTE14): a value's last state and models for each of the four
// contexts, and the choice of the last value the way every writer of the
// format makes it: the last value of the context coded before, except when a
// context is met for the first time (then it starts from that value).
#pragma once

#include <memory>
#include <utility>

namespace laz {

template <class State>
class ChannelContexts {
  public:
    template <class... Args>
    void first(unsigned context, Args &&...args) {
        contexts_[context] = std::make_unique<State>(std::forward<Args>(args)...);
        last_context_ = context;
    }
    // The context's state and the last value to predict from (and to
    // update), for a record in the given context; a context met for the
    // first time starts from the last value.
    template <class... Args>
    State &select(unsigned context, typename State::Value *&last, Args &&...args) {
        last = &contexts_[last_context_]->last;
        if (!contexts_[context]) {
            contexts_[context] = std::make_unique<State>(std::forward<Args>(args)...);
            contexts_[context]->last = *last;
            last = &contexts_[context]->last;
        }
        last_context_ = context;
        return *contexts_[context];
    }
    // The last value of the context coded before.
    typename State::Value &last_value() {
        return contexts_[last_context_]->last;
    }

  private:
    std::unique_ptr<State> contexts_[4];
    unsigned last_context_ = 0;
};

}  // namespace laz
