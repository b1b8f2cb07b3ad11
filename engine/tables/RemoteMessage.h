// The message of the client/server protocol: one unit for both sides. A remote session writes
// requests and reads replies with it; the database server reads requests and writes replies
// with the same two classes.
//
// MESSAGE (little-endian, no padding between fields)
//
//   OFFSET  SIZE  FIELD
//        0    16  signature digest: MD5 of the engine signature (or of "WCOKGL_RUA")
//       16     4  total: 27 + payload length rounded up to a multiple of 8; bytes on the wire
//       20     1  compression level of the payload, 0 = not compressed
//       21     2  request code in a request, result code in a reply
//       23     4  payload length (after compression)
//       27     n  payload: blocks, each a u32 length and that many bytes
//   27 + n   pad  zero bytes up to total
//
// Numbers go as their raw little-endian bytes in a block of their size (1, 2, 4 or 8); a text
// as a block of its characters (no length byte, no terminator); a Boolean as one byte 0 or 1.
// Blocks carry no type: writer and reader agree on the order per request code (table below).
//
// Compression: the payload alone is deflated at the level in byte 20 (the engine's compression).
// Encryption (an encrypted connection, outside the connect handshake): bytes 20 to total - 1 in
// whole 8-byte blocks with the connection's key, the chain reset for every message; so bytes
// 0-19 stay readable (the receiver reads the total first) and the last 4 bytes are plain.
//
// Invariants a receiver checks before it trusts anything (a reply is input from the network):
//   - 27 <= total <= MaxMessageSize, and the buffer grows only as bytes arrive;
//   - the payload length, after decryption, fits within what arrived (total - 27);
//   - a decompressed payload stays within MaxMessageSize - 27;
//   - a block read never passes the payload's end, nor its destination's size (15002).
//
// REQUESTS. "h" is the 4-byte server handle of the database (directory) or cursor the request
// names; "t:" a text block; "u8/u16/u32/i32/i64" number blocks; "b" a 1-byte Boolean block.
// Every reply with result 0 carries the values listed under "reply"; a non-zero result carries
// eight text blocks (the engine error's arguments 2 to 9); result 11284 is a callback (below).
//
//   CODE NAME             REQUEST BLOCKS                                   REPLY VALUES
//      0 CONNECTPARAMS    i64 version 40500, b encrypted,                  u32 connection id,
//                         t: computer name + process id, u32 thread id     i64 server version,
//                                                                           t: (dropped)
//      1 (ping)           -                                                no reply
//     10 RECONNECT        i64 version, u32 connection id, b encrypted,     -
//                         t: computer name + process id, u32 thread id,
//                         16 bytes re-connect token (last)
//     20 LOGIN            u32 n, n bytes: length byte + user, length       16 bytes re-connect
//                         byte + password, zero-filled to n (a multiple     token (trailing)
//                         of 8), always encrypted with the connection key
//     30 LOGOUT           -                                                no reply
//     40 SESSIONPARAMS    b ForceBufferFlush, b StrictChangeDetection,     -
//                         u8 LockRetryCount, u16 LockWaitTime,
//                         u8 LockProtocol, u16 ProgressSteps
//     50 GETTABLENAMES    h                                                u32 count, t: per name
//     60 OPENDATADIR      t: database name                                 u32 h, b read-only
//     70 CLOSEDATADIR     h                                                - (errors ignored)
//     80 ADDPASSWORD      t: password                                      -
//     90 DELPASSWORD      t: password                                      -
//    100 DELALLPASSWORDS  -                                                -
//    110 STARTTRANS       h                                                -
//    120 COMMITTRANS      h, b flush, b end                                -
//    130 ROLLBACKTRANS    h                                                -
//    131 BACKUP           h, t: file, t: description, u8 level,            u8 result
//                         u32 count, t: per table, b flag A, b flag B
//    132 BACKUPINFO       h, t: file                                       u8 result, t: description,
//                                                                           f64 date-time, u32 count,
//                                                                           t: per table
//    133 RESTORE          h, t: file, u32 count, t: per table,             u8 result
//                         b flag A, b flag B
//    140 CREATECURSOR     h (the database's)                               u32 cursor handle
//
// Cursor requests send the cursor's handle "c" first. "pos" is the position prefix: c, the
// current key (key size of the active index; 4 bytes holding the physical record number
// without one), u8 BOF, u8 EOF. "state" is the cursor-state block (below); "rec" a record
// image of the cursor's record size; "key" a key of the active index's key size.
//
//    150 OPENCURSOR       c, t: table name, b exclusive, b read-only       b info follows, [table
//                                                                           info], state, u8 index
//    160 CLOSECURSOR      c                                                -
//    170 FREECURSOR       c                                                -
//    180 SETINDEXNAME     pos, t: index name                               state
//    190 SETTOBEGIN       c                                                state
//    200 SETTOEND         c                                                state
//    210 SETTORECNO       c, i32 n                                         state
//    220 SETTOCURSOR      pos, then the other cursor's pos                 state
//    230 GETCURRECORD     pos, rec, b lock                                 u16 status, state, rec
//    240 CLONECURRECORD   pos                                              u16 status, state, rec;
//                                                                           status 0: per BLOB
//                                                                           field holding the
//                                                                           server's copy, u32
//                                                                           size, bytes (size > 0)
//    250 GETNEXTRECORD    pos, u32 read-ahead count                        per step: u16 status,
//    260 GETPRIORRECORD   pos, u32 read-ahead count                          state, rec (status 0)
//                                                                           or an empty block
//    270 APPENDRECORD     pos, rec, b reposition, BLOBs                    state
//    280 MODIFYRECORD     pos, rec, b unlock after, b reposition, BLOBs    state
//    290 DELETERECORD     pos, rec, b reposition                           state
//    300 CANCELRECORD     c                                                -
//    310 FLUSHBUFFERS     c, b force, b trim, b data, b index, b BLOBs     -
//    320 FLUSHOSBUFFERS   c                                                -
//    330 REFRESH          pos                                              state
//    340 SETTOBOOKMARK    c, key (the bookmark), b nearest, b no bracket   b found, state
//    350 FIND             pos, key, i32 field count, b nearest,            b found, state,
//                         u16 partial length, b record wanted              rec when wanted
//    360 LOCATE           pos, u16 field count, 256 bytes field numbers    b found, state,
//                         (u16 each), rec (values), b case-insensitive,    rec when wanted
//                         u16 partial length, b record wanted
//    370 SETRANGE         pos, key start, i32 start fields, key end,       state
//                         i32 end fields
//    380 RESETRANGE       pos                                              state
//    390 LOCKTABLE        c                                                state
//    400 UNLOCKTABLE      c                                                -
//    410 UNLOCKRECORD     c, u32 record number                             -
//    420 LOCKSEMAPHORE    c, i32 n                                         b success
//    430 UNLOCKSEMAPHORE  c, i32 n                                         b success
//    440 GETDATAHEADER    c, t: table name (a closed table)                512 bytes data header,
//                                                                           t: its password
//    450 TABLEEXISTS      h, t: table name                                 b exists
//    451 TABLESIZE        c                                                i64 size
//    470 CREATETABLE      c, t: table name, b temporary, u32 locale id,    -
//                         u16 user major, u16 user minor, b encrypted,
//                         t: password, t: description, u32 index page
//                         size, u32 BLOB block size, u32 last auto-inc,
//                         u32 n and n stop words (t:), t: space characters,
//                         t: include characters (the sets' members),
//                         b overwrite, u16 field count, 768 bytes per
//                         field, u8 secondary index count, 768 bytes per
//                         index 0 to that count, 768 bytes text index
//    480 ALTERTABLE       c, t: table name, u32 locale id, u16 user       -
//                         major, u16 user minor, b encrypted, t: password,
//                         t: description, u32 index page size, u32 BLOB
//                         block size, i32 last auto-inc (-1 keeps it),
//                         u32 n (all bits: keep the stop words) and n
//                         stop words, t: space characters, t: include
//                         characters, b no backup, b send progress
//                         (callback 2), b send data lost (callback 6),
//                         then the definitions as for 470
//    490 REPAIRTABLE      c, t: table name, b verify only, b fix BLOB      b sound
//                         ids, b send progress, b send log (callbacks 4,
//                         5), b force index rebuild
//    500 UPGRADETABLE     c, t: table name, b send progress, b send log    -
//                         (callbacks 4, 5)
//    510 EMPTYTABLE       c                                                state
//    520 DELETETABLE      c, t: table name                                 -
//    530 RENAMETABLE      c, t: table name, t: new name                    -
//    540 OPTIMIZETABLE    c, t: table name, t: index name, b discard old   -
//                         files, b send progress (callback 2)
//    550 COPYTABLE        c, t: target database, t: target table,          state
//                         b copy indexes, b send progress (callback 2)
//    560 IMPORTTABLE      pos, t: file name, u8 delimiter, u16 field       state
//                         count, 768 bytes per field, t: date format,
//                         t: time format, u8 decimal separator, b with
//                         headers, b send progress (callback 2)
//    570 EXPORTTABLE      as 560                                           state
//    580 LOADFROMSTREAM   pos, u32 n, n bytes: the table stream image,     state
//                         b send progress (callback 2)
//    590 SAVETOSTREAM     pos, b send progress (callback 2)                u32 n, n bytes: the table
//                                                                           stream image, state
//    600 ADDPRIMARYINDEX  pos, 768 bytes index definition, u8 flag         state
//                         (send progress, callback 2)
//    610 ADDSECONDARYINDEX as 600                                          state
//    620 DELETEINDEX      pos, t: index name                               state
//    630 DELETEALLINDEXES pos                                              state
//    640 OPENBLOB         c, u16 field, rec, u8 mode, b by table field,    rec (the server's
//                         b internal                                       reference in the field);
//                                                                           stored BLOB: u32 size,
//                                                                           the bytes when size > 0
//    650 FREEBLOB         c, u16 field, rec (the server's reference),      -
//                         b by table field, b pass through
//    660 FREEALLBLOBS     c, b all                                         -
//    670 GETBLOB          c, u16 field, rec (the server's reference),      u32 bytes read, a block
//                         u32 offset, u32 count, b by table field          of those bytes
//    680 PUTBLOB          c, u16 field, rec, u32 offset, u32 count, a      rec
//                         block of count bytes, b by table field
//    690 TRUNCATEBLOB     c, u16 field, rec, u32 new size, b by table      rec
//                         field
//    700 GETBLOBSIZE      c, u16 field, rec, b by table field              u32 size
//         The server's own buffer of a BLOB opened with 640; a remote cursor keeps its copy
//         from 640 and sends none of the four, other clients may. An offset or size past what a
//         message may carry is 10029, a count of bytes other than the block's 15002; a read
//         returns at most what a reply may carry.
//    710 TEXTINDEXPARAMS  c                                                u32 n, n stop words (t:),
//                                                                           t: space characters,
//                                                                           t: include characters
//    720 ADDEXPRFILTER    c, u32 n, n bytes: the checked expression tree   u32 filter handle,
//                         (ExpTreeStream.h), b owns tree, b evaluate after  u8 optimisation level
//                         others, b use threshold, b estimate
//    730 ADDCALLBACKFILTER c, b evaluate after others, b use threshold,    u32 filter handle
//                         b estimate (the server calls back with kind 1)
//    740 DROPFILTER       pos, u32 filter handle (0: all)                  state
//    750 ACTIVATEFILTER   pos, u32 filter handle (0: all)                  state
//    760 DEACTIVATEFILTER pos, u32 filter handle (0: all)                  state
//    770 GETFILTEROPTIMIZELEVEL (not served: 11308; 720's reply carries the level)
//    780 CALLBACKRESPONSE the answer of the callback (see below)          the operation's reply
//
// Statements: "s" is the statement's server handle. The result cursor of a SELECT is a cursor
// of the server with a handle of its own; the client's result cursor sends the cursor requests
// above with it.
//    790 CREATESTMT       h (the database's)                               u32 statement handle
//    800 PREPARESTMT      s, u32 n, n bytes: the SQL text, b request       u8 kind, b live result,
//                         live, i32 max row count                            b live cursor, b select
//                                                                           all, u32 parameter
//                                                                           count, then "result"
//                                                                           for a SELECT (kind 1),
//                                                                           else t: table name
//    810 EXECUTESTMT      s, parameters, b progress wanted, b data lost    f64 execution time
//                         wanted, b log wanted (callbacks 2 to 6)          (seconds), u32 rows
//                                                                           affected, for a
//                                                                           SELECT: state
//    820 FREESTMT         s                                                -
//    830 SAVERESULT       s, t: database name, t: table name, b flag       -
//                         (callback 2)
// "result": t: database name (a live result only; else the client names it "Remote_Query"),
//   u32 cursor handle, t: table name, b read-only, then as the reply of 150 (b info follows,
//   [table info], state, u8 index), then for a live result that is not "select all" u16 field
//   count and one 768-byte definition per result field (their offsets are the result's).
// "parameters": u16 count c, c definitions of 768 bytes (offsets are the sender's: the receiver
//   lays the slots out again), then per parameter a block of its slot: u8 has value and the
//   value (the definition's size); a BLOB's slot is 9 bytes, u8 has value, u32 length, u32 0,
//   and a block of its bytes follows it (empty for a null BLOB).
//
//   1251 PROCEDURE        t: procedure name, parameters                    parameters as the
//                         (at most 1023; callback 7 while it runs)          procedure left them
//
// Record blocks send no position prefix: the server's cursor stands where the last request left
// it. "slots" is one block of the requested count's record images (or keys) back to back, as
// the call leaves its buffers (a prior block keeps its entries in the last slots); a count
// in a reply is never above the count asked for.
//   1290 READFIRSTRECORDBLOCK c, u32 count                                u16 status, state,
//   1270 READNEXTRECORDBLOCK  c, u32 count                                  u32 count, record
//   1280 READPRIORRECORDBLOCK c, u32 count                                  slots, key slots
//   1300 READLASTRECORDBLOCK  c, u32 count
//   1310 READABSOLUTERECORDBLOCK c, i32 record number, u32 count
//   1320 READBOOKMARKRECORDBLOCK c, i32 offset, key (the bookmark), b restore, u32 count
//   1330 REFRESHRECORDBLOCK   c, u32 count, record slots, key slots        state, record slots,
//                                                                           key slots
//   1340 ADDRECORDBLOCK       c, rec, key, then per cursor field: a       state, u32 count, rec,
//                             non-BLOB field's flag and data (its size      key
//                             + 1 bytes); a BLOB field's 9-byte
//                             descriptor (u8, u32 length, u32 0) and a
//                             block of its bytes
//   1350 UPDATERECORDBLOCK    as 1340                                     as 1340
//   1360 DELETERECORDBLOCK    c, u32 count, record slots, key slots       state, u32 deleted,
//                                                                           record slots
//
// BLOBs of 270 and 280: u32 count of the cursor's modified BLOBs, then per BLOB u32 server
// handle (the negation of the reference 640 put into the field), b internal, u32 size and, when
// the size is not 0, a block of its bytes.
//
// CURSOR STATE (the reply of every request that moves the cursor):
//   i32 record number (within the range, 0 = none), u32 current record (physical number),
//   key range start, key range end, i32 record count (what the cursor sees: range, filters),
//   u32 last physical record, u32 last auto-increment value, f64 last updated (+ 693594.0),
//   u32 table record count, key current, b EOF, b BOF.
// Keys travel as blocks of the active index's key size (at most 4106 bytes).
//
// TABLE INFO (after a flag byte 1 in the reply of 150): u8 read-only, u8 read-only attribute,
//   the 512-byte data header, one 768-byte definition per field (the header's field count),
//   the 512-byte index header, one 768-byte definition per index 0 to the index count, the
//   768-byte text-index definition, the 512-byte BLOB header; each a block of its own.
//
//
// CALLBACKS (result 11284; the first block is a u16 kind). The reply loop serves 0 and 7; a
// database's request serves 4 and 5 as backup progress and log; a cursor's request 1, 2, 4, 5
// and 6 as below; a statement's request 2 to 6. Any other kind breaks the exchange (11285, connection closed).
//   kind 0: the server needs a table password      -> 780 with b retry (the password event)
//   kind 1: callback filter: record (record size), u32 record number
//                                                   -> 780 with b passes (0 without a filter)
//   kind 2: progress: u16 percent                   -> no answer, wait again
//   kind 3: abortable progress: u16 percent, b abort -> 780 with b abort
//   kind 4: database: t: file, u16 percent; cursor: t: step, u16 percent -> no answer
//   kind 5: log line: t: line                       -> no answer, wait again
//   kind 6: data lost: u8 cause, t: context, b proceed, b stop asking
//                                                   -> 780 with b proceed, b stop asking
//   kind 7: procedure progress: t: status, u16 percent, b abort -> 780 with b abort
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/Compression.h"
#include "engine/core/EngineHooks.h"

class TDataEngine;

inline constexpr uint32_t MessageHeaderSize = 27;
// The largest message either side accepts, on the wire or decompressed: the engine's own
// decompression bound, so that no reply can demand more memory than a decompression may.
inline constexpr uint32_t MaxMessageSize = static_cast<uint32_t>(MaxDecompressedSize);
// The part of a message that is sent before its total can be read: digest and total.
inline constexpr uint32_t MessagePrefixSize = 20;
// A buffer grows in these steps and never shrinks while its session lives.
inline constexpr uint32_t MessageBufferStep = 32768;

// Request codes the client sends (the names of GetRequestName hold the full list).
enum TRequestCode : uint16_t {
  REQUEST_CONNECTPARAMS = 0,
  REQUEST_PING = 1,
  REQUEST_RECONNECT = 10,
  REQUEST_LOGIN = 20,
  REQUEST_LOGOUT = 30,
  REQUEST_SESSIONPARAMS = 40,
  REQUEST_GETTABLENAMES = 50,
  REQUEST_OPENDATADIR = 60,
  REQUEST_CLOSEDATADIR = 70,
  REQUEST_ADDPASSWORD = 80,
  REQUEST_DELPASSWORD = 90,
  REQUEST_DELALLPASSWORDS = 100,
  REQUEST_STARTTRANS = 110,
  REQUEST_COMMITTRANS = 120,
  REQUEST_ROLLBACKTRANS = 130,
  REQUEST_BACKUP = 131,
  REQUEST_BACKUPINFO = 132,
  REQUEST_RESTORE = 133,
  REQUEST_CREATECURSOR = 140,
  REQUEST_OPENCURSOR = 150,
  REQUEST_CLOSECURSOR = 160,
  REQUEST_FREECURSOR = 170,
  REQUEST_SETINDEXNAME = 180,
  REQUEST_SETTOBEGIN = 190,
  REQUEST_SETTOEND = 200,
  REQUEST_SETTORECNO = 210,
  REQUEST_SETTOCURSOR = 220,
  REQUEST_GETCURRECORD = 230,
  REQUEST_CLONECURRECORD = 240,
  REQUEST_GETNEXTRECORD = 250,
  REQUEST_GETPRIORRECORD = 260,
  REQUEST_APPENDRECORD = 270,
  REQUEST_MODIFYRECORD = 280,
  REQUEST_DELETERECORD = 290,
  REQUEST_CANCELRECORD = 300,
  REQUEST_FLUSHBUFFERS = 310,
  REQUEST_FLUSHOSBUFFERS = 320,
  REQUEST_REFRESH = 330,
  REQUEST_SETTOBOOKMARK = 340,
  REQUEST_FIND = 350,
  REQUEST_LOCATE = 360,
  REQUEST_SETRANGE = 370,
  REQUEST_RESETRANGE = 380,
  REQUEST_LOCKTABLE = 390,
  REQUEST_UNLOCKTABLE = 400,
  REQUEST_UNLOCKRECORD = 410,
  REQUEST_LOCKSEMAPHORE = 420,
  REQUEST_UNLOCKSEMAPHORE = 430,
  REQUEST_GETDATAHEADER = 440,
  REQUEST_TABLEEXISTS = 450,
  REQUEST_TABLESIZE = 451,
  REQUEST_CREATETABLE = 470,
  REQUEST_ALTERTABLE = 480,
  REQUEST_REPAIRTABLE = 490,
  REQUEST_UPGRADETABLE = 500,
  REQUEST_EMPTYTABLE = 510,
  REQUEST_DELETETABLE = 520,
  REQUEST_RENAMETABLE = 530,
  REQUEST_OPTIMIZETABLE = 540,
  REQUEST_COPYTABLE = 550,
  REQUEST_IMPORTTABLE = 560,
  REQUEST_EXPORTTABLE = 570,
  REQUEST_LOADFROMSTREAM = 580,
  REQUEST_SAVETOSTREAM = 590,
  REQUEST_ADDPRIMARYINDEX = 600,
  REQUEST_ADDSECONDARYINDEX = 610,
  REQUEST_DELETEINDEX = 620,
  REQUEST_DELETEALLINDEXES = 630,
  REQUEST_OPENBLOB = 640,
  REQUEST_FREEBLOB = 650,
  REQUEST_FREEALLBLOBS = 660,
  REQUEST_GETBLOB = 670,
  REQUEST_PUTBLOB = 680,
  REQUEST_TRUNCATEBLOB = 690,
  REQUEST_GETBLOBSIZE = 700,
  REQUEST_TEXTINDEXPARAMS = 710,
  REQUEST_ADDEXPRFILTER = 720,
  REQUEST_ADDCALLBACKFILTER = 730,
  REQUEST_DROPFILTER = 740,
  REQUEST_ACTIVATEFILTER = 750,
  REQUEST_DEACTIVATEFILTER = 760,
  REQUEST_GETFILTEROPTIMIZELEVEL = 770,
  REQUEST_CALLBACKRESPONSE = 780,
  REQUEST_CREATESTMT = 790,
  REQUEST_PREPARESTMT = 800,
  REQUEST_EXECUTESTMT = 810,
  REQUEST_FREESTMT = 820,
  REQUEST_SAVERESULT = 830,
  REQUEST_PROCEDURE = 1251,
  REQUEST_READNEXTRECORDBLOCK = 1270,
  REQUEST_READPRIORRECORDBLOCK = 1280,
  REQUEST_READFIRSTRECORDBLOCK = 1290,
  REQUEST_READLASTRECORDBLOCK = 1300,
  REQUEST_READABSOLUTERECORDBLOCK = 1310,
  REQUEST_READBOOKMARKRECORDBLOCK = 1320,
  REQUEST_REFRESHRECORDBLOCK = 1330,
  REQUEST_ADDRECORDBLOCK = 1340,
  REQUEST_UPDATERECORDBLOCK = 1350,
  REQUEST_DELETERECORDBLOCK = 1360,
};

// Callback kinds of a reply with result 11284.
enum TCallbackKind : uint16_t {
  cbPassword = 0,
  cbFilter = 1,
  cbPercent = 2,
  cbAbortProgress = 3,
  cbProgress = 4,
  cbLog = 5,
  cbDataLost = 6,
  cbProcedureProgress = 7,
};

// Size of the re-connect token a successful login returns and a reconnect sends back.
inline constexpr size_t ReconnectTokenSize = 16;

struct TMessageHeader {
  std::array<uint8_t, 16> Digest{};  // signature digest
  uint32_t Total = 0;                // bytes on the wire, a multiple of 8 once finished
  uint8_t Level = 0;                 // compression level of the payload
  uint16_t Code = 0;                 // request code or result code
  uint32_t PayloadLength = 0;        // after compression
};

// The 27 header bytes, field by field.
void PutMessageHeader(uint8_t* destination, const TMessageHeader& header);
TMessageHeader GetMessageHeader(const uint8_t* source);

// "REQUEST_" and the name of a request code; empty for any other code (the ping included).
std::string GetRequestName(uint16_t code);

// True when the 16 bytes are the engine's signature digest or the digest of the default
// signature "WCOKGL_RUA".
bool IsKnownDigest(TDataEngine* engine, const uint8_t* digest);

// Bytes a block of n bytes takes in a payload: its u32 length and the bytes.
constexpr size_t BlockSize(size_t n) { return 4 + n; }

// How values become blocks (their raw little-endian bytes, a Boolean as one byte 0 or 1), for
// a writer whose AppendBlock(n) puts a block's length and returns where its n bytes go.
template <typename TWriter>
class TBlockValues {
 public:
  // Appends one block: n as u32, then n bytes (data may be null when n is 0).
  void Write(const void* data, size_t n) {
    uint8_t* at = Self().AppendBlock(n);
    if (n != 0) std::memcpy(at, data, n);
  }
  void WriteU8(uint8_t v) { *Self().AppendBlock(1) = v; }
  void WriteBool(bool v) { WriteU8(v ? 1 : 0); }
  void WriteU16(uint16_t v) { PutU16(Self().AppendBlock(2), v); }
  void WriteU32(uint32_t v) { PutU32(Self().AppendBlock(4), v); }
  void WriteI32(int32_t v) { WriteU32(static_cast<uint32_t>(v)); }
  void WriteI64(int64_t v) { PutI64(Self().AppendBlock(8), v); }
  void WriteF64(double v) { PutF64(Self().AppendBlock(8), v); }
  void WriteText(std::string_view text) { Write(text.data(), text.size()); }

 private:
  TWriter& Self() { return static_cast<TWriter&>(*this); }
};

// A run of blocks whose sizes the writer knew beforehand (TMessageWriter::AppendBlocks): each
// block goes in with no check of its own. The caller puts exactly the blocks it made room for;
// Filled tells whether it did.
class TBlockRun : public TBlockValues<TBlockRun> {
 public:
  TBlockRun(uint8_t* at, size_t size) : At(at), End(at + size) {}
  uint8_t* AppendBlock(size_t n) {
    PutU32(At, static_cast<uint32_t>(n));
    uint8_t* data = At + 4;
    At = data + n;
    return data;
  }
  bool Filled() const { return At == End; }

 private:
  uint8_t* At;   // where the next block goes
  uint8_t* End;  // past the run
};

// The writing side: one request (or reply) at a time, in a buffer that grows in 32 KiB steps
// and is kept between messages. Not shared between threads; the session lock guards it.
class TMessageWriter : public TBlockValues<TMessageWriter> {
 public:
  TMessageWriter() = default;
  TMessageWriter(const TMessageWriter&) = default;  // the reconnect keeps a copy of a request
  TMessageWriter& operator=(const TMessageWriter&) = default;

  void SetCode(uint16_t code) { Header.Code = code; }
  uint16_t GetCode() const { return Header.Code; }
  // Position := 27, payload length := 0.
  void Begin();
  // Appends a block of n bytes and returns where they go: the caller fills all n before the
  // next call (a record read straight into the reply).
  uint8_t* AppendBlock(size_t n) {
    // Blocks of a read-ahead go by the hundred: the common case stays inline.
    const size_t room = Buffer.size() - Position;
    if (room >= 4 && n <= room - 4 && n + 4 <= MaxMessageSize - Position) return PlaceBlock(n);
    return GrowBlock(n);
  }
  // Room for several blocks at once, size bytes in all (the sum of their BlockSize): one check
  // for the run instead of one per block, for the cursor state that goes with every row of a
  // read-ahead. The run is filled before the next call on the writer.
  TBlockRun AppendBlocks(size_t size) {
    const size_t room = Buffer.size() - Position;
    if (size <= room && size <= MaxMessageSize - Position) return PlaceRun(size);
    return GrowRun(size);
  }

  // Fills the header (digest of the engine, total, level, code, payload length), compresses
  // the payload at level (0: none), zeroes the padding, and encrypts bytes 20 to total - 1 with
  // crypto when it is not null. After it Data() and Total() are the bytes to send.
  void Finish(TDataEngine* engine, uint8_t level, TCryptoContext* crypto);

  const uint8_t* Data() const { return Buffer.data(); }
  uint32_t Total() const { return Header.Total; }
  uint32_t PayloadLength() const { return Header.PayloadLength; }
  const TMessageHeader& GetHeader() const { return Header; }

 private:
  void Reserve(size_t size);  // grows Buffer in 32 KiB steps
  // The block's length at Position, the position past its n bytes; the room is there.
  uint8_t* PlaceBlock(size_t n) { return PlaceRun(BlockSize(n)).AppendBlock(n); }
  uint8_t* GrowBlock(size_t n);  // AppendBlock past the buffer's room, or refused
  TBlockRun PlaceRun(size_t size) {
    uint8_t* at = Buffer.data() + Position;
    Position += static_cast<uint32_t>(size);
    Header.PayloadLength += static_cast<uint32_t>(size);
    return TBlockRun(at, size);
  }
  TBlockRun GrowRun(size_t size);  // AppendBlocks past the buffer's room, or refused

  TMessageHeader Header;        // the header being built; written into Buffer by Finish
  std::vector<uint8_t> Buffer;  // header, payload, padding; size() is the capacity
  uint32_t Position = MessageHeaderSize;  // where the next block goes
};

// The reading side: one received message at a time. Receiving fills it in two steps (the
// 20-byte prefix, then the rest as it arrives); Decode then makes the payload readable and
// Read hands out its blocks, each checked against the payload's end.
class TMessageReader {
 public:
  explicit TMessageReader(TDataEngine* engine) : Engine(engine) {}
  TMessageReader(const TMessageReader&) = delete;
  TMessageReader& operator=(const TMessageReader&) = delete;

  // Starts a message from its first 20 bytes. False (nothing allocated) when the digest is not
  // known or the total is below 27 or above MaxMessageSize.
  bool Start(const uint8_t* prefix);
  // Total announced by the prefix, and how many bytes are in so far.
  uint32_t Expected() const { return ExpectedTotal; }
  uint32_t Received() const { return ReceivedBytes; }
  // Room for up to count more bytes at the end of what arrived (never past the total): the
  // buffer grows only as far as data comes in. Returns where to put them; Commit counts them.
  uint8_t* Room(uint32_t count);
  void Commit(uint32_t count);

  // Takes a whole message at once (a test or a fuzz input): Start, then the rest. False when
  // the prefix is refused or the bytes do not match the total.
  bool Load(const uint8_t* data, size_t count);

  // Decrypts (crypto not null), checks the payload length against what arrived, decompresses
  // within limit bytes, and sets the read position to the first block. False when the message
  // is malformed: the caller treats it as a lost connection.
  bool Decode(TCryptoContext* crypto, size_t limit = MaxMessageSize);

  uint16_t GetCode() const { return Header.Code; }
  uint32_t Total() const { return Header.Total; }  // after decoding: 27 + payload length
  const TMessageHeader& GetHeader() const { return Header; }

  // Copies the next block into destination and returns its length. Raises 15002 when the block
  // runs past the payload or is longer than capacity (nothing is copied then).
  // The fields of a read-ahead go by the thousand: the common case stays inline.
  size_t Read(void* destination, size_t capacity) {
    if (Position >= MessageHeaderSize && uint64_t{Position} + 4 <= Header.Total) {
      const uint32_t n = GetU32(Buffer.data() + Position);
      if (n <= capacity && uint64_t{Position} + 4 + n <= Header.Total) {
        if (n != 0) std::memcpy(destination, Buffer.data() + Position + 4, n);
        Position += 4 + n;
        return n;
      }
    }
    return ReadChecked(destination, capacity);
  }
  // The next block in place: where its bytes start (valid until the next message) and, in n,
  // its length; 15002 when it runs past the payload. Nothing is copied.
  const uint8_t* ReadBlock(size_t& n) { return NextBlock(n); }
  // A block of exactly the value's size, else 15002.
  uint8_t ReadU8() { return *ExactBlock(1); }
  bool ReadBool() { return ReadU8() != 0; }
  uint16_t ReadU16() { return GetU16(ExactBlock(2)); }
  uint32_t ReadU32() { return GetU32(ExactBlock(4)); }
  int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
  int64_t ReadI64() { return GetI64(ExactBlock(8)); }
  double ReadF64() { return GetF64(ExactBlock(8)); }
  // A text block of any length within the payload.
  std::string ReadText();
  // Passes over the next block (15002 past the end).
  void Skip();
  // True when another block follows.
  bool AtEnd() const { return Position >= Header.Total; }
  // Takes a copy of a decoded message with its read position (a cursor keeps a record block
  // while the session's reply serves other requests).
  void CopyFrom(const TMessageReader& other);
  // Exchanges messages, read positions and buffers with other (same engine): a cursor takes
  // the session's reply as its record block without copying it, and the session receives its
  // next reply into the block's old buffer.
  void Swap(TMessageReader& other) noexcept;

 private:
  // Where the next block's bytes start and its length; raises 15002 past the end.
  const uint8_t* NextBlock(size_t& n);
  // The next block's bytes when it holds exactly n; else 15002 with the position kept. The
  // values of a read-ahead go by the hundred: the common case stays inline.
  const uint8_t* ExactBlock(size_t n) {
    if (Position >= MessageHeaderSize && uint64_t{Position} + 4 + n <= Header.Total &&
        GetU32(Buffer.data() + Position) == n) {
      const uint8_t* data = Buffer.data() + Position + 4;
      Position += static_cast<uint32_t>(4 + n);
      return data;
    }
    RaiseBadBlock();
  }
  [[noreturn]] void RaiseBadBlock() const;
  // Read past the inline case: a block past the payload or wider than capacity, 15002.
  size_t ReadChecked(void* destination, size_t capacity);

  TDataEngine* Engine;          // raises the errors; not owned
  TMessageHeader Header;        // decoded header
  // The message as received, then decoded. It grows only as bytes arrive and is never
  // shrunk: its size is the most any message needed, and only the first ReceivedBytes (after
  // decoding, Header.Total) belong to the message in hand.
  std::vector<uint8_t> Buffer;
  uint32_t ExpectedTotal = 0;   // the total the prefix announced
  uint32_t ReceivedBytes = 0;   // bytes of the message in Buffer
  uint32_t Position = 0;        // read position, within [27, Header.Total]
};
