/*
 * Writes the board's register blocks as an SVD document. board_svd() emits the device header and
 * walks the board's models; each register block passes through write_peripheral(),
 * write_register() and write_field(), which append to one shared Xml buffer. The output order is
 * therefore the call order, and every element opened must be closed by the function that opened
 * it.
 */
#include "board/svd.h"

#include <cstdio>

#include "board/board.h"
#include "board/irq_lines.h"
#include "bus/register_block.h"

namespace sim {

namespace {

// `digits` is a minimum, padded with zeros, and never cuts a value short: hex(4, 3) gives 0x004,
// while hex(0x1000, 1) gives 0x1000.
std::string hex(uint32_t v, int digits = 8) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    return out;
}

// SVD names are C identifiers (editors build header-like paths from them):
// the model's "RDR/TDR" becomes RDR_TDR, "serial channel 0 receive"
// SERIAL_CHANNEL_0_RECEIVE.
std::string identifier(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        out += ok ? (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) : '_';
    }
    // A name may not start with a digit or be empty, so "8bit" becomes _8BIT and an empty name
    // becomes a single underscore.
    if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(0, "_");
    return out;
}

// The access of a register as a whole, and of a field; clear-on-write
// fields are read/write with a modified write value.
const char* svd_access(Access a) {
    switch (a) {
        case Access::ReadOnly: return "read-only";
        case Access::WriteOnly: return "write-only";
        // Besides plain read/write and the clear-on-write kinds, this also covers unimplemented
        // fields, which are stored and read back.
        default: return "read-write";
    }
}

// Appends indented XML to a string. Nothing checks that open() and close() pair up, so callers
// must nest them correctly. Only leaf() text is escaped; tags and attributes go out as given.
class Xml {
public:
    void open(const std::string& tag, const std::string& attributes = "") {
        line("<" + tag + (attributes.empty() ? "" : " " + attributes) + ">");
        ++depth_;
    }
    void close(const std::string& tag) {
        // The depth drops before the line is written, so that the closing tag lines up with its
        // opening one.
        --depth_;
        line("</" + tag + ">");
    }
    void leaf(const std::string& tag, const std::string& text) {
        line("<" + tag + ">" + escaped(text) + "</" + tag + ">");
    }
    std::string text() const { return out_; }

private:
    void line(const std::string& s) { out_ += std::string(2 * depth_, ' ') + s + "\n"; }
    std::string out_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    int depth_ = 0;
};

void write_field(Xml& x, const Field& f) {
    x.open("field");
    x.leaf("name", identifier(f.name));
    // Unimplemented fields stay in the file with this note, whereas write_peripheral() drops
    // unimplemented registers altogether.
    if (f.access == Access::Unimplemented)
        x.leaf("description", "stored and read back; the board does not model what it does on the chip");
    x.leaf("bitOffset", std::to_string(f.lsb));
    x.leaf("bitWidth", std::to_string(f.width));
    x.leaf("access", svd_access(f.access));
    // The access element can only say read-write here, so the clearing effect of a write needs an
    // element of its own.
    if (f.access == Access::WriteOneToClear) x.leaf("modifiedWriteValues", "oneToClear");
    if (f.access == Access::WriteZeroToClear) x.leaf("modifiedWriteValues", "zeroToClear");
    x.close("field");
}

void write_register(Xml& x, const Register& r) {
    // Width is in bytes. Four bytes are handled apart because shifting a 32-bit value by 32 is
    // undefined; a width of 2 gives (1 << 16) - 1 = 0xFFFF, printed below with 4 digits.
    const uint32_t width_mask = r.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * r.width)) - 1;
    x.open("register");
    x.leaf("name", identifier(r.name));
    // Keeps the model's own spelling when identifier() altered it, even if only in letter case.
    if (identifier(r.name) != r.name) x.leaf("description", r.name);
    x.leaf("addressOffset", hex(r.offset, 3));
    x.leaf("size", std::to_string(8 * r.width));
    x.leaf("access", svd_access(r.access));
    x.leaf("resetValue", hex(r.reset & width_mask, 2 * r.width));
    x.leaf("resetMask", hex(width_mask, 2 * r.width));
    // Looks ahead for a field that will be written, so that a register with none, or with reserved
    // ones only, gets no empty fields element.
    bool any = false;
    for (const Field& f : r.fields) any |= f.access != Access::Reserved;
    if (any) {
        x.open("fields");
        for (const Field& f : r.fields)
            if (f.access != Access::Reserved) write_field(x, f);
        x.close("fields");
    }
    x.close("register");
}

void write_peripheral(Xml& x, const RegisterBlock& block, const std::vector<Board::WiredIrq>& irqs) {
    x.open("peripheral");
    x.leaf("name", block.identifier());
    x.leaf("description", block.name());
    x.leaf("baseAddress", hex(block.base()));
    x.open("addressBlock");
    x.leaf("offset", "0x0");
    x.leaf("size", hex(block.size(), 1));
    x.leaf("usage", "registers");
    x.close("addressBlock");
    for (const Board::WiredIrq& w : irqs) {
        // The list holds the whole board's interrupt lines; the ones raised by this block are
        // picked by comparing model addresses, not names.
        if (w.model != &block) continue;
        // Named by the key --irq takes (uart0.rx: UART0_RX).
        const IrqSource* source = find_irq_source(w.source);
        x.open("interrupt");
        // A source that the lookup does not find is named from its own text instead, turned into
        // an identifier.
        x.leaf("name", identifier(source ? source->key : w.source));
        x.leaf("description", w.source);
        x.leaf("value", std::to_string(w.irq));
        x.close("interrupt");
    }
    x.open("registers");
    for (const Register& r : block.registers())
        if (r.access != Access::Unimplemented) write_register(x, r);
    x.close("registers");
    x.close("peripheral");
}

}  // namespace

std::string board_svd(const Board& board, const std::string& version) {
    Xml x;
    x.open("device",
           "schemaVersion=\"1.3\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\"");
    x.leaf("name", "S6E1A1");
    x.leaf("version", version);
    x.leaf("description", "S6E1A1 (Cortex-M0+) as the Glowtrix virtual board models it");
    x.open("cpu");
    x.leaf("name", "CM0PLUS");
    x.leaf("revision", "r0p1");
    x.leaf("endian", "little");
    x.leaf("mpuPresent", "false");
    x.leaf("fpuPresent", "false");
    x.leaf("vtorPresent", "true");
    x.leaf("nvicPrioBits", "2");
    x.leaf("vendorSystickConfig", "false");
    x.close("cpu");
    x.leaf("addressUnitBits", "8");
    x.leaf("width", "32");
    x.open("peripherals");
    // Models that are not register blocks have no register table to describe and are passed over.
    for (const auto& m : board.models())
        if (const auto* block = dynamic_cast<const RegisterBlock*>(m.get()))
            write_peripheral(x, *block, board.wired_irqs());
    x.close("peripherals");
    x.close("device");
    return x.text();
}

}  // namespace sim
