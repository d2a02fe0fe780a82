/*
 * Passes queued keys to a serial channel singly, removing each one once it is handed over.
 */
#include "board/typed_keys.h"

namespace sim {

bool takes_typed_key(MfsUart& channel) { return channel.receiver_idle(); }

void TypedKeys::feed(MfsUart& channel) {
    if (keys_.empty() || !takes_typed_key(channel)) return;
    channel.receive(MfsUart::RxFrame{static_cast<uint8_t>(keys_[0])});
    keys_.erase(0, 1);
}

}  // namespace sim
