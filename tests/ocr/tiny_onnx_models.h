#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Tiny ONNX models written byte by byte (the protobuf wire format), so that the networks' plumbing, the
// metadata path and the whole pipeline can be tested in milliseconds and with known answers.
namespace vel::ocr::test {

class ProtoWriter {
public:
    ProtoWriter& integer(int field, std::int64_t value) {
        key(field, 0);
        varint(static_cast<std::uint64_t>(value));
        return *this;
    }
    ProtoWriter& text(int field, std::string_view value) {
        key(field, 2);
        varint(value.size());
        bytes_.append(value);
        return *this;
    }
    ProtoWriter& message(int field, const ProtoWriter& value) { return text(field, value.bytes_); }
    const std::string& bytes() const { return bytes_; }

private:
    void key(int field, int wireType) { varint(static_cast<std::uint64_t>(field) << 3 | static_cast<unsigned>(wireType)); }
    void varint(std::uint64_t value) {
        do {
            const auto low = static_cast<char>(value & 0x7f);
            value >>= 7;
            bytes_ += static_cast<char>(low | (value != 0 ? 0x80 : 0));
        } while (value != 0);
    }
    std::string bytes_;
};

struct TinyNode {
    std::string op;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    ProtoWriter attributes;  // field-5 (AttributeProto) entries of the node, already encoded
};

inline ProtoWriter intsAttribute(std::string_view name, std::initializer_list<std::int64_t> values) {
    ProtoWriter attribute;
    attribute.text(1, name).integer(20, 7);  // type INTS
    for (std::int64_t v : values) attribute.integer(8, v);
    return attribute;
}

inline ProtoWriter intAttribute(std::string_view name, std::int64_t value) {
    ProtoWriter attribute;
    attribute.text(1, name).integer(20, 2).integer(3, value);  // type INT
    return attribute;
}

// A float graph from input "x" (rank 4, every dimension free) to output "y"; opset 13.
inline std::vector<std::uint8_t> tinyModel(const std::vector<TinyNode>& nodes, std::string_view characterMetadata = {},
                                           bool withMetadata = false) {
    ProtoWriter graph;
    for (const TinyNode& node : nodes) {
        ProtoWriter n;
        for (const std::string& input : node.inputs) n.text(1, input);
        for (const std::string& output : node.outputs) n.text(2, output);
        n.text(4, node.op);
        // The attributes are already field-5 entries of the node.
        graph.text(1, n.bytes() + node.attributes.bytes());
    }
    graph.text(2, "tiny");
    ProtoWriter shape;
    for (const char* dim : {"n", "c", "h", "w"}) shape.message(1, ProtoWriter().text(2, dim));
    ProtoWriter inputTensor;
    inputTensor.integer(1, 1).message(2, shape);  // elem_type FLOAT
    graph.message(11, ProtoWriter().text(1, "x").message(2, ProtoWriter().message(1, inputTensor)));
    ProtoWriter outputTensor;
    outputTensor.integer(1, 1);
    graph.message(12, ProtoWriter().text(1, "y").message(2, ProtoWriter().message(1, outputTensor)));

    ProtoWriter model;
    model.integer(1, 7);  // IR version
    model.message(7, graph);
    model.message(8, ProtoWriter().text(1, "").integer(2, 13));
    if (withMetadata) model.message(14, ProtoWriter().text(1, "character").text(2, characterMetadata));
    const std::string& bytes = model.bytes();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// y = x.
inline std::vector<std::uint8_t> identityModel() { return tinyModel({{"Identity", {"x"}, {"y"}, {}}}); }

// A detector whose text probability is the negated mean of the normalised channels: dark patches on white are
// "text" (probability above 1), white is not.
inline std::vector<std::uint8_t> darkPatchDetector() {
    ProtoWriter mean;
    mean.message(5, intsAttribute("axes", {1})).message(5, intAttribute("keepdims", 1));
    return tinyModel({{"ReduceMean", {"x"}, {"m"}, mean}, {"Neg", {"m"}, {"y"}, {}}});
}

// A direction classifier whose class is the part's strongest channel on average: 0 blue, 1 green, 2 red.
inline std::vector<std::uint8_t> channelClassifier() {
    ProtoWriter mean;
    mean.message(5, intsAttribute("axes", {2, 3})).message(5, intAttribute("keepdims", 0));
    return tinyModel({{"ReduceMean", {"x"}, {"y"}, mean}});
}

// A recogniser with one time step per input column and one class per channel (blue, green, red): a column's
// class is its strongest channel, and a grey column is the blank. Its output is {1, width, 3}.
inline std::vector<std::uint8_t> channelRecognizer(std::string_view characterMetadata = {}, bool withMetadata = false) {
    ProtoWriter mean;
    mean.message(5, intsAttribute("axes", {2})).message(5, intAttribute("keepdims", 0));
    ProtoWriter transpose;
    transpose.message(5, intsAttribute("perm", {0, 2, 1}));
    return tinyModel({{"ReduceMean", {"x"}, {"m"}, mean}, {"Transpose", {"m"}, {"y"}, transpose}}, characterMetadata,
                     withMetadata);
}

}  // namespace vel::ocr::test
