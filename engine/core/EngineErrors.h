// Engine errors: the numbered error codes with their names and English message templates, the
// error context every raise fills, the one raise routine, and the exception it throws.
//
// Every engine failure leaves the engine through RaiseError: it records the code, the
// thread's last operating-system and socket error numbers and nine context strings in the
// engine's error context under the error lock, and throws EVARURUEngineError built from them.
// Context string roles, by position (1-based):
//   1 server address, 2 user name, 3 database name, 4 table name, 5 field name,
//   6 index name, 7 detail text, 8 procedure name, 9 event name.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/classlib/SysUtils.h"

class TDataEngine;

// Error codes. 11299 to 11307 (procedure and event administration) have no names.
inline constexpr uint16_t VARURU_BOF = 8705;
inline constexpr uint16_t VARURU_EOF = 8706;
inline constexpr uint16_t VARURU_KEYORRECDELETED = 8708;
inline constexpr uint16_t VARURU_NOCURRREC = 8709;
inline constexpr uint16_t VARURU_RECNOTFOUND = 8710;
inline constexpr uint16_t VARURU_ENDOFBLOB = 8711;
inline constexpr uint16_t VARURU_HEADERCORRUPT = 8961;
inline constexpr uint16_t VARURU_FILECORRUPT = 8962;
inline constexpr uint16_t VARURU_MEMOCORRUPT = 8963;
inline constexpr uint16_t VARURU_INDEXCORRUPT = 8965;
inline constexpr uint16_t VARURU_READERR = 9217;
inline constexpr uint16_t VARURU_WRITEERR = 9218;
inline constexpr uint16_t VARURU_RECTOOBIG = 9477;
inline constexpr uint16_t VARURU_TABLEFULL = 9479;
inline constexpr uint16_t VARURU_DATABASEFULL = 9480;
inline constexpr uint16_t VARURU_INTERNALLIMIT = 9482;
inline constexpr uint16_t VARURU_INDEXLIMIT = 9487;
inline constexpr uint16_t VARURU_FLDLIMIT = 9492;
inline constexpr uint16_t VARURU_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t VARURU_BLOBLIMIT = 9498;
inline constexpr uint16_t VARURU_KEYVIOL = 9729;
inline constexpr uint16_t VARURU_MINVALERR = 9730;
inline constexpr uint16_t VARURU_MAXVALERR = 9731;
inline constexpr uint16_t VARURU_REQDERR = 9732;
inline constexpr uint16_t VARURU_OUTOFRANGE = 9985;
inline constexpr uint16_t VARURU_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t VARURU_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t VARURU_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t VARURU_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t VARURU_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t VARURU_INVALIDPASSWORD = 10015;
inline constexpr uint16_t VARURU_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t VARURU_INVALIDIDXDESC = 10023;
inline constexpr uint16_t VARURU_INVALIDKEY = 10026;
inline constexpr uint16_t VARURU_INDEXEXISTS = 10027;
inline constexpr uint16_t VARURU_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t VARURU_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t VARURU_TABLEOPEN = 10031;
inline constexpr uint16_t VARURU_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t VARURU_NOSUCHFILTER = 10050;
inline constexpr uint16_t VARURU_INVALIDFILTER = 10051;
inline constexpr uint16_t VARURU_LOCKREADLOCK = 10221;
inline constexpr uint16_t VARURU_LOCKREADUNLOCK = 10222;
inline constexpr uint16_t VARURU_LOCKWRITELOCK = 10223;
inline constexpr uint16_t VARURU_LOCKWRITEUNLOCK = 10224;
inline constexpr uint16_t VARURU_READLOCK = 10225;
inline constexpr uint16_t VARURU_READUNLOCK = 10226;
inline constexpr uint16_t VARURU_WRITELOCK = 10227;
inline constexpr uint16_t VARURU_WRITEUNLOCK = 10228;
inline constexpr uint16_t VARURU_TRANSLOCK = 10229;
inline constexpr uint16_t VARURU_TRANSUNLOCK = 10230;
inline constexpr uint16_t VARURU_LOCKED = 10241;
inline constexpr uint16_t VARURU_UNLOCKFAILED = 10242;
inline constexpr uint16_t VARURU_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t VARURU_RECLOCKFAILED = 10258;
inline constexpr uint16_t VARURU_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t VARURU_NOTABLOB = 10753;
inline constexpr uint16_t VARURU_OSENOENT = 11010;
inline constexpr uint16_t VARURU_OSEMFILE = 11012;
inline constexpr uint16_t VARURU_OSEACCES = 11013;
inline constexpr uint16_t VARURU_OSEBADF = 11014;
inline constexpr uint16_t VARURU_OSENOMEM = 11016;
inline constexpr uint16_t VARURU_OSENODEV = 11023;
inline constexpr uint16_t VARURU_OSENOTSAM = 11025;
inline constexpr uint16_t VARURU_OSUNKNOWN = 11047;
inline constexpr uint16_t VARURU_REMOTECOMMLOST = 11276;
inline constexpr uint16_t VARURU_REMOTEENCRYPTREQ = 11277;
inline constexpr uint16_t VARURU_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t VARURU_REMOTECONNECT = 11280;
inline constexpr uint16_t VARURU_REMOTENOLOGIN = 11281;
inline constexpr uint16_t VARURU_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t VARURU_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t VARURU_REMOTECALLBACK = 11284;
inline constexpr uint16_t VARURU_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t VARURU_REMOTEVERSION = 11286;
inline constexpr uint16_t VARURU_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t VARURU_REMOTENOTAUTH = 11288;
inline constexpr uint16_t VARURU_REMOTENOTADMIN = 11289;
inline constexpr uint16_t VARURU_REMOTEINVUSER = 11290;
inline constexpr uint16_t VARURU_REMOTENOUSER = 11291;
inline constexpr uint16_t VARURU_REMOTEDUPUSER = 11292;
inline constexpr uint16_t VARURU_REMOTEINVDB = 11293;
inline constexpr uint16_t VARURU_REMOTENODB = 11294;
inline constexpr uint16_t VARURU_REMOTEDUPDB = 11295;
inline constexpr uint16_t VARURU_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t VARURU_REMOTENODBUSER = 11297;
inline constexpr uint16_t VARURU_REMOTEDUPDBUSER = 11298;
inline constexpr uint16_t VARURU_REMOTEINVREQUEST = 11308;
inline constexpr uint16_t VARURU_IMPORTERROR = 11309;
inline constexpr uint16_t VARURU_EXPORTERROR = 11310;
inline constexpr uint16_t VARURU_LOADSTREAMERROR = 11312;
inline constexpr uint16_t VARURU_SAVESTREAMERROR = 11313;
inline constexpr uint16_t VARURU_BADBACKUPSIG = 11315;
inline constexpr uint16_t VARURU_SQLPARSE = 11949;
inline constexpr uint16_t VARURU_OLDVERSION = 12035;
inline constexpr uint16_t VARURU_BADSIGNATURE = 12036;
inline constexpr uint16_t VARURU_SEARCHCOLREQD = 12292;
inline constexpr uint16_t VARURU_TABLEEXISTS = 13060;
inline constexpr uint16_t VARURU_COMPRESS = 15001;
inline constexpr uint16_t VARURU_UNCOMPRESS = 15002;
inline constexpr uint16_t VARURU_CANNOTLOADLDDRV = 15878;

inline constexpr int EngineErrorContextCount = 9;

// The engine's error context: what the last raise recorded.
struct TEngineErrorContext {
  uint16_t ErrorCode = 0;       // engine error code
  int32_t OSErrorCode = 0;      // the raising thread's last operating-system error
  int32_t SocketErrorCode = 0;  // the raising thread's last socket error
  std::array<std::string, EngineErrorContextCount> Strings;  // each at most 255 bytes
};

// The exception of every engine failure. Its message is "VARURU Engine Error # ", the code in
// decimal, a blank and the code's message text formatted with the context strings.
class EVARURUEngineError : public EDatabaseError {
 public:
  explicit EVARURUEngineError(const TEngineErrorContext& context);

  uint16_t ErrorCode;
  int32_t OSErrorCode;
  int32_t SocketErrorCode;
  std::array<std::string, EngineErrorContextCount> Context;  // copies of the nine strings
};

// Records the error in the engine's context and raises it; never returns.
[[noreturn]] void RaiseError(TDataEngine* engine, uint16_t code, std::string_view s1 = {},
                             std::string_view s2 = {}, std::string_view s3 = {},
                             std::string_view s4 = {}, std::string_view s5 = {},
                             std::string_view s6 = {}, std::string_view s7 = {},
                             std::string_view s8 = {}, std::string_view s9 = {});

// Builds the exception for the code from the engine's current error context and throws it.
// Called only by RaiseError, with the error lock held.
[[noreturn]] void RaiseEngineError(TDataEngine* engine, uint16_t code);

// The message text of a code, formatted from the context (for 11047 the first placeholder is
// the operating-system error number); at most 254 bytes. An unknown code gives
// "An unknown error occurred".
std::string GetErrorMessage(const TEngineErrorContext& context, uint16_t code);
std::string GetErrorMessage(TDataEngine* engine, uint16_t code);

// "VARURU_NONE" for 0, the code's name, or an empty text for a code without one.
std::string GetErrorName(uint16_t code);

// The engine code of a caught exception: ErrorCode of an EVARURUEngineError, 11047 for any
// other exception.
uint16_t GetErrorCode(const std::exception& e);
uint16_t GetErrorCode(std::exception_ptr e);

// The calling thread's last operating-system error as an engine code.
uint16_t MapOSError();
uint16_t MapOSErrorNumber(uint32_t osError);
