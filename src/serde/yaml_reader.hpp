// YAML source over libyaml's event API.
//
// The document's events are collected first (anchors resolved to the position of their node),
// then read through the common reader interface:
// - plain scalars resolve to null (empty, ~, null, Null, NULL), booleans (true/True/TRUE,
//   false/False/FALSE), integers (decimal, 0x, 0o, 0b, optional sign; a leading zero followed
//   by digits stays text), floats (.inf, -.inf, .nan and decimal forms) or text; quoted and
//   block scalars are always text; the core tags !!bool, !!int, !!float, !!null force their kind;
// - a node with a local tag (!Name) is an enum variant named by the tag;
// - an alias reads its anchored node again and is charged with the node's size in events; once
//   aliases have read more than 100 times the document's own events (at least 1000 events), the
//   read fails with "repetition limit exceeded" (alias bombs); 128 nested sequences or mappings
//   are allowed, one more fails with "recursion limit exceeded", and the document is not parsed
//   beyond that node;
// - an error is framed once, at the innermost node that knows it: "<path>: <message> at line L
//   column C", the path joining map keys with "." and sequence positions in brackets
//   (agents[0].name), no path at the root and no position for a node at the very first
//   character. Syntax errors carry libyaml's own problem and context texts and marks.
#pragma once

#include <string_view>

#include "serde/describe.hpp"

namespace orv::serde {

// Reads the single document of `text` with `top`. No document: the top reader sees an empty
// node; a second document: "deserializing from YAML containing more than one document is not
// supported".
Status read_yaml_document(std::string_view text, ReadFn top);

template <class T>
Res<T> from_yaml(std::string_view text) {
    T out{};
    Status st = read_yaml_document(text, [&](Reader& r) { return Serde<T>::read(r, out); });
    if (!st) return std::move(st).error();
    return out;
}

}  // namespace orv::serde
