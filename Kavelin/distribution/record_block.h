// A block of an input's point records, as the record loop takes it from the
// input reader, and the hold on the reader's slot that its bytes live in:
// whoever copies from the block later (the tile writers) holds the slot and
// releases it through the block, without knowing the reader.
#ifndef KAVELIN_RECORD_BLOCK_H
#define KAVELIN_RECORD_BLOCK_H

#include <cstddef>
#include <string>

struct GatheredBlock;

// The owner of the slots that blocks live in.
class BlockSlots {
  public:
    // One more hold on slot `slot`.
    virtual void hold(unsigned slot) = 0;
    // Drops one hold on slot `slot`; any thread may, once for each hold.
    virtual void drop(unsigned slot) = 0;

  protected:
    ~BlockSlots() = default;
};

// A hold on a block's slot, taken by hold_slot(): released once, by
// whoever has done with the block's bytes.
struct SlotHold {
    BlockSlots *owner = nullptr;
    unsigned slot = 0;

    void release() const {
        owner->drop(slot);
    }
};

struct RecordBlock {
    const unsigned char *records = nullptr;
    size_t count = 0;   // whole records read
    size_t wanted = 0;  // records asked for: more than `count` when the input ended
    const GatheredBlock *gathered = nullptr;  // its runs per span tile, or null: not gathered
    BlockSlots *owner = nullptr;              // of the slot its bytes live in
    unsigned slot = 0;
    // Why a LAZ input's block holds fewer records than wanted (its chunk
    // could not be read or decoded), in the codec's words; null otherwise.
    const std::string *fault = nullptr;

    // One more hold on the block's slot, for a copy of its bytes made later.
    SlotHold hold_slot() const {
        owner->hold(slot);
        return SlotHold{owner, slot};
    }
};

#endif  // KAVELIN_RECORD_BLOCK_H
