/*
 * Turns numeric engine error codes into message texts and symbolic names, and throws them as
 * EVARURUEngineError. One static table drives both lookups: it pairs each code with a template and
 * with the context strings its placeholders take. RaiseError gathers the error numbers and strings
 * into a context, records it in the engine under the error lock, and RaiseEngineError reads it
 * back and throws. The exception's constructor formats the message from that context, so text and
 * recorded strings agree. In the other direction, codes are recovered from caught exceptions or
 * derived from operating-system error numbers, with VARURU_OSUNKNOWN as the fallback.
 */
#include "engine/core/EngineErrors.h"

#include <algorithm>

#include "engine/core/DataEngine.h"
#include "platform/os/Errors.h"
#include "platform/text/Cp932.h"

namespace {

// Placeholder roles: 1-9 are context strings; 0 is the operating-system error number.
struct TErrorEntry {
  uint16_t Code;
  // Empty for codes without a symbolic name, never null, because GetErrorName converts it to
  // std::string.
  const char* Name;
  const char* Template;  // nullptr: the code has no text of its own
  // One role for each "%s", in the order the placeholders stand in the text, not in numeric order:
  // 9729 has {6, 4}, so the index name fills the first and the table name the second. An
  // initializer_list does not own its elements; they last here because the entries are
  // brace-initialized in a table of static duration. An entry built as a temporary and kept would
  // be left pointing at dead storage.
  std::initializer_list<int> Roles;
};

// In these templates role 1 fills the place of the server, 2 the user, 3 the database, 4 the
// table, 5 the field, 6 the index, 7 a detail text, 8 the procedure and 9 the event. A new row
// needs as many roles as its template has "%s". The lookup is a linear scan, so the ascending
// order serves readers only, but of two rows with the same code the second would never be found.
const TErrorEntry ErrorTable[] = {
    {8705, "VARURU_BOF", "Beginning of table '%s' unexpectedly encountered", {4}},
    {8706, "VARURU_EOF", "End of table '%s' unexpectedly encountered", {4}},
    {8708, "VARURU_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {4}},
    {8709, "VARURU_NOCURRREC", "No current record in the table '%s'", {4}},
    {8710, "VARURU_RECNOTFOUND", "Record not found in the table '%s'", {4}},
    {8711, "VARURU_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {4}},
    {8961, "VARURU_HEADERCORRUPT", "Header information corrupt in the table '%s'", {4}},
    {8962, "VARURU_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {4}},
    {8963, "VARURU_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {4}},
    {8965, "VARURU_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {4}},
    {9217, "VARURU_READERR", "Error reading from the table '%s'", {4}},
    {9218, "VARURU_WRITEERR", "Error writing to the table '%s'", {4}},
    {9477, "VARURU_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {4}},
    {9479, "VARURU_TABLEFULL", "The table '%s' is full and cannot contain any more data", {4}},
    {9480, "VARURU_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {3}},
    {9482, "VARURU_INTERNALLIMIT", "Too many filters defined for the table '%s'", {4}},
    {9487, "VARURU_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {4}},
    {9492, "VARURU_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {4}},
    {9494, "VARURU_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {4}},
    {9498, "VARURU_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {4}},
    {9729, "VARURU_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {6, 4}},
    {9730, "VARURU_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {5, 4}},
    {9731, "VARURU_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {5, 4}},
    {9732, "VARURU_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {5, 4}},
    {9985, "VARURU_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {5, 4}},
    {9993, "VARURU_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {4}},
    {9998, "VARURU_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {4}},
    {10000, "VARURU_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {5, 4}},
    {10006, "VARURU_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {5, 4}},
    {10010, "VARURU_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {4}},
    {10015, "VARURU_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {4}},
    {10022, "VARURU_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {6, 4}},
    {10023, "VARURU_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {5, 6, 4}},
    {10026, "VARURU_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {6, 4}},
    {10027, "VARURU_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {6, 4}},
    {10029, "VARURU_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {4}},
    {10030, "VARURU_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {4}},
    {10031, "VARURU_TABLEOPEN", "The table '%s' is already in use", {4}},
    {10038, "VARURU_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {5, 4}},
    {10050, "VARURU_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {4}},
    {10051, "VARURU_INVALIDFILTER", "Filter error for the table '%s' - '%s'", {4, 7}},
    {10221, "VARURU_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {3}},
    {10222, "VARURU_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {3}},
    {10223, "VARURU_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {3}},
    {10224, "VARURU_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {3}},
    {10225, "VARURU_READLOCK", "Cannot read lock the table '%s'", {4}},
    {10226, "VARURU_READUNLOCK", "Cannot read unlock the table '%s'", {4}},
    {10227, "VARURU_WRITELOCK", "Cannot write lock the table '%s'", {4}},
    {10228, "VARURU_WRITEUNLOCK", "Cannot write unlock the table '%s'", {4}},
    {10229, "VARURU_TRANSLOCK", "Transaction cannot lock the database '%s'", {3}},
    {10230, "VARURU_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {3}},
    {10241, "VARURU_LOCKED", "Cannot lock the table '%s'", {4}},
    {10242, "VARURU_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {4}},
    {10253, "VARURU_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {4}},
    {10258, "VARURU_RECLOCKFAILED", "Cannot lock record in the table '%s'", {4}},
    {10498, "VARURU_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {4}},
    {10753, "VARURU_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {5, 4}},
    {11010, "VARURU_OSENOENT", "Table '%s' does not exist", {4}},
    {11012, "VARURU_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {4}},
    {11013, "VARURU_OSEACCES", "Access denied to table '%s'", {4}},
    {11014, "VARURU_OSEBADF", "Invalid operating system file handle for the table '%s'", {4}},
    {11016, "VARURU_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
    {11023, "VARURU_OSENODEV", "Access denied to logical operating system device for the table '%s'", {4}},
    {11025, "VARURU_OSENOTSAM", "The table '%s' has been moved", {4}},
    {11047, "VARURU_OSUNKNOWN", "An unknown operating system error %s occurred with the table '%s'", {0, 4}},
    {11276, "VARURU_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {1}},
    {11277, "VARURU_REMOTEENCRYPTREQ", "The database server at '%s' reqires an encrypted connection", {1}},
    {11279, "VARURU_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {7, 1}},
    {11280, "VARURU_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {1}},
    {11281, "VARURU_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {1}},
    {11282, "VARURU_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of connections has been reached", {1}},
    {11283, "VARURU_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {1}},
    {11284, "VARURU_REMOTECALLBACK", nullptr, {}},
    {11285, "VARURU_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {1}},
    {11286, "VARURU_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {1}},
    {11287, "VARURU_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {1}},
    {11288, "VARURU_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {2, 3, 1}},
    {11289, "VARURU_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {2, 1}},
    {11290, "VARURU_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291, "VARURU_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {2, 1}},
    {11292, "VARURU_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {2, 1}},
    {11293, "VARURU_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294, "VARURU_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {3, 1}},
    {11295, "VARURU_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {3, 1}},
    {11296, "VARURU_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297, "VARURU_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {2, 3, 1}},
    {11298, "VARURU_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {2, 3, 1}},
    {11299, "", "The procedure name is either invalid or blank", {}},
    {11300, "", "The procedure '%s' does not exist on the database server at '%s'", {8, 1}},
    {11301, "", "The procedure '%s' already exists on the database server at '%s'", {8, 1}},
    {11302, "", "The procedure user name is either invalid or blank", {}},
    {11303, "", "The procedure user '%s' does not exist for the procedure '%s' on the database server at '%s'", {2, 8, 1}},
    {11304, "", "The procedure user '%s' already exists for the procedure '%s' on the database server at '%s'", {2, 8, 1}},
    {11305, "", "The event name is either invalid or blank", {}},
    {11306, "", "The event '%s' does not exist on the database server at '%s'", {9, 1}},
    {11307, "", "The event '%s' already exists on the database server at '%s'", {9, 1}},
    {11308, "VARURU_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {1}},
    {11309, "VARURU_IMPORTERROR", "An error occurred during the import into the table '%s' - '%s'", {4, 7}},
    {11310, "VARURU_EXPORTERROR", "An error occurred during the export from the table '%s' - '%s'", {4, 7}},
    {11312, "VARURU_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - '%s'", {4, 7}},
    {11313, "VARURU_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - '%s'", {4, 7}},
    {11315, "VARURU_BADBACKUPSIG", "The backup file is invalid", {}},
    {11949, "VARURU_SQLPARSE", "SQL error - '%s'", {7}},
    {12035, "VARURU_OLDVERSION", "The table '%s' is not the correct version", {4}},
    {12036, "VARURU_BADSIGNATURE", "The table '%s' is not a valid table", {4}},
    {12292, "VARURU_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {5, 6, 4}},
    {13060, "VARURU_TABLEEXISTS", "The table '%s' already exists", {4}},
    {15001, "VARURU_COMPRESS", "Error compressing data", {}},
    {15002, "VARURU_UNCOMPRESS", "Error uncompressing data", {}},
    {15878, "VARURU_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {4}},
};

// The result points into the static table, so it stays valid for the whole run and must not be
// freed. Callers have to handle nullptr for a code without a row.
const TErrorEntry* FindError(uint16_t code) {
  for (const TErrorEntry& e : ErrorTable)
    if (e.Code == code) return &e;
  return nullptr;
}

// Cuts to at most max bytes without splitting a double-byte character.
std::string CutText(std::string text, size_t max) {
  // Besides saving work, this guarantees that the loop below stays inside the text, which from
  // here on is longer than max.
  if (text.size() <= max) return text;
  size_t end = 0;
  while (end < max) {
    // Characters are measured from the start because in code page 932 a trail byte can look like a
    // lead byte, so the cut position cannot be judged from the end alone. With max 255 and a
    // double-byte character at offset 254, 254 + 2 exceeds 255 and the text is cut to 254 bytes.
    size_t n = mbcs::CharLength(text, end);
    if (end + n > max) break;
    end += n;
  }
  text.resize(end);
  return text;
}

// Requires a non-null Template, which GetErrorMessage checks first. Inserted strings are appended
// without being scanned again, so a table name that itself contains "%s" appears literally and
// takes no role.
std::string FormatMessage(const TEngineErrorContext& context, const TErrorEntry& entry) {
  std::string out;
  auto role = entry.Roles.begin();
  for (const char* p = entry.Template; *p; ++p) {
    // Reading p[1] stays in bounds: p[0] is not the NUL here, so p[1] is at worst the terminator.
    if (p[0] == '%' && p[1] == 's') {
      // A placeholder beyond the last role is dropped from the output instead of reading past the
      // list.
      if (role != entry.Roles.end()) {
        int r = *role++;
        // Role 0 has no string. The number is held signed, so it is cast back to unsigned for
        // printing: a stored -1 reads 4294967295. The other roles are 1-based and Strings is
        // 0-based, hence r - 1.
        if (r == 0)
          out += std::to_string(static_cast<uint32_t>(context.OSErrorCode));
        else
          out += context.Strings[static_cast<size_t>(r - 1)];
      }
      // Steps onto the 's'; the loop's own increment then passes it.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

// The text is chosen by the code argument, not by context.ErrorCode; the context supplies only the
// strings and the operating-system error number.
std::string GetErrorMessage(const TEngineErrorContext& context, uint16_t code) {
  const TErrorEntry* entry = FindError(code);
  // A code without a row and a row without a template, such as 11284, both get the generic text.
  std::string text = (entry && entry->Template) ? FormatMessage(context, *entry) : "An unknown error occurred";
  // The result is at most 254 bytes and ends on a whole character. A double-byte character at
  // offset 253 survives the cut to 255 but not the one to 254, leaving 253 bytes. A context string
  // may itself hold 255 bytes, so a very long name can push the rest of the message out.
  return CutText(CutText(std::move(text), 255), 254);
}

// Formats with whatever context the engine holds at the moment, so the strings belong to the last
// recorded error even when code is a different one. The engine must not be null.
std::string GetErrorMessage(TDataEngine* engine, uint16_t code) {
  return GetErrorMessage(engine->GetErrorContext(), code);
}

std::string GetErrorName(uint16_t code) {
  // Code 0 has no row in the table, so it is answered before the lookup.
  if (code == 0) return "VARURU_NONE";
  const TErrorEntry* entry = FindError(code);
  // An empty result is ambiguous: either the code is unknown or its row has no symbolic name, as
  // with 11299 to 11307.
  return entry ? entry->Name : "";
}

// For code 8705 with "Orders" as string 4 the message is "VARURU Engine Error # 8705 Beginning of
// table 'Orders' unexpectedly encountered". The prefix is added after the cut, so the whole can
// exceed 254 bytes.
EVARURUEngineError::EVARURUEngineError(const TEngineErrorContext& context)
    : EDatabaseError("VARURU Engine Error # " + std::to_string(context.ErrorCode) + " " +
                     GetErrorMessage(context, context.ErrorCode)),
      ErrorCode(context.ErrorCode),
      OSErrorCode(context.OSErrorCode),
      SocketErrorCode(context.SocketErrorCode),
      Context(context.Strings) {}

// Changes the code only in a local copy of the context; the strings and error numbers are those
// already recorded in the engine. It takes no lock itself, whereas RaiseError calls it with the
// error lock held.
void RaiseEngineError(TDataEngine* engine, uint16_t code) {
  TEngineErrorContext context = engine->GetErrorContext();
  context.ErrorCode = code;
  throw EVARURUEngineError(context);
}

// The arguments s1 to s9 are the roles 1 to 9 of the table. For 9729, s4 "Orders" and s6 "ByName"
// give "Duplicate key found in the index 'ByName' of the table 'Orders'". It leaves only by an
// exception, with or without an engine.
void RaiseError(TDataEngine* engine, uint16_t code, std::string_view s1, std::string_view s2,
                std::string_view s3, std::string_view s4, std::string_view s5, std::string_view s6,
                std::string_view s7, std::string_view s8, std::string_view s9) {
  // Read the thread's error numbers before anything here can change them.
  const uint32_t osError = os::LastError();
  // Both numbers are recorded for every code, so for an error unrelated to the system or a socket
  // they may be left over from an earlier call.
  const uint32_t socketError = os::LastSocketError();
  TEngineErrorContext context;
  context.ErrorCode = code;
  context.OSErrorCode = static_cast<int32_t>(osError);
  context.SocketErrorCode = static_cast<int32_t>(socketError);
  const std::string_view strings[EngineErrorContextCount] = {s1, s2, s3, s4, s5, s6, s7, s8, s9};
  // Each string is limited separately to 255 bytes, before it is recorded or formatted.
  for (int i = 0; i < EngineErrorContextCount; ++i)
    context.Strings[static_cast<size_t>(i)] = CutText(std::string(strings[i]), 255);
  if (engine == nullptr) throw EVARURUEngineError(context);  // no engine to record it in

  // Held until the exception has been built and leaves, so no other thread changes the
  // context in between.
  struct ErrorLockGuard {
    // RaiseEngineError always throws, so an unlock written after that call would never run; the
    // destructor releases the lock during unwinding.
    TDataEngine* Engine;
    ~ErrorLockGuard() { Engine->UnlockError(); }
  };
  // Locked before the guard exists, so if locking itself throws, no unlock follows for a lock that
  // was not taken.
  engine->LockError();
  ErrorLockGuard guard{engine};
  engine->ClearErrorContext();
  engine->SetErrorContext(context);
  // The exception object is complete before unwinding destroys the guard, so its message is
  // formatted from the context stored just above.
  RaiseEngineError(engine, code);
}

// The pointer form of dynamic_cast yields null instead of throwing for a foreign type, and it also
// accepts classes derived from EVARURUEngineError. Any other exception is reported as
// VARURU_OSUNKNOWN.
uint16_t GetErrorCode(const std::exception& e) {
  if (auto* engineError = dynamic_cast<const EVARURUEngineError*>(&e)) return engineError->ErrorCode;
  return VARURU_OSUNKNOWN;
}

// An exception_ptr cannot be inspected directly, so it is rethrown and caught here; nothing
// escapes to the caller.
uint16_t GetErrorCode(std::exception_ptr e) {
  try {
    // Rethrowing a null pointer is undefined, so a null one skips to the final return.
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    // Caught by reference, ex keeps its dynamic type, which the other overload's cast depends on.
    return GetErrorCode(ex);
  } catch (...) {
  }
  // Reached for a null pointer and for thrown objects not derived from std::exception.
  return VARURU_OSUNKNOWN;
}

// Several numbers share one engine code: 5, 32 and 65 all become VARURU_OSEACCES, so the exact
// cause has to be read from OSErrorCode. Numbers not listed, 0 included, become VARURU_OSUNKNOWN.
uint16_t MapOSErrorNumber(uint32_t osError) {
  switch (osError) {
    case 2:
    case 3:
      return VARURU_OSENOENT;
    case 4:
      return VARURU_OSEMFILE;
    case 5:
    case 32:
    case 65:
      return VARURU_OSEACCES;
    case 6:
      return VARURU_OSEBADF;
    case 8:
    case 14:
      return VARURU_OSENOMEM;
    case 15:
      return VARURU_OSENODEV;
    case 17:
      return VARURU_OSENOTSAM;
    default:
      return VARURU_OSUNKNOWN;
  }
}

// Call it directly after the failing operation, since a later system call may replace the thread's
// error number.
uint16_t MapOSError() { return MapOSErrorNumber(os::LastError()); }
