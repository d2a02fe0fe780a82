// The board's CMSIS-SVD file (glowtrix-sim --write-svd): well-formed and
// complete by the format's rules (xmllint against a schema of the elements
// the format requires), and true to the bus: read back, every register it
// names is found on the bus at its address with its width, its fields and
// the value a CPU load reads there after power-on; every modelled register
// is in it; and the interrupt lines the board wires are given with their
// numbers.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "bus/register_block.h"
#include "models/io_helpers.h"
#include "support/sim_cli.h"
#include "support/sim_process.h"

namespace {

const std::string kSchema = std::string(GLOWTRIX_SOURCE_DIR) + "/tests/app/svd_required.xsd";

struct Xmllint {
    int status;
    std::string messages;
};

Xmllint validate(const std::string& path) {
    Xmllint r;
    r.status = test::run_piped({"/usr/bin/xmllint", "--noout", "--schema", kSchema, path}, "", &r.messages).second;
    return r;
}

std::string written_svd(const std::vector<std::string>& more_args = {}) {
    const std::string path = test::temp_path("board.svd");
    std::vector<std::string> args = {"--write-svd", path};
    args.insert(args.end(), more_args.begin(), more_args.end());
    const test::SimRun run = test::run_glowtrix_sim(args);
    EXPECT_EQ(run.status, 0) << run.all();
    return path;
}

// --- reading the file back ---------------------------------------------------

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

std::vector<xmlNode*> children(xmlNode* n, const char* name) {
    std::vector<xmlNode*> out;
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST name) == 0) out.push_back(c);
    return out;
}

xmlNode* child(xmlNode* n, const char* name) {
    auto c = children(n, name);
    return c.empty() ? nullptr : c.front();
}

std::string text(xmlNode* n, const char* name) {
    xmlNode* c = child(n, name);
    if (!c) return "";
    xmlChar* t = xmlNodeGetContent(c);
    std::string s = reinterpret_cast<const char*>(t);
    xmlFree(t);
    return s;
}

uint32_t number(xmlNode* n, const char* name) {
    const std::string s = text(n, name);
    EXPECT_FALSE(s.empty()) << "no <" << name << ">";
    return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0));
}

struct SvdField {
    std::string name;
    unsigned lsb, width;
    std::string access, modified;
    bool operator<(const SvdField& o) const { return std::tie(lsb, name) < std::tie(o.lsb, o.name); }
    bool operator==(const SvdField& o) const {
        return std::tie(name, lsb, width, access, modified) == std::tie(o.name, o.lsb, o.width, o.access, o.modified);
    }
};

std::ostream& operator<<(std::ostream& os, const SvdField& f) {
    return os << f.name << "[" << f.lsb << "+" << f.width << "] " << f.access << " " << f.modified;
}

// A model's field as the file should give it.
SvdField expected_field(const sim::Field& f) {
    using sim::Access;
    SvdField e{f.name, f.lsb, f.width, "read-write", ""};
    if (f.access == Access::ReadOnly) e.access = "read-only";
    if (f.access == Access::WriteOnly) e.access = "write-only";
    if (f.access == Access::WriteOneToClear) e.modified = "oneToClear";
    if (f.access == Access::WriteZeroToClear) e.modified = "zeroToClear";
    return e;
}

// SVD names are identifiers: the model's other characters become '_'.
std::string svd_name(std::string s) {
    for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    return s;
}

TEST(SvdFile, IsWellFormedWithTheElementsTheFormatRequires) {
    const std::string path = written_svd();
    const Xmllint ok = validate(path);
    EXPECT_EQ(ok.status, 0) << ok.messages;
    EXPECT_NE(ok.messages.find("validates"), std::string::npos) << ok.messages;

    // The schema does hold the file to the format: a register without its
    // offset, a field without its position, a made-up access type and a
    // name that is no identifier are each refused.
    const std::string svd = test::read_text(path);
    const struct {
        const char* what;
        std::string from, to;
    } broken[] = {
        {"register without offset", "<addressOffset>0x000</addressOffset>", ""},
        {"field without position", "<bitOffset>1</bitOffset>", ""},
        {"unknown access", "<access>read-only</access>", "<access>read-sometimes</access>"},
        {"name with a space", "<name>SCM_CTL</name>", "<name>SCM CTL</name>"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        std::string bad = svd;
        const size_t at = bad.find(b.from);
        ASSERT_NE(at, std::string::npos);
        bad.replace(at, b.from.size(), b.to);
        const Xmllint r = validate(test::temp_file("broken.svd", bad));
        EXPECT_NE(r.status, 0) << r.messages;
    }
}

TEST(SvdFile, EveryRegisterAgreesWithTheBus) {
    Doc doc(xmlReadFile(written_svd().c_str(), nullptr, XML_PARSE_NONET), xmlFreeDoc);
    ASSERT_TRUE(doc);
    auto board = test::make_board();  // powered on, halted at the reset vector
    sim::Board& b = *board;

    std::set<uint32_t> listed;  // addresses of the registers in the file
    xmlNode* device = xmlDocGetRootElement(doc.get());
    for (xmlNode* p : children(child(device, "peripherals"), "peripheral")) {
        const uint32_t base = number(p, "baseAddress");
        const auto* block = dynamic_cast<const sim::RegisterBlock*>(b.bus().find(base));
        ASSERT_NE(block, nullptr) << text(p, "name") << " at " << std::hex << base;
        EXPECT_EQ(block->identifier(), text(p, "name"));
        EXPECT_EQ(block->base(), base);
        EXPECT_EQ(number(child(p, "addressBlock"), "size"), block->size());
        for (xmlNode* r : children(child(p, "registers"), "register")) {
            const uint32_t offset = number(r, "addressOffset");
            const uint32_t addr = base + offset;
            SCOPED_TRACE(block->identifier() + "." + text(r, "name"));
            EXPECT_TRUE(listed.insert(addr).second) << "listed twice";
            ASSERT_EQ(b.bus().find(addr), block) << "another block answers there";
            const sim::Register* m = block->reg_at(offset);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->offset, offset);
            EXPECT_EQ(svd_name(m->name), text(r, "name"));
            const unsigned bits = number(r, "size");
            EXPECT_EQ(bits, 8 * m->width);
            // What the CPU reads there after power-on is the reset value.
            if (text(r, "access") != "write-only") {
                EXPECT_EQ(test::io::load(b, bits, addr), number(r, "resetValue")) << std::hex << addr;
            }
            EXPECT_TRUE(b.bus().errors().empty()) << b.bus().errors().front().message;

            std::vector<SvdField> fields, declared;
            for (xmlNode* f : children(child(r, "fields"), "field"))
                fields.push_back({text(f, "name"), number(f, "bitOffset"), number(f, "bitWidth"), text(f, "access"),
                                  text(f, "modifiedWriteValues")});
            for (const sim::Field& f : m->fields)
                if (f.access != sim::Access::Reserved) declared.push_back(expected_field(f));
            std::sort(fields.begin(), fields.end());
            std::sort(declared.begin(), declared.end());
            EXPECT_EQ(fields, declared);
            uint32_t covered = 0;
            for (const SvdField& f : fields) {
                ASSERT_LE(f.lsb + f.width, bits) << f;
                const uint32_t mask = (f.width >= 32 ? 0xFFFFFFFFu : (1u << f.width) - 1) << f.lsb;
                EXPECT_EQ(covered & mask, 0u) << f << " overlaps another field";
                covered |= mask;
            }
        }
    }
    // Nothing the models declare is missing, except registers whose every
    // access is a bus error.
    for (const auto& model : b.models()) {
        const auto* block = dynamic_cast<const sim::RegisterBlock*>(model.get());
        ASSERT_NE(block, nullptr) << model->name();
        for (const sim::Register& r : block->registers())
            EXPECT_EQ(listed.count(block->base() + r.offset), r.access == sim::Access::Unimplemented ? 0u : 1u)
                << block->name() << "." << r.name;
    }
}

TEST(SvdFile, GivesTheInterruptsTheBoardWires) {
    // The shipped board wires no line: the file has no interrupt.
    EXPECT_EQ(test::read_text(written_svd()).find("<interrupt>"), std::string::npos);

    // Wired with --irq (by key or by name), each is in its peripheral under
    // the key's name, with its number.
    const std::string path =
        written_svd({"--irq", "uart0.rx=7", "--irq", "serial channel 3 transmit=12", "--irq", "timer3=21"});
    const Xmllint r = validate(path);
    EXPECT_EQ(r.status, 0) << r.messages;
    Doc doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET), xmlFreeDoc);
    ASSERT_TRUE(doc);
    std::map<std::string, std::pair<std::string, unsigned>> found;  // interrupt: its peripheral, its number
    for (xmlNode* p : children(child(xmlDocGetRootElement(doc.get()), "peripherals"), "peripheral"))
        for (xmlNode* i : children(p, "interrupt")) found[text(i, "name")] = {text(p, "name"), number(i, "value")};
    const std::map<std::string, std::pair<std::string, unsigned>> expected = {
        {"UART0_RX", {"MFS0", 7}},
        {"UART3_TX", {"MFS3", 12}},
        {"TIMER3", {"BT", 21}},
    };
    EXPECT_EQ(found, expected);
}

}  // namespace
