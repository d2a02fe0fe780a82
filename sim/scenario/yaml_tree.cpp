/*
 * Turns the events of yaml-cpp's parser into a tree of YamlNode, each with its mark, and refuses
 * what a scenario may not hold by throwing YamlRefusal from inside the event. Containers under
 * construction sit on a stack; a finished node goes to the container on top, or becomes the root
 * when the stack is empty. The items of one sequence under the root map bypass the tree: each goes
 * to a callback as soon as it is complete, so a long list is never held whole.
 */
#include "scenario/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <map>

#include "text/escapes.h"

namespace sim {

// Children alternate key, value, so the scan steps by two and the result points into this node's
// own children. Null means either no such key or not a map.
const YamlNode* YamlNode::find(const std::string& key) const {
    if (type != Type::Map) return nullptr;
    for (size_t i = 0; i + 1 < children.size(); i += 2)
        if (children[i].IsScalar() && children[i].scalar == key) return &children[i + 1];
    return nullptr;
}

namespace {

// "line:column", 1-based.
std::string place(const YAML::Mark& m) { return std::to_string(m.line + 1) + ":" + std::to_string(m.column + 1); }

class TreeBuilder : public YAML::EventHandler {
public:
    TreeBuilder(const std::string& handed_key, const std::function<void(const YamlNode&)>& on_item)
        : handed_key_(handed_key), on_item_(on_item) {}

    YamlNode root;
    int documents = 0;

    void OnDocumentStart(const YAML::Mark& mark) override {
        if (++documents > 1)
            throw YamlRefusal(mark, "a second document starts here; a scenario file holds one document");
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        no_anchor(mark, anchor);
        YamlNode n;
        n.mark = mark;
        add(std::move(n));
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
        throw YamlRefusal(mark, "an alias (*name): scenarios take no anchors or aliases");
    }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  const std::string& value) override {
        no_anchor(mark, anchor);
        YamlNode n;
        n.type = YamlNode::Type::Scalar;
        n.mark = mark;
        n.scalar = value;
        add(std::move(n));
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, anchor, YamlNode::Type::Sequence);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(mark, anchor, YamlNode::Type::Map);
    }
    void OnMapEnd() override { close(); }

private:
    // A container whose end event has not come yet. The keys live and die with it, so the same key
    // may appear in two different maps.
    struct Open {
        YamlNode node;
        bool hands_on = false;          // items go to on_item_
        std::map<std::string, YAML::Mark> keys;  // a map's scalar keys and where they stand
    };

    static void no_anchor(const YAML::Mark& mark, YAML::anchor_t anchor) {
        if (anchor != YAML::NullAnchor)
            throw YamlRefusal(mark, "an anchor (&name): scenarios take no anchors or aliases");
    }

    void open(const YAML::Mark& mark, YAML::anchor_t anchor, YamlNode::Type type) {
        no_anchor(mark, anchor);
        // Counts this container too: in a scenario the root map is 1, the steps sequence 2, a
        // step's map 3 and its {led: ...} argument 4.
        const int depth = static_cast<int>(open_.size()) + 1;
        if (depth > kMaxYamlDepth)
            throw YamlRefusal(mark, "nesting " + std::to_string(depth) + " levels deep; a scenario nests " +
                                        std::to_string(kMaxYamlDepth) + " at most");
        Open o;
        o.node.type = type;
        o.node.mark = mark;
        // The value of the root map's handed-on key: after it, the root map
        // holds an odd number of children, the last one that key.
        if (type == YamlNode::Type::Sequence && open_.size() == 1 && open_[0].node.IsMap()) {
            const std::vector<YamlNode>& c = open_[0].node.children;
            // With name, its value and then the handed key read, the root holds 3 children: odd,
            // so this sequence is that key's value.
            o.hands_on = c.size() % 2 == 1 && c.back().IsScalar() && c.back().scalar == handed_key_;
        }
        open_.push_back(std::move(o));
    }

    void close() {
        // The node is moved out before the pop destroys it, and added after the pop, when the top
        // of the stack is its parent.
        YamlNode n = std::move(open_.back().node);
        open_.pop_back();
        add(std::move(n));
    }

    void add(YamlNode&& n) {
        if (open_.empty()) {
            root = std::move(n);
            return;
        }
        Open& parent = open_.back();
        // An even count means that n is a key, not a value. Only scalar keys are compared.
        if (parent.node.IsMap() && parent.node.children.size() % 2 == 0 && n.IsScalar()) {
            const auto [it, fresh] = parent.keys.emplace(n.scalar, n.mark);
            if (!fresh)
                throw YamlRefusal(n.mark, "the key " + quoted(n.scalar) + " is given twice in one map, at " +
                                              place(it->second) + " and at " + place(n.mark));
        }
        if (parent.hands_on) {
            // The callback's reference is good only during the call, as the item is dropped
            // afterwards; the count remains as the trace of it in the tree.
            on_item_(n);
            ++parent.node.handed_on;
            return;
        }
        parent.node.children.push_back(std::move(n));
    }

    // References to read_yaml's arguments, which outlive the builder.
    const std::string& handed_key_;
    const std::function<void(const YamlNode&)>& on_item_;
    std::vector<Open> open_;
};

}  // namespace

// Items reach on_item in file order, before later keys of the root map are read, and some may have
// been handed on when a refusal is thrown.
YamlNode read_yaml(std::istream& in, const std::string& handed_key,
                   const std::function<void(const YamlNode&)>& on_item) {
    YAML::Parser parser(in);
    TreeBuilder builder(handed_key, on_item);
    // The second call finds a second document, if there is one, and refuses it.
    while (parser.HandleNextDocument(builder)) {
    }
    return std::move(builder.root);
}

}  // namespace sim
