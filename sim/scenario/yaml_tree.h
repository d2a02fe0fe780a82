// A YAML document read into a small tree of its own from yaml-cpp's event
// parser, for files from other people's repositories.
//
// yaml-cpp's own document nodes take about 1.6 KB for each "- delay: 1us"
// line of a scenario (a million steps: 1.6 GB); these take a small part of
// that, and the items of one long list (a scenario's steps) can be handed
// on one by one as they are read instead of being kept. The reader also
// refuses what yaml-cpp lets pass or reports badly: nesting deeper than
// kMaxYamlDepth, a second document, a key given twice in one map, and
// anchors and aliases (which could multiply a small file into a huge tree).
#pragma once

#include <yaml-cpp/mark.h>

#include <cstddef>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// Collections nested deeper than this are refused.
inline constexpr int kMaxYamlDepth = 16;

// Something the file may not hold, at a place in it.
struct YamlRefusal : std::runtime_error {
    YamlRefusal(const YAML::Mark& m, const std::string& what) : std::runtime_error(what), mark(m) {}
    YAML::Mark mark;
};

struct YamlNode {
    enum class Type : unsigned char { Null, Scalar, Sequence, Map };
    Type type = Type::Null;
    YAML::Mark mark;
    std::string scalar;
    // A sequence's items; a map's keys and values, alternating.
    std::vector<YamlNode> children;
    // A sequence whose items were handed on as they were read: how many.
    size_t handed_on = 0;

    bool IsNull() const { return type == Type::Null; }
    bool IsScalar() const { return type == Type::Scalar; }
    bool IsSequence() const { return type == Type::Sequence; }
    bool IsMap() const { return type == Type::Map; }
    // Items of a sequence, pairs of a map.
    size_t size() const { return type == Type::Map ? children.size() / 2 : children.size() + handed_on; }
    // The value of a map's scalar key `key`, or null.
    const YamlNode* find(const std::string& key) const;
};

// Reads the one document of `in`. The items of the sequence that is the
// value of the root map's key `handed_key` go to `on_item` as each is read
// and are not kept. Throws YamlRefusal for what it refuses and
// YAML::Exception for text that is not YAML; an empty file is a null root.
YamlNode read_yaml(std::istream& in, const std::string& handed_key,
                   const std::function<void(const YamlNode&)>& on_item);

}  // namespace sim
