// Character type fixtures as character XML.

#include "support/KvCharacterTypeBuilder.h"

namespace kvchar {

namespace {

// Element text with the dialect's entities for the markup characters.
std::string Element(const std::string& name, const std::string& text) {
    // Reads the source once and writes to a second string, so the ampersand of an entity just
    // written is not escaped again. The name is inserted as it is and must already be a valid
    // element name.
    std::string escaped;
    for (char c : text) {
        escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    }
    return "<" + name + ">" + escaped + "</" + name + ">";
}

// The 64-bit parameter holds signed values and the full u32 range, so a uid of 4294967295 is
// written as that number and not as -1.
std::string Number(const std::string& name, i64 value) {
    return Element(name, std::to_string(value));
}

// Items must be finished XML, since they are joined without escaping. The count comes from the
// vector itself and so agrees with the content; an empty vector still writes the element, with
// count 0.
std::string List(const std::string& name, const std::vector<std::string>& items) {
    std::string xml = "<" + name + " count=\"" + std::to_string(items.size()) + "\">";
    for (const std::string& item : items) {
        xml += item;
    }
    return xml + "</" + name + ">";
}

}

// Replaces the tags of each bound instead of adding to them, and reaches only bounds that exist at
// the time of the call. Call it after the animations are filled in; an empty vector removes the
// tags.
void CharacterTypeBuilder::TagAllBounds(const std::vector<std::string>& tags) {
    for (AnimationSpec& animation : animations) {
        for (CellInstSpec& inst : animation.insts) {
            for (BoundSpec& bound : inst.bounds) {
                bound.tags = tags;
            }
        }
    }
}

// Each section is built from the inside out: the entries become strings first, then List wraps and
// counts them. Entries keep the order of their vectors, and duplicates are written as they stand.
// The builder is not changed, so one fixture can be written at several revisions.
std::string CharacterTypeBuilder::Xml(i32 revision) const {
    std::vector<std::string> items;
    for (u32 uid : textures) {
        items.push_back(Number("t", uid));
    }
    std::string xml = "<character revision=\"" + std::to_string(revision) + "\">" + Element("name", name) +
                      List("textures", items) + Number("script_uid", scriptUid) +
                      Number("initial_state_uid", initialStateUid) + Element("destruction_policy", destructionPolicy) +
                      Element("spawn_policy", spawnPolicy);
    // The same vector serves each top-level list, so it has to be emptied between sections;
    // otherwise the texture entries would turn up again among the init values.
    items.clear();
    for (const auto& v : values) {
        items.push_back("<v>" + Element("name", v.first) + Element("value", v.second) + "</v>");
    }
    xml += List("runtime_init_values", items);
    items.clear();
    for (const auto& p : properties) {
        items.push_back("<p>" + Number("variable_uid", p.first) + Element("variable_value", p.second) + "</p>");
    }
    xml += List("script_property_values", items);
    items.clear();
    for (const auto& s : swaps) {
        items.push_back("<s>" + Number("swap_uid", s.first) + Element("target", s.second) + "</s>");
    }
    xml += List("color_swap_defaults", items);
    items.clear();
    for (const CellSpec& cell : cells) {
        // Declared inside the loop so that each cell starts with no chunks and needs no clear.
        std::vector<std::string> chunks;
        for (const ChunkSpec& k : cell.chunks) {
            chunks.push_back("<k>" + Number("x", k.x) + Number("y", k.y) + Number("width", k.width) +
                             Number("height", k.height) + Number("dest_x", k.destX) + Number("dest_y", k.destY) +
                             Number("flags", k.flags) + Number("texture", k.texture) + "</k>");
        }
        items.push_back("<c>" + Element("name", cell.name) + List("chunks", chunks) + "</c>");
    }
    xml += List("cells", items);
    items.clear();
    for (const AnimationSpec& animation : animations) {
        // Three levels nest here: tags go into a bound, bounds into a cell instance, instances
        // into the animation. Each inner list must be complete before its parent string is put
        // together, because its count is fixed at that moment.
        std::vector<std::string> insts;
        for (const CellInstSpec& inst : animation.insts) {
            std::vector<std::string> bounds;
            for (const BoundSpec& b : inst.bounds) {
                std::vector<std::string> tags;
                for (const std::string& tag : b.tags) {
                    tags.push_back(Element("t", tag));
                }
                bounds.push_back("<b>" + Number("x", b.x) + Number("y", b.y) + Number("w", b.w) + Number("h", b.h) +
                                 List("collision_tags", tags) + "</b>");
            }
            insts.push_back("<i>" + Element("cell", inst.cell) + Number("duration", inst.duration) +
                            Number("script_call_uid", inst.scriptCallUid) + List("bounds", bounds) + "</i>");
        }
        items.push_back("<a>" + Element("name", animation.name) + Number("loop_target", animation.loopTarget) +
                        List("cell_insts", insts) + "</a>");
    }
    xml += List("animations", items);
    return xml + "</character>";
}

}
