/*
 * Supplies the register order and the two XML documents that tell GDB about the board's registers
 * and memory. The register table, the regnum values in the XML and the order of the register dump
 * must agree, or GDB shows values under the wrong names.
 */
#include "gdb/target_description.h"

#include <cstdio>

#include "board/board.h"
#include "bus/bus.h"

namespace sim::gdb {

// The index is not checked: n must be below kRegisterCount. In a full register dump entry n starts
// at hex digit 8 * n, so PC, number 15, starts at digit 120.
Reg register_for(unsigned n) {
    static const Reg regs[kRegisterCount] = {
        Reg::R0, Reg::R1, Reg::R2,  Reg::R3,  Reg::R4,  Reg::R5,   Reg::R6,      Reg::R7,
        Reg::R8, Reg::R9, Reg::R10, Reg::R11, Reg::R12, Reg::SP,   Reg::LR,      Reg::PC,
        Reg::XPSR, Reg::MSP, Reg::PSP, Reg::PRIMASK, Reg::CONTROL,
    };
    return regs[n];
}

const std::string& target_xml() {
    // Built on the first call and kept, so the returned reference stays valid and a client reading
    // the document in parts sees the same text each time.
    static const std::string xml = [] {
        std::string s =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
            "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
        char b[160];
        for (int i = 0; i <= 12; ++i) {
            std::snprintf(b, sizeof b, "<reg name=\"r%d\" bitsize=\"32\" regnum=\"%d\" type=\"uint32\" group=\"general\"/>\n",
                          i, i);
            s += b;
        }
        s += "<reg name=\"sp\" bitsize=\"32\" regnum=\"13\" type=\"data_ptr\" group=\"general\"/>\n"
             "<reg name=\"lr\" bitsize=\"32\" regnum=\"14\" type=\"uint32\" group=\"general\"/>\n"
             "<reg name=\"pc\" bitsize=\"32\" regnum=\"15\" type=\"code_ptr\" group=\"general\"/>\n"
             "<reg name=\"xpsr\" bitsize=\"32\" regnum=\"16\" type=\"uint32\" group=\"general\"/>\n"
             "</feature>\n<feature name=\"org.gnu.gdb.arm.m-system\">\n"
             "<reg name=\"msp\" bitsize=\"32\" regnum=\"17\" type=\"data_ptr\" group=\"general\"/>\n"
             "<reg name=\"psp\" bitsize=\"32\" regnum=\"18\" type=\"data_ptr\" group=\"general\"/>\n"
             "<reg name=\"primask\" bitsize=\"32\" regnum=\"19\" type=\"uint32\" group=\"general\"/>\n"
             "<reg name=\"control\" bitsize=\"32\" regnum=\"20\" type=\"uint32\" group=\"general\"/>\n"
             "</feature>\n</target>\n";
        return s;
    }();
    return xml;
}

std::string memory_map_xml() {
    // snprintf cuts off longer text silently, so a region added here must still leave the whole
    // document under 1024 bytes. The arguments follow the order of the placeholders: flash start,
    // size and block size, then a start and size for each of three RAM entries. GDB by default
    // refuses addresses outside the map, which is why peripherals are listed as ram too. The block
    // size is the one flash_erase checks alignment against.
    char b[1024];
    std::snprintf(b, sizeof b,
                  "<?xml version=\"1.0\"?>\n<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                  "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n"
                  "<memory type=\"flash\" start=\"0x%x\" length=\"0x%x\"><property name=\"blocksize\">0x%x</property>"
                  "</memory>\n"
                  "<memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                  "<memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                  "<memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                  "<memory type=\"ram\" start=\"0xe0000000\" length=\"0x100000\"/>\n"
                  "</memory-map>\n",
                  Board::kFlashBase, Board::kFlashSize, kFlashBlockSize, Board::kRamBase, Board::kRamSize,
                  Bus::kPeriphBase, Bus::kPeriphSize, Bus::kAliasBase, Bus::kAliasSize);
    return b;
}

}  // namespace sim::gdb
