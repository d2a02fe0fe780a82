#include "models/base_timer.h"

#include <cmath>

namespace sim {

namespace {
// Timer control.
constexpr uint32_t kStrg = 1u << 0;  // software start (command)
constexpr uint32_t kCten = 1u << 1;  // count enable
constexpr uint32_t kMdse = 1u << 2;  // one-shot: a single period per start
constexpr uint32_t kOsel = 1u << 3;  // output polarity swapped
constexpr unsigned kFmdShift = 4;    // function mode, bits 6:4
constexpr uint32_t kFmdMask = 7u << kFmdShift;
constexpr uint32_t kFmdPwm = 1u << kFmdShift;
constexpr uint32_t kPmsk = 1u << 10;  // output held at its resting level
constexpr unsigned kCksShift = 12;    // count clock select, bits 14:12 (bit 3 in control 2)
// Interrupt control: request flags (hardware sets them, writing 0 clears,
// writing 1 leaves them) and their enables.
constexpr uint8_t kUdir = 1u << 0;  // underflow
constexpr uint8_t kDtir = 1u << 1;  // duty match
constexpr uint8_t kTgir = 1u << 2;  // start trigger
constexpr uint8_t kRequests = kUdir | kDtir | kTgir;
constexpr uint8_t kEnables = 0x70;  // each request's enable, four bits above it
constexpr unsigned kEnableShift = 4;

const char* const kNames[4][6] = {
    {"BT0_PCSR", "BT0_PDUT", "BT0_TMR", "BT0_TMCR", "BT0_STC", "BT0_TMCR2"},
    {"BT1_PCSR", "BT1_PDUT", "BT1_TMR", "BT1_TMCR", "BT1_STC", "BT1_TMCR2"},
    {"BT2_PCSR", "BT2_PDUT", "BT2_TMR", "BT2_TMCR", "BT2_STC", "BT2_TMCR2"},
    {"BT3_PCSR", "BT3_PDUT", "BT3_TMR", "BT3_TMCR", "BT3_STC", "BT3_TMCR2"},
};
}  // namespace

BaseTimers::BaseTimers(Timebase& tb, const ClockUnit& clock)
    : RegisterBlock("base timers", "BT", kBase, 0x100), tb_(tb), clock_(clock) {
    for (unsigned ch = 0; ch < 4; ++ch) {
        const uint32_t o = kStride * ch;
        const char* const* n = kNames[ch];
        if (!modelled(ch)) {
            for (auto [name, off, width] : {std::tuple{n[0], 0x00u, 2u}, {n[1], 0x04u, 2u}, {n[2], 0x08u, 2u},
                                            {n[3], 0x0Cu, 2u}, {n[4], 0x10u, 1u}, {n[5], 0x11u, 1u}})
                unimplemented(name, o + off, width);
            continue;
        }
        Channel& chan = at(ch);
        chan.pcsr =
            &define(n[0], o + 0x00, 2).field("CYCLE", 0, 16, Access::ReadWrite).writes([this, ch](uint32_t, uint32_t) {
                Channel& c = at(ch);
                if (c.running) reanchor(c);  // the new cycle is loaded at the next underflow
                changed(ch);
            });
        chan.pdut = &define(n[1], o + 0x04, 2)
                         .field("DUTY", 0, 16, Access::ReadWrite)
                         .writes([this, ch](uint32_t v, uint32_t old) {
                             Channel& c = at(ch);
                             if (c.running) {
                                 // Requests up to now count with the duty as it was.
                                 c.latched |= raised(c, c.since, tb_.now(), old);
                                 c.since = tb_.now();
                             }
                             if (recording_) c.duty_log.push_back({tb_.now(), static_cast<uint16_t>(v), duty_seq_++});
                             changed(ch);
                         });
        define(n[2], o + 0x08, 2, 0x0000, Access::ReadOnly)
            .field("COUNT", 0, 16, Access::ReadOnly)
            .reads([this, ch](uint32_t) { return uint32_t(counter(ch)); });
        chan.tmcr = &define(n[3], o + 0x0C, 2)
                         .bit("STRG", 0, Access::WriteOnly)
                         .bit("CTEN", 1, Access::ReadWrite)
                         .bit("MDSE", 2, Access::ReadWrite)
                         .bit("OSEL", 3, Access::ReadWrite)
                         .field("FMD", 4, 3, Access::ReadWrite)
                         .bit("T32", 7, Access::Unimplemented)       // 32-bit cascade of two channels
                         .field("EGS", 8, 2, Access::Unimplemented)  // trigger input edge: no trigger inputs here
                         .bit("PMSK", 10, Access::ReadWrite)
                         // Restart on a trigger: stored. The model restarts on every
                         // software start, as the chip does with RTGEN set (the LED
                         // driver sets it); the only trigger here is that start.
                         .bit("RTGEN", 11, Access::ReadWrite)
                         .field("CKS", 12, 3, Access::ReadWrite)
                         .writes([this, ch](uint32_t v, uint32_t old) { control_written(ch, v, old); });
        // Request flags: the hardware sets them, writing 0 clears, writing 1
        // leaves them; their enables gate the channel's interrupt request.
        chan.stc = &define(n[4], o + 0x10, 1)
                        .bit("UDIR", 0, Access::WriteZeroToClear)
                        .bit("DTIR", 1, Access::WriteZeroToClear)
                        .bit("TGIR", 2, Access::WriteZeroToClear)
                        .bit("UDIE", 4, Access::ReadWrite)
                        .bit("DTIE", 5, Access::ReadWrite)
                        .bit("TGIE", 6, Access::ReadWrite)
                        .reads([this, ch](uint32_t stored) {
                            const Channel& c = at(ch);
                            uint8_t req = c.latched;
                            if (c.running) req |= raised(c, c.since, tb_.now(), c.pdut->value);
                            return (stored & kEnables) | req;
                        })
                        .writes([this, ch](uint32_t v, uint32_t) {
                            Channel& c = at(ch);
                            settle(c);
                            c.latched &= static_cast<uint8_t>(v | ~kRequests);
                            update_request(ch);
                        });
        chan.tmcr2 =
            &define(n[5], o + 0x11, 1).bit("CKS3", 0, Access::ReadWrite).writes([this, ch](uint32_t, uint32_t) {
                const uint32_t ctl = at(ch).tmcr->value;
                control_written(ch, ctl, ctl);
            });
    }
    reset();
}

void BaseTimers::reset_state() {
    for (Channel& c : chan_) {
        c.running = false;
        c.anchor = c.since = 0;
        c.start = c.reload = c.frozen = 0;
        c.tick = 0;
        c.latched = 0;
    }
    // (changed() below reports the requests, now low.)
    for (unsigned ch = kFirst; ch < kFirst + kCount; ++ch) changed(ch);
}

uint16_t BaseTimers::cycle(unsigned ch) const { return static_cast<uint16_t>(at(ch).pcsr->value); }
uint16_t BaseTimers::duty(unsigned ch) const { return static_cast<uint16_t>(at(ch).pdut->value); }

bool BaseTimers::pwm_mode(unsigned ch) const { return (at(ch).tmcr->value & kFmdMask) == kFmdPwm; }

uint64_t BaseTimers::tick_cycles(const Channel& c) const {
    static const unsigned prescale[16] = {1, 4, 16, 128, 256, 0, 0, 0, 512, 1024, 2048, 0, 0, 0, 0, 0};
    // Codes 5 to 7 select an external clock input, which nothing drives here.
    const unsigned code = ((c.tmcr->value >> kCksShift) & 7) | ((c.tmcr2->value & 1) << 3);
    const double core_per_bus = clock_.core_hz() / clock_.apb1_hz();
    return static_cast<uint64_t>(std::llround(prescale[code] * core_per_bus));
}

uint64_t BaseTimers::position(const Channel& c, uint64_t t) const {
    if (c.tick == 0 || t <= c.anchor) return 0;
    return (t - c.anchor) / c.tick;
}

uint32_t BaseTimers::count_at(const Channel& c, uint64_t pos) const {
    if (pos <= c.start) return static_cast<uint32_t>(c.start - pos);
    return static_cast<uint32_t>(c.reload - (pos - c.start - 1) % (uint64_t(c.reload) + 1));
}

uint64_t BaseTimers::hits(const Channel& c, uint32_t value, uint64_t pos) const {
    uint64_t n = 0;
    if (value <= c.start && c.start - value <= pos) ++n;
    if (value <= c.reload) {
        const uint64_t first = uint64_t(c.start) + 1 + (c.reload - value);
        if (pos >= first) n += 1 + (pos - first) / (uint64_t(c.reload) + 1);
    }
    return n;
}

uint8_t BaseTimers::raised(const Channel& c, uint64_t from, uint64_t to, uint32_t duty) const {
    const uint64_t p0 = position(c, from), p1 = position(c, to);
    if (p1 <= p0) return 0;
    // An underflow is the clock after the counter showed 0.
    auto underflows = [&](uint64_t p) { return p == 0 ? 0 : hits(c, 0, p - 1); };
    uint8_t r = 0;
    if (underflows(p1) > underflows(p0)) r |= kUdir;
    if (hits(c, duty, p1) > hits(c, duty, p0)) r |= kDtir;
    return r;
}

void BaseTimers::settle(Channel& c) {
    if (c.running) c.latched |= raised(c, c.since, tb_.now(), c.pdut->value);
    c.since = tb_.now();
}

void BaseTimers::reanchor(Channel& c) {
    settle(c);
    const uint64_t p = position(c, tb_.now());
    c.start = count_at(c, p);
    c.anchor += p * c.tick;
    c.reload = c.pcsr->value;
    c.since = c.anchor;
}

void BaseTimers::control_written(unsigned ch, uint32_t value, uint32_t) {
    Channel& c = at(ch);
    const uint32_t ctl = c.tmcr->value;
    const bool pwm = (ctl & kFmdMask) == kFmdPwm;
    if (c.running && (!(ctl & kCten) || !pwm)) {
        settle(c);
        c.frozen = count_at(c, position(c, tb_.now()));
        c.running = false;
    } else if (c.running && tick_cycles(c) != c.tick) {
        reanchor(c);
        c.tick = tick_cycles(c);
    }
    if ((value & kStrg) && (ctl & kCten) && pwm) {
        settle(c);
        c.running = true;
        c.tick = tick_cycles(c);
        c.anchor = c.since = tb_.now();
        c.start = c.reload = c.pcsr->value;
        c.latched |= kTgir;
    }
    changed(ch);
}

uint16_t BaseTimers::counter(unsigned ch) const {
    const Channel& c = at(ch);
    return static_cast<uint16_t>(c.running ? count_at(c, position(c, tb_.now())) : c.frozen);
}

uint64_t BaseTimers::period_cycles(unsigned ch) const {
    const Channel& c = at(ch);
    return tick_cycles(c) * (uint64_t(cycle(ch)) + 1);
}

double BaseTimers::low_share(unsigned ch) const {
    const Channel& c = at(ch);
    const uint32_t ctl = c.tmcr->value;
    double pulse = 0;
    if (c.running && c.tick && !(ctl & (kPmsk | kMdse)) && duty(ch) <= cycle(ch))
        pulse = (duty(ch) + 1.0) / (cycle(ch) + 1.0);
    return (ctl & kOsel) ? 1.0 - pulse : pulse;
}

void BaseTimers::changed(unsigned ch) {
    update_request(ch);
    for (auto& f : on_change) f(ch);
}

bool BaseTimers::request(unsigned ch) const {
    const Channel& c = at(ch);
    return (c.latched & (c.stc->value >> kEnableShift) & kRequests) != 0;
}

void BaseTimers::update_request(unsigned ch) {
    Channel& c = at(ch);
    const bool level = request(ch);
    if (level == c.request) return;
    c.request = level;
    if (on_request) on_request(ch, level);
}

}  // namespace sim
