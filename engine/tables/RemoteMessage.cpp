/*
 * Frames values as length-prefixed blocks for the wire and unpacks them again. The writer appends
 * blocks behind a 27-byte gap, and Finish then compresses, pads, writes the header into the gap
 * and encrypts, in that order. The reader undoes this: Start checks the 20-byte prefix, Room and
 * Commit take in the rest, and Decode decrypts and decompresses before blocks can be read. Both
 * sides keep their buffer between messages, so the header's lengths, not the buffer's size, say
 * which bytes count.
 */
#include "engine/tables/RemoteMessage.h"

#include <cstring>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/Md5.h"

namespace {

// Adds 7 and clears the low three bits: 37 becomes 44, then 40, while 40 stays 40. The sum is made
// in 64 bits so that it cannot wrap before the cast.
uint32_t RoundUp8(uint64_t n) { return static_cast<uint32_t>((n + 7) & ~uint64_t{7}); }

struct TRequestName {
  uint16_t Code;
  const char* Name;
};

// Every request code with a name; the ping (1) has none.
constexpr TRequestName RequestNames[] = {
    {0, "CONNECTPARAMS"}, {10, "RECONNECT"}, {20, "LOGIN"}, {30, "LOGOUT"}, {40, "SESSIONPARAMS"},
    {50, "GETTABLENAMES"}, {60, "OPENDATADIR"}, {70, "CLOSEDATADIR"}, {80, "ADDPASSWORD"}, {90, "DELPASSWORD"},
    {100, "DELALLPASSWORDS"}, {110, "STARTTRANS"}, {120, "COMMITTRANS"}, {130, "ROLLBACKTRANS"}, {131, "BACKUP"},
    {132, "BACKUPINFO"}, {133, "RESTORE"}, {140, "CREATECURSOR"}, {150, "OPENCURSOR"}, {160, "CLOSECURSOR"},
    {170, "FREECURSOR"}, {180, "SETINDEXNAME"}, {190, "SETTOBEGIN"}, {200, "SETTOEND"}, {210, "SETTORECNO"},
    {220, "SETTOCURSOR"}, {230, "GETCURRECORD"}, {240, "CLONECURRECORD"}, {250, "GETNEXTRECORD"},
    {260, "GETPRIORRECORD"}, {270, "APPENDRECORD"}, {280, "MODIFYRECORD"}, {290, "DELETERECORD"},
    {300, "CANCELRECORD"}, {310, "FLUSHBUFFERS"}, {320, "FLUSHOSBUFFERS"}, {330, "REFRESH"}, {340, "SETTOBOOKMARK"},
    {350, "FIND"}, {360, "LOCATE"}, {370, "SETRANGE"}, {380, "RESETRANGE"}, {390, "LOCKTABLE"}, {400, "UNLOCKTABLE"},
    {410, "UNLOCKRECORD"}, {420, "LOCKSEMAPHORE"}, {430, "UNLOCKSEMAPHORE"}, {440, "GETDATAHEADER"},
    {450, "TABLEEXISTS"}, {451, "TABLESIZE"}, {470, "CREATETABLE"}, {480, "ALTERTABLE"}, {490, "REPAIRTABLE"},
    {500, "UPGRADETABLE"}, {510, "EMPTYTABLE"}, {520, "DELETETABLE"}, {530, "RENAMETABLE"}, {540, "OPTIMIZETABLE"},
    {550, "COPYTABLE"}, {560, "IMPORTTABLE"}, {570, "EXPORTTABLE"}, {580, "LOADFROMSTREAM"}, {590, "SAVETOSTREAM"},
    {600, "ADDPRIMARYINDEX"}, {610, "ADDSECONDARYINDEX"}, {620, "DELETEINDEX"}, {630, "DELETEALLINDEXES"},
    {640, "OPENBLOB"}, {650, "FREEBLOB"}, {660, "FREEALLBLOBS"}, {670, "GETBLOB"}, {680, "PUTBLOB"},
    {690, "TRUNCATEBLOB"}, {700, "GETBLOBSIZE"}, {710, "TEXTINDEXPARAMS"}, {720, "ADDEXPRFILTER"},
    {730, "ADDCALLBACKFILTER"}, {740, "DROPFILTER"}, {750, "ACTIVATEFILTER"}, {760, "DEACTIVATEFILTER"},
    {770, "GETFILTEROPTIMIZELEVEL"}, {780, "CALLBACKRESPONSE"}, {790, "CREATESTMT"}, {800, "PREPARESTMT"},
    {810, "EXECUTESTMT"}, {820, "FREESTMT"}, {830, "SAVERESULT"}, {850, "GETUSERNAMES"}, {860, "ADDUSER"},
    {870, "MODIFYUSER"}, {880, "DELETEUSER"}, {890, "GETUSER"}, {900, "GETDBNAMES"}, {901, "GETPROCNAMES"},
    {910, "ADDDB"}, {911, "ADDPROC"}, {920, "MODIFYDB"}, {921, "MODIFYPROC"}, {930, "DELETEDB"}, {931, "DELETEPROC"},
    {940, "GETDB"}, {941, "GETPROC"}, {950, "GETDBUSERNAMES"}, {951, "GETPROCUSERNAMES"}, {960, "ADDDBUSER"},
    {961, "ADDPROCUSER"}, {970, "MODIFYDBUSER"}, {971, "MODIFYPROCUSER"}, {980, "DELETEDBUSER"},
    {981, "DELETEPROCUSER"}, {990, "GETDBUSER"}, {991, "GETPROCUSER"}, {1000, "GETEVENTNAMES"}, {1010, "ADDEVENT"},
    {1020, "MODIFYEVENT"}, {1030, "DELETEEVENT"}, {1040, "GETEVENT"}, {1050, "MODIFYCONFIG"}, {1060, "GETCONFIG"},
    {1070, "GETLOGCOUNT"}, {1080, "GETLOGRECORD"}, {1090, "GETSERVERNAME"}, {1100, "GETSERVERDESC"},
    {1110, "STARTSERVER"}, {1120, "STOPSERVER"}, {1130, "GETUPTIME"}, {1140, "GETMEMORYUSAGE"},
    {1150, "GETMAINPORT"}, {1160, "GETADMINPORT"}, {1170, "GETMAINADDRESS"}, {1171, "GETMAINTHREADCACHESIZE"},
    {1180, "GETADMINADDRESS"}, {1181, "GETADMINTHREADCACHESIZE"}, {1190, "GETSESSIONS"},
    {1200, "GETCONNECTEDSESSIONS"}, {1210, "GETSESSIONINFO"}, {1220, "DISCONNECTSESSION"},
    {1230, "REMOVESESSION"}, {1240, "GETDATETIME"}, {1250, "GETUTCDATETIME"}, {1251, "PROCEDURE"},
    {1270, "READNEXTRECORDBLOCK"}, {1280, "READPRIORRECORDBLOCK"}, {1290, "READFIRSTRECORDBLOCK"},
    {1300, "READLASTRECORDBLOCK"}, {1310, "READABSOLUTERECORDBLOCK"}, {1320, "READBOOKMARKRECORDBLOCK"},
    {1330, "REFRESHRECORDBLOCK"}, {1340, "ADDRECORDBLOCK"}, {1350, "UPDATERECORDBLOCK"},
    {1360, "DELETERECORDBLOCK"},
};

}  // namespace

// The 16-bit code sits at odd offset 21 and the length at 23, so fields are placed one by one;
// copying the struct would bring in its alignment padding. The destination needs 27 bytes.
void PutMessageHeader(uint8_t* destination, const TMessageHeader& header) {
  std::memcpy(destination, header.Digest.data(), 16);
  PutU32(destination + 16, header.Total);
  destination[20] = header.Level;
  PutU16(destination + 21, header.Code);
  PutU32(destination + 23, header.PayloadLength);
}

// Checks nothing. On an encrypted message the values from byte 20 on mean something only after
// decryption, which is why Decode calls this late.
TMessageHeader GetMessageHeader(const uint8_t* source) {
  TMessageHeader header;
  std::memcpy(header.Digest.data(), source, 16);
  header.Total = GetU32(source + 16);
  header.Level = source[20];
  header.Code = GetU16(source + 21);
  header.PayloadLength = GetU32(source + 23);
  return header;
}

// A linear search, so an unknown code costs a walk through the whole table. Code 20 gives
// "REQUEST_LOGIN".
std::string GetRequestName(uint16_t code) {
  for (const TRequestName& entry : RequestNames)
    if (entry.Code == code) return std::string("REQUEST_") + entry.Name;
  return {};
}

// The engine's digest is asked for on each call, while the default's is cached. A peer using the
// default signature is accepted even when this engine has another one.
bool IsKnownDigest(TDataEngine* engine, const uint8_t* digest) {
  if (std::memcmp(digest, engine->SignatureDigest().data(), 16) == 0) return true;
  // Every message is checked: the default's digest is worked out once per process.
  static const TMD5Digest fallback = [] {
    TMD5Digest d{};
    MD5String(DefaultEngineSignature, d);
    return d;
  }();
  return std::memcmp(digest, fallback.data(), 16) == 0;
}

// ---- Writing ---------------------------------------------------------------------------------

void TMessageWriter::Reserve(size_t size) {
  if (size <= Buffer.size()) return;
  // Rounds up to whole steps: 40000 bytes give 2 steps, 65536. The resize may move the storage, so
  // pointers from earlier AppendBlock calls end here.
  Buffer.resize((size + MessageBufferStep - 1) / MessageBufferStep * MessageBufferStep);
}

// Keeps the code and the old bytes, so SetCode may come before or after it.
void TMessageWriter::Begin() {
  Position = MessageHeaderSize;
  Header.PayloadLength = 0;
  Header.Total = 0;
  // The inline AppendBlock subtracts Position from the buffer's size without a sign; with an empty
  // buffer that would wrap and look like endless room.
  Reserve(MessageHeaderSize);
}

uint8_t* TMessageWriter::GrowBlock(size_t n) {
  // Tested before BlockSize adds its 4 bytes, so that sum cannot wrap. A block of exactly
  // MaxMessageSize passes here and is refused by GrowRun.
  if (n > MaxMessageSize) throw std::length_error("Request too large");
  return GrowRun(BlockSize(n)).AppendBlock(n);
}

// Throws before the buffer or the position changes, so the blocks already written stay intact.
TBlockRun TMessageWriter::GrowRun(size_t size) {
  // A request never comes near the bound; one that would is a caller's fault, refused before
  // the 32-bit position could wrap.
  if (size > MaxMessageSize || Position + uint64_t{size} > MaxMessageSize) throw std::length_error("Request too large");
  Reserve(Position + size);
  return PlaceRun(size);
}

// Works in place: compression and encryption overwrite the plain payload. A request that may have
// to be sent again must be copied before this call.
void TMessageWriter::Finish(TDataEngine* engine, uint8_t level, TCryptoContext* crypto) {
  Reserve(MessageHeaderSize);
  std::copy(engine->SignatureDigest().begin(), engine->SignatureDigest().end(), Header.Digest.begin());
  Header.Level = level;
  if (level != 0) {
    // The result needs a vector of its own because the source is the very buffer it is copied back
    // into.
    const std::vector<uint8_t> packed =
        engine->CompressBuffer(Buffer.data() + MessageHeaderSize, Header.PayloadLength, level);
    // The 8 bytes leave room for padding: the longest payload allowed ends at MaxMessageSize - 8,
    // and rounding up adds at most 7.
    if (packed.size() > MaxMessageSize - MessageHeaderSize - 8) throw std::length_error("Request too large");
    Header.PayloadLength = static_cast<uint32_t>(packed.size());
    Reserve(RoundUp8(MessageHeaderSize + packed.size()));
    if (!packed.empty()) std::memcpy(Buffer.data() + MessageHeaderSize, packed.data(), packed.size());
  }
  // A payload of 10 gives 37, rounded to 40, so 3 bytes of padding. An empty payload still sends
  // 32 bytes.
  Header.Total = RoundUp8(uint64_t{MessageHeaderSize} + Header.PayloadLength);
  Reserve(Header.Total);
  // Padding is zeroed so that no bytes of an earlier, longer message go out again.
  std::memset(Buffer.data() + MessageHeaderSize + Header.PayloadLength, 0,
              Header.Total - MessageHeaderSize - Header.PayloadLength);
  // Must follow compression, which settles the payload length, and precede encryption, which
  // covers the header from byte 20 on.
  PutMessageHeader(Buffer.data(), Header);
  if (crypto != nullptr) engine->EncryptBuffer(*crypto, Buffer.data() + MessagePrefixSize, Header.Total - MessagePrefixSize);
  // The payload length is left as sent for PayloadLength() to report, so Begin has to clear it
  // before the next message's blocks are added.
  Position = MessageHeaderSize;
}

// ---- Reading ---------------------------------------------------------------------------------

bool TMessageReader::Start(const uint8_t* prefix) {
  // Cleared before any check: after a refused prefix the expected total is 0, so Decode fails, and
  // the header's total is 0, so block reads raise.
  ReceivedBytes = 0;
  ExpectedTotal = 0;
  Header = TMessageHeader{};
  Position = 0;
  if (!IsKnownDigest(Engine, prefix)) return false;
  const uint32_t total = GetU32(prefix + 16);
  if (total < MessageHeaderSize || total > MaxMessageSize) return false;
  ExpectedTotal = total;
  // The buffer of earlier messages is reused as it stands: no byte of it is read before this
  // message's own bytes have overwritten it.
  if (Buffer.size() < MessagePrefixSize) Buffer.resize(MessagePrefixSize);
  // The prefix is kept because Decode parses the whole header from the start of the buffer.
  std::memcpy(Buffer.data(), prefix, MessagePrefixSize);
  ReceivedBytes = MessagePrefixSize;
  return true;
}

// A count past the message's end is cut silently, so the caller must limit its own write to
// Expected() - Received(). The pointer holds until the buffer next grows.
uint8_t* TMessageReader::Room(uint32_t count) {
  const uint32_t left = ExpectedTotal - ReceivedBytes;
  if (count > left) count = left;
  if (Buffer.size() < size_t{ReceivedBytes} + count) Buffer.resize(size_t{ReceivedBytes} + count);
  return Buffer.data() + ReceivedBytes;
}

// The cap keeps ReceivedBytes at or below ExpectedTotal, on which the unsigned subtraction here
// and in Room depends.
void TMessageReader::Commit(uint32_t count) {
  const uint32_t left = ExpectedTotal - ReceivedBytes;
  ReceivedBytes += count < left ? count : left;
}

bool TMessageReader::Load(const uint8_t* data, size_t count) {
  // The length is tested first because Start reads 20 bytes without knowing how many there are.
  if (count < MessagePrefixSize || !Start(data)) return false;
  // On a mismatch only the prefix has been taken in, so a later Decode refuses the message too.
  if (count != ExpectedTotal) return false;
  const uint32_t rest = ExpectedTotal - MessagePrefixSize;
  std::memcpy(Room(rest), data + MessagePrefixSize, rest);
  Commit(rest);
  return true;
}

// Call it once per message. It changes the buffer in place, and a second pass would decrypt or
// decompress bytes that are already plain.
bool TMessageReader::Decode(TCryptoContext* crypto, size_t limit) {
  if (ExpectedTotal < MessageHeaderSize || ReceivedBytes != ExpectedTotal) return false;
  if (crypto != nullptr) Engine->DecryptBuffer(*crypto, Buffer.data() + MessagePrefixSize, ReceivedBytes - MessagePrefixSize);
  Header = GetMessageHeader(Buffer.data());
  // At least 27 bytes have arrived, so the subtraction cannot wrap. With 40 received, a payload
  // length up to 13 passes.
  if (Header.PayloadLength > ReceivedBytes - MessageHeaderSize) return false;
  if (Header.Level != 0) {
    // A caller can lower the bound through limit but never raise it above what a message may hold.
    const size_t cap = limit < MaxMessageSize - MessageHeaderSize ? limit : MaxMessageSize - MessageHeaderSize;
    std::vector<uint8_t> plain;
    try {
      plain = Engine->DecompressBuffer(Buffer.data() + MessageHeaderSize, Header.PayloadLength, cap);
    } catch (const std::exception&) {
      return false;  // a corrupt or oversized payload: the caller drops the connection
    }
    Header.PayloadLength = static_cast<uint32_t>(plain.size());
    if (Buffer.size() < MessageHeaderSize + plain.size()) Buffer.resize(MessageHeaderSize + plain.size());
    if (!plain.empty()) std::memcpy(Buffer.data() + MessageHeaderSize, plain.data(), plain.size());
    // Level keeps its received value, so from here a non-zero level stands beside the length of
    // plain bytes.
    PutMessageHeader(Buffer.data(), Header);
  }
  // The padding is never read as a block.
  Header.Total = MessageHeaderSize + Header.PayloadLength;
  // For a payload of 10 in a 40-byte message, Header.Total is now 37 and blocks end there.
  Position = MessageHeaderSize;
  return true;
}

// Sums are made in 64 bits so that a huge length cannot wrap past the check. With Position 27 and
// a total of 37, a length of 6 ends exactly at 37 and passes, while 7 raises. Position moves only
// after both checks.
const uint8_t* TMessageReader::NextBlock(size_t& n) {
  if (Position < MessageHeaderSize || uint64_t{Position} + 4 > Header.Total) RaiseError(Engine, VARURU_UNCOMPRESS);
  const uint32_t length = GetU32(Buffer.data() + Position);
  if (uint64_t{Position} + 4 + length > Header.Total) RaiseError(Engine, VARURU_UNCOMPRESS);
  n = length;
  const uint8_t* data = Buffer.data() + Position + 4;
  Position += 4 + length;
  return data;
}

size_t TMessageReader::ReadChecked(void* destination, size_t capacity) {
  const uint32_t start = Position;
  size_t n = 0;
  const uint8_t* data = NextBlock(n);
  if (n > capacity) {
    // NextBlock has already stepped past the block; going back lets the caller read it again with
    // a larger buffer.
    Position = start;
    RaiseError(Engine, VARURU_UNCOMPRESS);
  }
  if (n != 0) std::memcpy(destination, data, n);
  return n;
}

// ExactBlock returns nothing after calling this, so it must never come back to its caller.
void TMessageReader::RaiseBadBlock() const { RaiseError(Engine, VARURU_UNCOMPRESS); }

// Built from pointer and length, so zero bytes inside the text are kept, and the string outlives
// the message.
std::string TMessageReader::ReadText() {
  size_t n = 0;
  const uint8_t* data = NextBlock(n);
  return std::string(reinterpret_cast<const char*>(data), n);
}

void TMessageReader::Skip() {
  size_t n = 0;
  NextBlock(n);
}

// Engine stays where it is, hence the need for a common one. Pointers from ReadBlock stay valid
// but now point into the other reader's message.
void TMessageReader::Swap(TMessageReader& other) noexcept {
  std::swap(Header, other.Header);
  Buffer.swap(other.Buffer);
  std::swap(ExpectedTotal, other.ExpectedTotal);
  std::swap(ReceivedBytes, other.ReceivedBytes);
  std::swap(Position, other.Position);
}

void TMessageReader::CopyFrom(const TMessageReader& other) {
  Header = other.Header;
  // Copies only up to the decoded end, not the whole grown buffer. Before Decode that total is 0
  // and nothing would be copied. The source must be another reader, since assign cannot take a
  // range of its own vector.
  Buffer.assign(other.Buffer.begin(), other.Buffer.begin() + other.Header.Total);
  ExpectedTotal = other.ExpectedTotal;
  ReceivedBytes = other.ReceivedBytes;
  Position = other.Position;
}
