#include "models/base_timer.h"

#include <cmath>

namespace sim {

namespace {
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
        Channel& c = at(ch);
        define(n[0], o + 0x00, 2).field("CYCLE", 0, 16, Access::ReadWrite, &c.cycle).writes([this, ch](uint32_t, uint32_t) {
            Channel& c = at(ch);
            if (c.running) reanchor(c);  // the new cycle is loaded at the next underflow
            changed(ch);
        });
        define(n[1], o + 0x04, 2)
            .field("DUTY", 0, 16, Access::ReadWrite, &c.duty)
            .writes([this, ch](uint32_t v, uint32_t old) {
                Channel& c = at(ch);
                if (c.running) {
                    // Requests up to now count with the duty as it was.
                    latch(c, old);
                    c.since = tb_.now();
                }
                if (recording_) c.duty_log.push_back({tb_.now(), static_cast<uint16_t>(v), duty_seq_++});
                changed(ch);
            });
        define(n[2], o + 0x08, 2, 0x0000, Access::ReadOnly)
            .field("COUNT", 0, 16, Access::ReadOnly)
            .reads([this, ch](uint32_t) { return uint32_t(counter(ch)); });
        define(n[3], o + 0x0C, 2)
            .bit("STRG", 0, Access::WriteOnly, &c.strg)  // software start (a command)
            .bit("CTEN", 1, Access::ReadWrite, &c.cten)  // count enable
            .bit("MDSE", 2, Access::ReadWrite, &c.mdse)  // one-shot: a single period per start
            .bit("OSEL", 3, Access::ReadWrite, &c.osel)  // output polarity swapped
            .field("FMD", 4, 3, Access::ReadWrite, &c.fmd)  // function mode
            .bit("T32", 7, Access::Unimplemented)           // 32-bit cascade of two channels
            .field("EGS", 8, 2, Access::Unimplemented)      // trigger input edge: no trigger inputs here
            .bit("PMSK", 10, Access::ReadWrite, &c.pmsk)    // output held at its resting level
            // Restart on a trigger: stored. The model restarts on every
            // software start, as the chip does with RTGEN set (the LED
            // driver sets it); the only trigger here is that start.
            .bit("RTGEN", 11, Access::ReadWrite)
            .field("CKS", 12, 3, Access::ReadWrite, &c.cks)  // count clock select, bit 3 in TMCR2
            .writes([this, ch](uint32_t v, uint32_t old) { control_written(ch, v, old); });
        // Request flags: the hardware sets them, writing 0 clears, writing 1
        // leaves them; their enables gate the channel's interrupt request.
        define(n[4], o + 0x10, 1)
            .bit("UDIR", 0, Access::WriteZeroToClear, &c.udir)  // underflow
            .bit("DTIR", 1, Access::WriteZeroToClear, &c.dtir)  // duty match
            .bit("TGIR", 2, Access::WriteZeroToClear, &c.tgir)  // start trigger
            .bit("UDIE", 4, Access::ReadWrite, &c.udie)
            .bit("DTIE", 5, Access::ReadWrite, &c.dtie)
            .bit("TGIE", 6, Access::ReadWrite, &c.tgie)
            .reads([this, ch](uint32_t stored) {
                const Channel& c = at(ch);
                uint8_t req = c.latched;
                if (c.running) req |= raised(c, c.since, tb_.now(), c.duty.get());
                return (stored & ~uint32_t(requests(c))) | req;
            })
            .writes([this, ch](uint32_t v, uint32_t) {
                Channel& c = at(ch);
                settle(c);
                c.latched &= static_cast<uint8_t>(v | ~uint32_t(requests(c)));
                update_request(ch);
            });
        define(n[5], o + 0x11, 1).bit("CKS3", 0, Access::ReadWrite, &c.cks3).writes([this, ch](uint32_t, uint32_t) {
            control_written(ch, 0, 0);  // a new count clock; no start
        });
    }
    reset();
}

void BaseTimers::reset_state() {
    for (Channel& c : chan_) {
        c.running = false;
        c.counter.load(0, 0, 0, 0);
        c.since = 0;
        c.latched = 0;
    }
    // (changed() below reports the requests, now low.)
    for (unsigned ch = kFirst; ch < kFirst + kCount; ++ch) changed(ch);
}


namespace {
constexpr uint32_t kFmdPwm = 1;  // function mode: PWM
}  // namespace

bool BaseTimers::pwm_mode(unsigned ch) const { return at(ch).fmd.get() == kFmdPwm; }

uint64_t BaseTimers::tick_cycles(const Channel& c) const {
    static const unsigned prescale[16] = {1, 4, 16, 128, 256, 0, 0, 0, 512, 1024, 2048, 0, 0, 0, 0, 0};
    // Codes 5 to 7 select an external clock input, which nothing drives here.
    const unsigned code = c.cks.get() | (c.cks3.get() << 3);
    const double core_per_bus = clock_.core_hz() / clock_.apb1_hz();
    return static_cast<uint64_t>(std::llround(prescale[code] * core_per_bus));
}

uint8_t BaseTimers::raised(const Channel& c, uint64_t from, uint64_t to, uint32_t duty) const {
    const uint64_t p0 = c.counter.position(from), p1 = c.counter.position(to);
    if (p1 <= p0) return 0;
    uint8_t r = 0;
    if (c.counter.underflows(p1) > c.counter.underflows(p0)) r |= c.udir.mask();
    if (c.counter.arrivals(duty, p1) > c.counter.arrivals(duty, p0)) r |= c.dtir.mask();
    return r;
}

void BaseTimers::latch(Channel& c, uint32_t duty) {
    // Once the underflow and the duty match are both latched, time can add
    // nothing until the firmware clears one (the LED driver never does):
    // nothing to work out at each of its duty writes then.
    const uint8_t timed = c.udir.mask() | c.dtir.mask();
    if (c.running && (c.latched & timed) != timed) c.latched |= raised(c, c.since, tb_.now(), duty);
}

void BaseTimers::settle(Channel& c) {
    latch(c, c.duty.get());
    c.since = tb_.now();
}

void BaseTimers::reanchor(Channel& c) {
    settle(c);
    c.counter.rebase(tb_.now(), c.cycle.get(), c.counter.tick());
    c.since = c.counter.anchor();
}

void BaseTimers::control_written(unsigned ch, uint32_t value, uint32_t) {
    Channel& c = at(ch);
    const bool pwm = pwm_mode(ch);
    if (c.running && (!c.cten.on() || !pwm)) {
        settle(c);
        c.counter.rebase(tb_.now(), c.counter.reload(), 0);  // stopped: the counter holds
        c.running = false;
    } else if (c.running && tick_cycles(c) != c.counter.tick()) {
        reanchor(c);
        c.counter.rebase(tb_.now(), c.counter.reload(), tick_cycles(c));
    }
    if (c.strg.in(value) && c.cten.on() && pwm) {
        settle(c);
        c.running = true;
        c.counter.load(tb_.now(), c.cycle.get(), c.cycle.get(), tick_cycles(c));
        c.since = tb_.now();
        c.latched |= c.tgir.mask();
    }
    changed(ch);
}

uint16_t BaseTimers::counter(unsigned ch) const { return static_cast<uint16_t>(at(ch).counter.value(tb_.now())); }

uint64_t BaseTimers::period_cycles(unsigned ch) const {
    const Channel& c = at(ch);
    return tick_cycles(c) * (uint64_t(cycle(ch)) + 1);
}

double BaseTimers::low_share(unsigned ch) const {
    const Channel& c = at(ch);
    double pulse = 0;
    if (c.running && c.counter.tick() && !c.pmsk.on() && !c.mdse.on() && duty(ch) <= cycle(ch))
        pulse = (duty(ch) + 1.0) / (cycle(ch) + 1.0);
    return c.osel.on() ? 1.0 - pulse : pulse;
}

void BaseTimers::changed(unsigned ch) {
    update_request(ch);
    ports(ch).tioa.changed();
}

bool BaseTimers::request(unsigned ch) const {
    const Channel& c = at(ch);
    return (c.udie.on() && c.udir.in(c.latched)) || (c.dtie.on() && c.dtir.in(c.latched)) ||
           (c.tgie.on() && c.tgir.in(c.latched));
}

void BaseTimers::update_request(unsigned ch) { ports(ch).request.drive(request(ch)); }

}  // namespace sim
