// What GDB is told about the board: the registers (target description) and
// the memory (memory map), served through qXfer.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace sim::gdb {

// The registers in the order of the 'g' packet, numbered as in the XML.
constexpr unsigned kRegisterCount = 21;
Reg register_for(unsigned number);

// org.gnu.gdb.arm.m-profile (r0-r12, sp, lr, pc, xpsr) and
// org.gnu.gdb.arm.m-system (msp, psp, primask, control).
const std::string& target_xml();

// The flash erases in blocks of this size (what `load` erases by).
constexpr uint32_t kFlashBlockSize = 0x2000;
// Flash (with its erase block size), RAM, the peripheral window, its bit
// alias and the system control space, so that GDB may read all of them and
// uses hardware breakpoints in flash.
std::string memory_map_xml();

}  // namespace sim::gdb
