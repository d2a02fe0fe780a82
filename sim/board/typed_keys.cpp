#include "board/typed_keys.h"

namespace sim {

bool takes_typed_key(MfsUart& channel) {
    constexpr uint32_t kScrRxe = 0x02;  // receiver enabled
    return (channel.reg("SCR")->value & kScrRxe) && channel.line_pending() == 0 && !(channel.status() & MfsUart::kRdrf);
}

void TypedKeys::feed(MfsUart& channel) {
    if (keys_.empty() || !takes_typed_key(channel)) return;
    channel.receive(MfsUart::RxFrame{static_cast<uint8_t>(keys_[0])});
    keys_.erase(0, 1);
}

}  // namespace sim
