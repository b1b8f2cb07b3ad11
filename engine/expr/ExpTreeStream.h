// The tree stream: an expression tree flattened into bytes, as remote sessions send filter
// trees to the server, and rebuilt from them.
//
// The stream is the concatenation of node records in pre-order: a node's record, then its
// left subtree, its right subtree, then each argument's subtree in argument order. The root's
// record is at offset 0; offsets count bytes from the start of the stream. All integers are
// little-endian. A node record is 19 items, each an unsigned 32-bit length followed by that
// many bytes:
//
//   #   ITEM                       LENGTH   NOTES
//   1   Text                       n        the node's source text
//   2   Kind                       1
//   3   Code                       1
//   4   OptimizeLevel              1
//   5   ColumnName                 0..255
//   6   FieldNumber                2
//   7   ValueSize                  4        signed, >= 0
//   8   value bytes                ValueSize
//   9   IsNull                     1        0 or 1
//  10   AuxValue                   4
//  11   AuxByte1                   1
//  12   AuxByte2                   1
//  13   DataType                   1
//  14   SubType                    1
//  15   TypeExtra                  1
//  16   LeftOffset                 4        offset of the left child's record, 0 when none
//  17   RightOffset                4        offset of the right child's record, 0 when none
//  18   argument count             4
//  19   ArgumentsOffset            4        offset of the first argument's record, 0 when none
//
// A record is 19 x 4 = 76 bytes plus its data. CorrelationName, the optimiser's estimates,
// UserData, SourceTable, SubQuery and Parent do not travel: the receiver binds columns again
// with its checker.
//
// The reader trusts nothing: every length and count is checked against the bytes that are
// left, every fixed item must have its field's width, child offsets must be where pre-order
// puts them, and each node must have a shape the parser can make (its kind, its operator or
// function code, its children and argument count; fixed-size values of their type's size,
// texts terminated within their size). Sub-selects (kind 6, and IN over one) cannot travel.
// Trees higher than kMaxExpTreeHeight are refused. A refused stream raises an engine error
// and leaks nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/EngineErrors.h"

class TExpToken;

// Writes the tree; returns the stream's size (buffer holds exactly that many bytes). A null
// root gives 0 and an empty buffer. A null argument slot is written as a NULL constant.
size_t WriteExpTree(const TExpToken* root, std::vector<uint8_t>& buffer);

// Reads one tree from the first length bytes of buffer into root (nodes from the engine's
// pool, Parent links not set); returns the bytes consumed. A null or empty buffer gives 0 and
// a null root. A malformed stream raises errorCode (on the server: an invalid request) with
// what was wrong, and where, as the detail text.
size_t ReadExpTree(const void* buffer, size_t length, TExpToken*& root,
                   uint16_t errorCode = VARURU_REMOTEINVREQUEST);
