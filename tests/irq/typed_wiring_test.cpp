// The board's wiring connects typed ports: each kind of port connects only
// to what that kind goes to, so a wrong connection is a compile error. These
// checks are made by the compiler when the suite is built.
#include <type_traits>
#include <utility>

#include "board/wiring.h"

namespace {

template <class Port, class To, class = void>
struct Connects : std::false_type {};
template <class Port, class To>
struct Connects<Port, To,
                std::void_t<decltype(std::declval<sim::Wiring&>().connect(std::declval<Port&>(), std::declval<To>()))>>
    : std::true_type {};

static_assert(Connects<sim::IrqOut, sim::NvicInput>::value, "a request goes to an NVIC input");
static_assert(Connects<sim::PinSignal, const sim::Route&>::value, "a signal goes to its pin route");
static_assert(Connects<sim::PinSignal, sim::Led&>::value, "a timer output drives an LED");
static_assert(!Connects<sim::PinSignal, sim::NvicInput>::value, "a pin signal is no interrupt request");
static_assert(!Connects<sim::IrqOut, const sim::Route&>::value, "an interrupt request goes to no pin");
static_assert(!Connects<sim::IrqOut, sim::Led&>::value, "an interrupt request lights no LED");
static_assert(!Connects<sim::IrqOut, unsigned>::value, "an NVIC input is not a bare number");

}  // namespace
